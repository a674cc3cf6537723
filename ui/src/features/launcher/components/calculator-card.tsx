import { useTranslation } from 'react-i18next';

import type { CalculatorPayload } from '@/features/launcher/lib/group-hits';
import { copyToClipboard } from '@/lib/helpers/clipboard';
import { useAppStore } from '@/lib/stores/app-store';

const kTypes = new Set(['sum', 'subtract', 'multiply', 'divide', 'remainder', 'expression']);

// The query and its result side by side; the result's caption is its words in the
// interface language. A double click copies the result.
export function CalculatorCard({ payload, selected }: { payload: CalculatorPayload; selected: boolean }) {
  const { t } = useTranslation();
  const language = useAppStore((s) => s.language);
  const { query, result } = payload;
  const caption = kTypes.has(query.type) ? t(`calculator.${query.type}`) : query.type;
  const box = `flex flex-1 flex-col items-center justify-center gap-1 rounded-lg border p-3 ${selected ? 'border-primary' : 'border-border'}`;
  return (
    <div data-testid="calculator-card" className="flex w-full items-stretch gap-3" onDoubleClick={() => void copyToClipboard(result.value)}>
      <div className={box}>
        <span className="text-xl">{query.value}</span>
        <span className="text-xs text-muted-foreground">{caption}</span>
      </div>
      <span aria-hidden="true" className="self-center text-muted-foreground">→</span>
      <div className={box}>
        <span data-testid="calculator-result" className="text-xl font-semibold">{result.value}</span>
        <span data-testid="calculator-words" className="text-xs text-muted-foreground">{language === 'zh' ? result.toZh : result.toEn}</span>
      </div>
    </div>
  );
}
