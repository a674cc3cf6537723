import type { ReactNode } from 'react';

// A key cap, as the footers and hints draw one.
export function KeyBadge({ children, className = '' }: { children: ReactNode; className?: string }) {
  return <kbd className={`vimo-modal-footer-commands-key font-sans ${className}`}>{children}</kbd>;
}
