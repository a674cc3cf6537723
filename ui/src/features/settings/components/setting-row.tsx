import type { ReactNode } from 'react';

import { SpriteIcon } from '@/components/ui/sprite-icon';

// One row of a settings tab: an icon, a title and a description on the left, the
// control on the right, and optionally more below.
export function SettingRow({ icon, title, description, children, below, testId }: { icon: string; title: ReactNode; description?: ReactNode; children?: ReactNode; below?: ReactNode; testId?: string }) {
  return (
    <div className="flex flex-col gap-3 py-3" data-testid={testId}>
      <div className="flex items-center justify-between gap-4">
        <div className="flex min-w-0 items-start gap-3">
          <SpriteIcon name={icon} className="mt-0.5 h-5 w-5 shrink-0 text-muted-foreground" />
          <div className="min-w-0">
            <div className="text-sm font-medium text-foreground">{title}</div>
            {description && <div className="text-xs text-muted-foreground">{description}</div>}
          </div>
        </div>
        {children && <div className="flex shrink-0 items-center gap-2">{children}</div>}
      </div>
      {below}
    </div>
  );
}

export function SectionHeading({ children }: { children: ReactNode }) {
  return <h2 className="mt-4 mb-1 text-base font-semibold text-foreground">{children}</h2>;
}

// The word shown beside a control whose command this build does not have.
export function NotReadyHint({ hint }: { hint: string | undefined }) {
  if (!hint) return null;
  return (
    <span className="text-xs text-muted-foreground" data-testid="not-ready-hint">
      {hint}
    </span>
  );
}
