import { useTranslation } from 'react-i18next';

import { categoryText } from '@/features/launcher/lib/category-text';
import type { SearchDocument } from '@/lib/commands/search/query-vimo-fusion';
import { failureToastText } from '@/lib/errors/error-message';
import { formatBytes, shortenUrl } from '@/lib/helpers/format';
import { platformAdapter } from '@/lib/platform-adapter';
import { useAppStore } from '@/lib/stores/app-store';

import { HitIcon, SourceIcon } from './hit-icon';

function Row({ label, value, children }: { label: string; value?: string; children?: React.ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-3 py-1 text-xs">
      <span className="shrink-0 text-muted-foreground">{label}</span>
      <span className="min-w-0 truncate text-right" title={value}>
        {children ?? value}
      </span>
    </div>
  );
}

// The selected document's fields; each row shows only when its value exists.
export function DocumentDetail({ document: doc }: { document: SearchDocument | undefined }) {
  const { t } = useTranslation();
  if (!doc) return null;
  const d = doc as SearchDocument & {
    thumbnail?: string;
    tags?: string[];
    created?: string;
    updated?: string;
    lang?: string;
    size?: number;
    owner?: { username?: string };
    last_updated_by?: { user?: { username?: string } };
  };
  const category = categoryText({ rich_categories: d.rich_categories });
  const url = typeof d.url === 'string' ? d.url : undefined;
  return (
    <div data-testid="document-detail" className="user-select-text custom-scrollbar h-full overflow-y-auto p-3">
      <h2 className="mb-2 text-sm font-semibold">{d.title || '-'}</h2>
      <div className="mb-2 flex h-[140px] items-center justify-center rounded-md bg-muted">
        {d.thumbnail ? (
          <img src={d.thumbnail} alt="" className="max-h-[120px] max-w-[200px]" onError={(e) => (e.currentTarget.style.visibility = 'hidden')} />
        ) : (
          <HitIcon doc={d} className="h-16 w-16" />
        )}
      </div>
      {d.summary && <p className="mb-2 text-xs whitespace-pre-wrap">{d.summary}</p>}
      {Array.isArray(d.tags) && d.tags.length > 0 && (
        <div className="mb-2 flex flex-wrap gap-1">
          {d.tags.map((tag) => (
            <span key={tag} className="rounded-full bg-muted px-2 py-0.5 text-[10px]">
              {tag}
            </span>
          ))}
        </div>
      )}
      <Row label={t('search.document.source')} value={d.source?.name ?? '-'}>
        <span className="flex items-center justify-end gap-1">
          {d.source?.name && <SourceIcon doc={d} className="h-3.5 w-3.5" />}
          {d.source?.name ?? '-'}
        </span>
      </Row>
      {Array.isArray(d.rich_categories) && d.rich_categories.length > 0 && category && (
        <Row label={t('search.document.richCategories')} value={category.last ? `${category.head}/${category.last}` : category.head} />
      )}
      {url && (
        <Row label={t('search.document.url')} value={url}>
          <a
            href={/^https?:\/\//i.test(url) ? url : undefined}
            title={url}
            className="cursor-pointer text-primary"
            onClick={(e) => {
              // Opened by the system's browser, never inside this window.
              e.preventDefault();
              platformAdapter.openUrl(url).catch((error: unknown) => useAppStore.getState().addError(failureToastText('open', error)));
            }}
          >
            {shortenUrl(url)}
          </a>
        </Row>
      )}
      {d.id && <Row label={t('search.document.id')} value={d.id} />}
      {d.created && <Row label={t('search.document.createdAt')} value={d.created} />}
      {d.category && <Row label={t('search.document.category')} value={d.category} />}
      {d.subcategory && <Row label={t('search.document.subcategory')} value={d.subcategory} />}
      {d.lang && <Row label={t('search.document.language')} value={d.lang.toUpperCase()} />}
      {d.updated && <Row label={t('search.document.updatedAt')} value={d.updated} />}
      {d.last_updated_by?.user?.username && <Row label={t('search.document.updatedBy')} value={d.last_updated_by.user.username} />}
      {d.owner?.username && <Row label={t('search.document.createdBy')} value={d.owner.username} />}
      {d.type && <Row label={t('search.document.type')} value={d.type} />}
      {typeof d.size === 'number' && d.size > 0 && <Row label={t('search.document.size')} value={formatBytes(d.size)} />}
    </div>
  );
}
