import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { getAppMetadata, type AppMetadata } from '@/lib/commands/applications/app-settings';
import { formatFileSize } from '@/lib/helpers/format';

// "YYYY/MM/DD HH:mm:ss" in local time, from milliseconds since the epoch.
export function localTime(ms: number | undefined): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '';
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}/${p(d.getMonth() + 1)}/${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

// One installed application's file details.
export function ApplicationDetailsPane({ id, name }: { id: string; name: string }) {
  const { t } = useTranslation();
  const [details, setDetails] = useState<AppMetadata>({});

  useEffect(() => {
    getAppMetadata(id, name).then(
      (reply) => setDetails(reply ?? {}),
      (error: unknown) => console.error('get_app_metadata', error),
    );
  }, [id, name]);

  const rows: [string, string][] = [
    [t('settings.extensions.application.details.name'), details.name ?? ''],
    [t('settings.extensions.application.details.where'), details.where ?? ''],
    [t('settings.extensions.application.details.type'), t('settings.extensions.application.details.typeValue')],
    [t('settings.extensions.application.details.size'), details.size === undefined ? '' : formatFileSize(details.size, ' ')],
    [t('settings.extensions.application.details.created'), localTime(details.created)],
    [t('settings.extensions.application.details.modified'), localTime(details.modified)],
    [t('settings.extensions.application.details.lastOpened'), localTime(details.lastOpened)],
  ];
  return (
    <dl className="grid grid-cols-[auto_minmax(0,1fr)] gap-x-4 gap-y-1 text-sm" data-testid="application-details">
      {rows.map(([label, value]) => (
        <div key={label} className="contents">
          <dt className="text-muted-foreground">{label}</dt>
          <dd className="truncate" title={value}>
            {value}
          </dd>
        </div>
      ))}
    </dl>
  );
}
