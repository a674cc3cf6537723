// Line icons of the conversation view, drawn on a 24-unit grid with the current colour.
const kPaths = {
  like: 'M7 10v10H4V10zM7 10l4-7a2 2 0 013 2l-1 4h6a2 2 0 012 2l-2 7a2 2 0 01-2 2H7',
  dislike: 'M17 14V4h3v10zM17 14l-4 7a2 2 0 01-3-2l1-4H5a2 2 0 01-2-2l2-7a2 2 0 012-2h10',
  speaker: 'M4 9h4l5-4v14l-5-4H4zM16 9a4 4 0 010 6M18.5 6.5a8 8 0 010 11',
  resend: 'M20 12a8 8 0 11-2.3-5.7M20 4v5h-5',
  copy: 'M8 8h11v12H8zM5 16V4h11',
  check: 'M5 12l5 5 9-10',
  chevron: 'M6 9l6 6 6-6',
  down: 'M12 5v14m-6-6l6 6 6-6',
  spinner: 'M12 3a9 9 0 109 9',
  step: 'M12 3v4M12 17v4M3 12h4M17 12h4M6 6l2.5 2.5M15.5 15.5L18 18M6 18l2.5-2.5M15.5 8.5L18 6',
  file: 'M6 3h8l4 4v14H6zM14 3v4h4',
} as const;

export type ChatIconName = keyof typeof kPaths;

export function ChatIcon({ name, size = 16, className = '' }: { name: ChatIconName; size?: number; className?: string }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round" className={className} aria-hidden="true">
      <path d={kPaths[name]} />
    </svg>
  );
}
