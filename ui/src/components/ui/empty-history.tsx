import { useThemeStore } from '@/lib/stores/theme-store';

// The picture of an empty chat history: a line drawing of a chat bubble over a clock,
// #666 in the dark theme and #bbb in the light one.
export function EmptyHistory({ size = 64 }: { size?: number }) {
  const isDark = useThemeStore((s) => s.isDark);
  const colour = isDark ? '#666' : '#bbb';
  return (
    <svg data-testid="empty-history" width={size} height={size} viewBox="0 0 64 64" fill="none" stroke={colour} strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M10 14h34a4 4 0 014 4v18a4 4 0 01-4 4H26l-9 8v-8h-7a4 4 0 01-4-4V18a4 4 0 014-4z" />
      <path d="M16 24h22M16 31h14" />
      <circle cx="46" cy="44" r="11" fill={isDark ? '#1f1f1f' : '#fff'} />
      <path d="M46 38v6l4 3" />
    </svg>
  );
}
