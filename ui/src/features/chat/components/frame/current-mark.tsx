import { SpriteIcon } from '@/components/ui/sprite-icon';

// The mark of the pickers' current entry: a check, and the arrows that move through the list.
export function CurrentMark() {
  return (
    <span className="flex items-center gap-1">
      <SpriteIcon name="font_check" className="h-4 w-4 text-blue-600" />
      <span className="text-[10px] text-muted-foreground">↓↑</span>
    </span>
  );
}
