// Dispatches a keydown as if the user pressed `key`: on the window, or on the element
// `selector` selects (focused first).
export function simulateKey(key: string, keyCode: number, selector?: string): void {
  let target: EventTarget = window;
  if (selector) {
    const element = document.querySelector<HTMLElement>(selector);
    if (!element) return;
    if (document.activeElement !== element) element.focus();
    target = element;
  }
  const event = new KeyboardEvent('keydown', { key, code: key, bubbles: true, cancelable: true });
  Object.defineProperty(event, 'keyCode', { value: keyCode });
  Object.defineProperty(event, 'which', { value: keyCode });
  target.dispatchEvent(event);
}
