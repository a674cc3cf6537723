import { useEffect } from 'react';

import { useAppStore, type ErrorType } from '@/lib/stores/app-store';

export const kToastDurationMs = 3000;
const kSweepIntervalMs = 1000;

// The symbols are drawn, not typed: a window whose fonts lack an emoji would show a
// missing-glyph box in front of every message. Paths on a 24-unit grid, stroked with the
// toast's text colour.
const kStyleByType: Record<ErrorType, { box: string; icon: string }> = {
  error: { box: 'bg-red-50 text-red-800 border-red-200', icon: 'M12 3a9 9 0 100 18 9 9 0 000-18zM12 7v6M12 16.5v.5' },
  warning: { box: 'bg-yellow-50 text-yellow-800 border-yellow-200', icon: 'M12 3l10 18H2zM12 10v5M12 18v.5' },
  info: { box: 'bg-blue-50 text-blue-800 border-blue-200', icon: 'M12 3a9 9 0 100 18 9 9 0 000-18zM12 11v6M12 7.5v.5' },
};
const kClosePath = 'M6 6l12 12M18 6L6 18';

function ToastSymbol({ path, className }: { path: string; className: string }) {
  return (
    <svg viewBox="0 0 24 24" className={className} fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d={path} />
    </svg>
  );
}

// Shows the window's oldest kept error at the bottom right, with a "+N" badge for the
// others; every second, entries older than the duration are dropped, so a toast lives
// between 3 and 4 seconds.
export function ErrorToast({ autoClose = true }: { autoClose?: boolean }) {
  const errors = useAppStore((s) => s.errors);
  const suppressErrors = useAppStore((s) => s.suppressErrors);
  const removeError = useAppStore((s) => s.removeError);

  useEffect(() => {
    if (!autoClose) return;
    const timer = setInterval(() => {
      const now = Date.now();
      for (const entry of useAppStore.getState().errors) {
        if (now - entry.timestamp > kToastDurationMs) removeError(entry.id);
      }
    }, kSweepIntervalMs);
    return () => clearInterval(timer);
  }, [autoClose, removeError]);

  const shown = errors[errors.length - 1];
  if (!shown || suppressErrors) return null;
  const style = kStyleByType[shown.type];
  const waiting = errors.length - 1;

  return (
    <div
      role="alert"
      data-testid="error-toast"
      data-type={shown.type}
      className={`fixed right-4 bottom-4 z-[10000] flex max-w-sm items-start gap-2 rounded-md border px-3 py-2 text-sm shadow ${style.box}`}
    >
      <ToastSymbol path={style.icon} className="mt-0.5 h-4 w-4 shrink-0" />
      <span className="break-words">{shown.message}</span>
      {waiting > 0 && (
        <span data-testid="error-toast-badge" className="rounded-full bg-black/10 px-1.5 text-xs">
          +{waiting}
        </span>
      )}
      <button
        type="button"
        aria-label="Close"
        className="ml-auto opacity-60 hover:opacity-100"
        onClick={() => removeError(shown.id)}
      >
        <ToastSymbol path={kClosePath} className="h-3.5 w-3.5" />
      </button>
    </div>
  );
}
