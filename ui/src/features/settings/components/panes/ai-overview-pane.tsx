import { useTranslation } from 'react-i18next';

import { useExtensionsStore } from '@/lib/stores/extensions-store';

import { NumberField } from '@/features/settings/components/number-field';
import { LinkedAssistantPane } from '@/features/settings/components/panes/linked-assistant-pane';

// The AI overview: its server and assistant, and when it starts. An overview needs at
// least one hit and one typed character, and its delay cannot be negative: a smaller
// value (an emptied field included) stores the lower limit.
export function AiOverviewPane() {
  const { t } = useTranslation();
  const ext = useExtensionsStore();
  const fields: [string, number, (v: number) => void, number][] = [
    ['settings.extensions.aiOverview.details.aiOverviewTrigger.label.minQuantity', ext.aiOverviewMinQuantity, ext.setAiOverviewMinQuantity, 1],
    ['settings.extensions.aiOverview.details.aiOverviewTrigger.label.minCharLen', ext.aiOverviewCharLen, ext.setAiOverviewCharLen, 1],
    ['settings.extensions.aiOverview.details.aiOverviewTrigger.label.minDelay', ext.aiOverviewDelay, ext.setAiOverviewDelay, 0],
  ];
  return (
    <div className="flex flex-col gap-3 text-sm">
      <LinkedAssistantPane feature="aiOverview" />
      <div className="font-medium">{t('settings.extensions.aiOverview.details.aiOverviewTrigger.title')}</div>
      <p className="text-muted-foreground">{t('settings.extensions.aiOverview.details.aiOverviewTrigger.description')}</p>
      {fields.map(([key, value, store, min]) => (
        <label key={key} className="flex items-center justify-between gap-3">
          {t(key)}
          <NumberField value={value} rule={{ min, empty: min }} onStore={(v) => store(Math.max(min, v))} label={t(key)} />
        </label>
      ))}
    </div>
  );
}
