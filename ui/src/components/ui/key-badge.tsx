import type { ReactNode } from 'react';

// A key cap, as the footers and hints draw one.
export function KeyBadge({ children, className = '' }: { children: ReactNode; className?: string }) {
  return (
    <kbd className={`vimo-modal-footer-commands-key h-[18px] min-w-[18px] px-1 font-sans text-[11px] leading-none ${className}`}>
      {children}
    </kbd>
  );
}
