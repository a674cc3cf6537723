import { useState } from 'react';

import { SpriteIcon } from '@/components/ui/sprite-icon';

// An extension's pictures side by side; a click shows one over the whole window, with
// arrows that wrap around. A click on the backdrop closes it.
export function ScreenshotViewer({ urls }: { urls: string[] }) {
  const [shown, setShown] = useState<number | null>(null);
  const single = urls.length <= 1;
  const step = (by: number) => (e: React.MouseEvent) => {
    e.stopPropagation();
    if (single) return;
    setShown((at) => ((at ?? 0) + by + urls.length) % urls.length);
  };
  const arrow = `absolute top-1/2 -translate-y-1/2 rounded-full bg-white/20 p-2 text-white ${single ? 'cursor-not-allowed opacity-40' : ''}`;
  return (
    <>
      <div className="flex gap-2 overflow-x-auto">
        {urls.map((url, i) => (
          <img key={url} src={url} alt="" className="h-[125px] cursor-pointer rounded-md object-cover" onClick={() => setShown(i)} draggable={false} />
        ))}
      </div>
      {shown !== null && (
        <div data-testid="screenshot-backdrop" className="fixed inset-0 z-50 flex items-center justify-center bg-black/65" onClick={() => setShown(null)}>
          <button type="button" aria-label="previous" className={`${arrow} left-3`} onClick={step(-1)}>
            <SpriteIcon name="font_chevron-left" className="h-5 w-5" />
          </button>
          <img src={urls[shown]} alt="" className="max-h-[80%] max-w-[80%] rounded-md" onClick={(e) => e.stopPropagation()} draggable={false} />
          <button type="button" aria-label="next" className={`${arrow} right-3`} onClick={step(1)}>
            <SpriteIcon name="font_chevron-right" className="h-5 w-5" />
          </button>
        </div>
      )}
    </>
  );
}
