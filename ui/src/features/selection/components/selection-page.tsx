import { useLayoutEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';

import { platformAdapter } from '@/lib/platform-adapter';
import { useSelectionStore, type ToolbarButton } from '@/lib/stores/selection-store';

import { useSelectionToolbar } from '@/features/selection/hooks/use-selection-toolbar';
import { kDefaultButtons, kToolbarHeight, resolveIcon, toolbarWidth } from '@/features/selection/lib/toolbar';

import { kToolbarSymbols, ToolbarSymbol } from './toolbar-symbol';

function ButtonIcon({ button }: { button: ToolbarButton }) {
  const icon = resolveIcon(button.icon, kToolbarSymbols);
  if (icon.kind === 'image') return <img src={icon.src} alt="" className="h-4 w-4" draggable={false} />;
  return <ToolbarSymbol name={icon.name} colour={icon.colour} />;
}

// The row of the toolbar: the logo, a thin line, the buttons and, while reading aloud,
// the stop button. Rendered twice: once shown, once hidden without width limits to
// measure its natural width.
function ToolbarRow({
  buttons,
  iconsOnly,
  speaking,
  onAction,
  onStop,
  measuring = false,
}: {
  buttons: readonly ToolbarButton[];
  iconsOnly: boolean;
  speaking: boolean;
  onAction: (button: ToolbarButton) => void;
  onStop: () => void;
  measuring?: boolean;
}) {
  const { t } = useTranslation();
  const label = (b: ToolbarButton) => (b.labelKey ? t(b.labelKey) : (b.label ?? ''));
  const stop = (e: { stopPropagation: () => void }) => e.stopPropagation();
  return (
    <div className="flex h-8 items-center gap-1 whitespace-nowrap px-1.5" data-testid={measuring ? undefined : 'selection-buttons'}>
      <button
        type="button"
        tabIndex={measuring ? -1 : 0}
        className="flex h-6 w-6 shrink-0 items-center justify-center text-primary"
        title="Vimo AI"
        onClick={(e) => {
          stop(e);
          platformAdapter.commands('show_vimo').catch(() => {});
        }}
      >
        <ToolbarSymbol name="Logo" />
      </button>
      <span className="mx-1 h-4 w-px shrink-0 bg-border" />
      {buttons.map((b) => (
        <button
          key={b.id}
          type="button"
          tabIndex={measuring ? -1 : 0}
          data-testid={measuring ? undefined : `selection-action-${b.id}`}
          title={label(b)}
          className="flex h-6 shrink-0 items-center gap-1 rounded px-1.5 text-xs hover:bg-accent"
          onClick={(e) => {
            stop(e);
            onAction(b);
          }}
        >
          <ButtonIcon button={b} />
          {!iconsOnly && <span>{label(b)}</span>}
        </button>
      ))}
      {speaking && (
        <button
          type="button"
          tabIndex={measuring ? -1 : 0}
          title={t('selection.speak.stopTitle')}
          className="flex h-6 shrink-0 items-center gap-1 rounded px-1.5 text-xs hover:bg-accent"
          onClick={(e) => {
            stop(e);
            onStop();
          }}
        >
          <ToolbarSymbol name="Square" />
          {!iconsOnly && <span>{t('selection.speak.stopLabel')}</span>}
        </button>
      )}
    </div>
  );
}

// The window "selection": a one-row toolbar next to text selected in another program.
export function SelectionPage() {
  const { t } = useTranslation();
  const { state, run, stopSpeaking, backgroundPressed } = useSelectionToolbar();
  const iconsOnly = useSelectionStore((s) => s.iconsOnly);
  const configured = useSelectionStore((s) => s.toolbarConfig);
  const buttons = configured.length > 0 ? configured : kDefaultButtons;
  const measure = useRef<HTMLDivElement>(null);

  // Fits the window to the row's natural width once the row is laid out. Measured here
  // rather than at the next animation frame: a window just shown may not draw frames for
  // a while on a busy machine, and the bar would hide before it ever fitted.
  useLayoutEffect(() => {
    if (!state.visible) return;
    const natural = measure.current?.scrollWidth ?? 0;
    const target = toolbarWidth(natural, iconsOnly);
    if (Math.abs(globalThis.innerWidth - target) >= 2) {
      platformAdapter.setWindowSize(target, kToolbarHeight).catch((error: unknown) => console.error('resizeToContentWidth failed:', error));
    }
  }, [state.visible, state.speaking, iconsOnly, buttons]);

  const row = { buttons, iconsOnly, speaking: state.speaking, onAction: (b: ToolbarButton) => run(b.action), onStop: stopSpeaking };
  return (
    <div className="h-screen w-screen overflow-hidden bg-transparent" data-testid="selection-page">
      {state.visible && (
        <div
          data-testid="selection-toolbar"
          role="toolbar"
          aria-label={t('selection.title')}
          data-text={state.text}
          onClick={backgroundPressed}
          className={`h-8 w-full overflow-hidden rounded-lg border bg-background text-foreground shadow transition-transform duration-150 ${state.leaving ? 'translate-y-1 opacity-0' : ''}`}
        >
          <ToolbarRow {...row} />
        </div>
      )}
      <div ref={measure} aria-hidden="true" className="pointer-events-none invisible absolute left-0 top-0 w-max">
        <ToolbarRow {...row} measuring />
      </div>
    </div>
  );
}
