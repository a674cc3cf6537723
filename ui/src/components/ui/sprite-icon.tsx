import type { CSSProperties } from 'react';

import { useThemeStore } from '@/lib/stores/theme-store';

// The interface's icon set: symbols referenced by name ("font_Store"), defined once per
// page by `SpriteSheet`. Each path is drawn on a 24-unit grid with the current colour.
const kSymbols: Record<string, string> = {
  font_Store: 'M4 9l1-5h14l1 5M4 9v11h16V9M4 9h16M9 13h6',
  'font_a-AIOverview': 'M12 3l2 5 5 2-5 2-2 5-2-5-5-2 5-2zM19 15l1 2 2 1-2 1-1 2-1-2-2-1 2-1z',
  font_search: 'M10.5 4a6.5 6.5 0 104.6 11.1L20 20M15.1 15.1A6.5 6.5 0 0010.5 4',
  font_back: 'M15 5l-7 7 7 7',
  font_enter: 'M19 5v7H6m0 0l4-4m-4 4l4 4',
  font_pin: 'M9 3h6l-1 6 4 4H6l4-4zM12 13v8',
  font_copy: 'M8 8h11v12H8zM5 16V4h11',
  font_open: 'M14 4h6v6M20 4l-9 9M18 14v6H4V6h6',
  font_folder: 'M3 6h7l2 2h9v11H3z',
  font_link: 'M10 14a4 4 0 005.7 0l3-3a4 4 0 00-5.7-5.7l-1 1M14 10a4 4 0 00-5.7 0l-3 3a4 4 0 005.7 5.7l1-1',
  font_settings: 'M12 9a3 3 0 100 6 3 3 0 000-6zM4 12h2M18 12h2M12 4v2M12 18v2M6.3 6.3l1.4 1.4M16.3 16.3l1.4 1.4M6.3 17.7l1.4-1.4M16.3 7.7l1.4-1.4',
  font_app: 'M5 5h6v6H5zM13 5h6v6h-6zM5 13h6v6H5zM13 13h6v6h-6z',
  font_calculator: 'M6 3h12v18H6zM8 6h8v3H8zM9 12h0M12 12h0M15 12h0M9 15h0M12 15h0M15 15h0M9 18h0M12 18h0M15 18h0',
  'font_arrow-right': 'M5 12h14m-5-5l5 5-5 5',
  font_list: 'M4 6h16M4 12h16M4 18h16',
  font_detail: 'M3 5h18v14H3zM12 5v14',
  font_warning: 'M12 3l10 18H2zM12 10v5M12 18v0',
  font_close: 'M6 6l12 12M18 6L6 18',
  font_file: 'M6 3h8l4 4v14H6zM14 3v4h4',
  font_empty: 'M4 14l3-8h10l3 8v5H4zM4 14h5l1 2h4l1-2h5',
  font_check: 'M5 12l5 5 9-10',
  font_download: 'M12 4v11m-5-5l5 5 5-5M5 20h14',
  font_spinner: 'M12 3a9 9 0 109 9',
  font_user: 'M12 12a4 4 0 100-8 4 4 0 000 8zM4 21a8 8 0 0116 0',
  font_tag: 'M3 12V4h8l10 10-8 8zM7.5 8h0',
  font_trash: 'M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13',
  font_fullscreen: 'M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5',
  'font_fullscreen-exit': 'M9 4v5H4M20 9h-5V4M15 20v-5h5M4 15h5v5',
  font_focus: 'M12 9a3 3 0 100 6 3 3 0 000-6zM3 12h3M18 12h3M12 3v3M12 18v3',
  font_play: 'M8 5v14l11-7z',
  font_pause: 'M8 5v14M16 5v14',
  font_rewind: 'M11 7l-6 5 6 5zM19 7l-6 5 6 5z',
  font_forward: 'M13 7l6 5-6 5zM5 7l6 5-6 5z',
  'font_chevron-left': 'M15 5l-7 7 7 7',
  'font_chevron-right': 'M9 5l7 7-7 7',
};

export function SpriteSheet() {
  return (
    <svg aria-hidden="true" style={{ position: 'absolute', width: 0, height: 0, overflow: 'hidden' }}>
      {Object.entries(kSymbols).map(([id, d]) => (
        <symbol key={id} id={id} viewBox="0 0 24 24">
          <path d={d} fill="none" stroke="currentColor" strokeWidth={1.6} strokeLinecap="round" strokeLinejoin="round" />
        </symbol>
      ))}
    </svg>
  );
}

export function hasSprite(name: string): boolean {
  return Object.hasOwn(kSymbols, name);
}

// One symbol of the set; in the dark theme it carries a soft white glow.
export function SpriteIcon({ name, className = '', style }: { name: string; className?: string; style?: CSSProperties }) {
  const isDark = useThemeStore((s) => s.isDark);
  return (
    <svg
      className={`icon ${className}`}
      style={isDark ? { filter: 'drop-shadow(0 0 6px rgb(255 255 255 / 0.5))', ...style } : style}
      aria-hidden="true"
    >
      <use href={`#${name}`} />
    </svg>
  );
}
