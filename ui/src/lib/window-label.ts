// The label of this window, read from its route: main "/ui", settings "/ui/settings",
// chat "/ui/chat", check "/ui/check", selection "/ui/selection".
export type WindowLabel = 'main' | 'settings' | 'chat' | 'check' | 'selection';

export function windowLabelOf(pathname: string): WindowLabel {
  const m = /^\/ui\/(settings|chat|check|selection)(\/|$)/.exec(pathname);
  return (m?.[1] as WindowLabel | undefined) ?? 'main';
}

export function currentWindowLabel(): WindowLabel {
  return windowLabelOf(globalThis.location?.pathname ?? '/ui');
}
