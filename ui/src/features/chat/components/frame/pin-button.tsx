import { ShortcutHint } from '@/components/ui/shortcut-hint';
import { SpriteIcon } from '@/components/ui/sprite-icon';
import { useAppStore } from '@/lib/stores/app-store';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

// Keeps the window in place: toggles `isPinned`, highlighted while pinned.
export function PinButton() {
  const isPinned = useAppStore((s) => s.isPinned);
  const shortcut = useShortcutsStore((s) => s.fixedWindow);
  const toggle = () => useAppStore.getState().setIsPinned(!useAppStore.getState().isPinned);
  return (
    <ShortcutHint shortcut={shortcut} onKeyPress={toggle}>
      <button type="button" data-testid="pin-button" aria-pressed={isPinned} aria-label="pin" onClick={toggle} className={`flex h-8 w-8 items-center justify-center rounded-md hover:bg-accent ${isPinned ? 'text-blue-600' : ''}`}>
        <SpriteIcon name="font_pin" className="h-4 w-4" />
      </button>
    </ShortcutHint>
  );
}
