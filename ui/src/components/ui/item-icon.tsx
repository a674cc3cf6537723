import { useState } from 'react';

import { platformAdapter } from '@/lib/platform-adapter';
import { useAppStore } from '@/lib/stores/app-store';

import { hasSprite, SpriteIcon } from './sprite-icon';

export type IconKind = 'app' | 'url' | 'base64' | 'font' | 'local' | 'splice' | 'default';

// How an icon text is drawn.
export function iconKind(icon: string | undefined, isApp = false): IconKind {
  if (isApp) return 'app';
  if (!icon) return 'default';
  if (icon.startsWith('http://') || icon.startsWith('https://')) return 'url';
  if (icon.startsWith('data:image/')) return 'base64';
  if (icon.startsWith('font_')) return 'font';
  if (icon.startsWith('/assets')) return 'local';
  if (icon.startsWith('/')) return 'splice';
  return 'default';
}

interface ItemIconProps {
  icon?: string;
  // A sprite name or an image address shown when the icon cannot be.
  defaultIcon?: string;
  isApp?: boolean;
  className?: string;
  onClick?: () => void;
}

// Draws the icon of a hit or source from its icon text; a picture that fails to load
// falls back to the default icon.
export function ItemIcon({ icon, defaultIcon = 'font_app', isApp = false, className = 'h-5 w-5', onClick }: ItemIconProps) {
  const endpoint = useAppStore((s) => s.endpoint_http);
  const [failed, setFailed] = useState<string | null>(null);
  const kind = iconKind(icon, isApp);
  let src: string | null = null;
  if (icon && failed !== icon) {
    if (kind === 'url' || kind === 'base64' || kind === 'local') src = icon;
    else if (kind === 'app') src = platformAdapter.convertFileSrc(icon);
    else if (kind === 'splice') src = `${endpoint}${icon}`;
  }
  const common = { className: `${className} shrink-0`, onClick, 'data-icon-kind': kind };
  if (src) return <img {...common} src={src} alt="" draggable={false} onError={() => setFailed(icon ?? null)} />;
  if (kind === 'font' && icon && hasSprite(icon) && failed !== icon) {
    return (
      <span {...common}>
        <SpriteIcon name={icon} className="h-full w-full" />
      </span>
    );
  }
  if (defaultIcon.startsWith('font_')) {
    return (
      <span {...common} data-icon-kind="default">
        <SpriteIcon name={defaultIcon} className="h-full w-full" />
      </span>
    );
  }
  return <img {...common} data-icon-kind="default" src={defaultIcon} alt="" draggable={false} />;
}
