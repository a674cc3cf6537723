// The system the page runs on, from the web view's platform text.
function platformText(): string {
  const nav = globalThis.navigator as (Navigator & { userAgentData?: { platform?: string } }) | undefined;
  return (nav?.userAgentData?.platform || nav?.platform || '').toLowerCase();
}

export const isMac = () => platformText().includes('mac');
export const isWin = () => platformText().includes('win');
export const isLinux = () => platformText().includes('linux');

export function platformName(): 'windows' | 'macos' | 'linux' {
  if (isWin()) return 'windows';
  if (isMac()) return 'macos';
  return 'linux';
}
