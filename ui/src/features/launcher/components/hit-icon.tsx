import { ItemIcon } from '@/components/ui/item-icon';
import type { SearchDocument } from '@/lib/commands/search/query-vimo-fusion';
import { useConnectStore } from '@/lib/stores/connect-store';

interface Connector {
  id?: string;
  assets?: { icons?: Record<string, string> };
}

// The icon named by `icon` in the assets of the connector behind the document's data
// source, else `icon` itself.
function connectorIcon(doc: SearchDocument & { querySource?: { id?: string } }, icon: string | undefined): string | undefined {
  const sourceId = doc.querySource?.id;
  if (!icon || !sourceId) return icon;
  const { datasourceData, connector_data } = useConnectStore.getState();
  const source = (datasourceData[sourceId] as { id?: string; connector?: { id?: string } }[] | undefined)?.find((d) => d?.id === doc.source?.id);
  const connector = (connector_data[sourceId] as Connector[] | undefined)?.find((c) => c?.id === source?.connector?.id);
  return connector?.assets?.icons?.[icon] ?? icon;
}

const isAbsolutePath = (p: string | undefined) => typeof p === 'string' && p.startsWith('/') && !p.startsWith('/assets');

// The icon of a hit: the calculator's, an application's icon file (a local-file
// address of the shell), the document's icon, the connector's, else the default.
export function HitIcon({ doc, className = 'h-5 w-5' }: { doc: SearchDocument; className?: string }) {
  // A drawn icon: its colour follows the theme.
  const fallback = 'font_app';
  if (doc.id === 'Calculator') return <ItemIcon icon="font_calculator" className={className} />;
  if (isAbsolutePath(doc.icon) && doc.source?.type !== 'vimo-servers') return <ItemIcon icon={doc.icon} isApp className={className} defaultIcon={fallback} />;
  return <ItemIcon icon={connectorIcon(doc, doc.icon)} className={className} defaultIcon={fallback} />;
}

// The icon of a source (group header, footer, chip).
export function SourceIcon({ doc, className = 'h-4 w-4', onClick }: { doc: SearchDocument; className?: string; onClick?: () => void }) {
  return <ItemIcon icon={connectorIcon(doc, doc.source?.icon)} className={className} defaultIcon="font_folder" onClick={onClick} />;
}
