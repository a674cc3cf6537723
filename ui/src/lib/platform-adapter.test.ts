import { afterEach, describe, expect, it } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import type { Transport } from '@/lib/bridge/protocol';

import { platformAdapter } from './platform-adapter';

const native: Transport = { kind: 'native', send: () => Promise.resolve(null), subscribe: () => () => {} };

describe('file addresses in the desktop program', () => {
  afterEach(() => installTransport(null));

  // The shell decodes the path back and serves it only when it is exactly the path the
  // core handed out: every character that means something in an address is escaped, the
  // slashes are kept.
  it.each([
    ['/usr/share/icons/hicolor/48x48/apps/editor.png', 'vimo-asset://file/usr/share/icons/hicolor/48x48/apps/editor.png'],
    ['/home/me/My Apps/a b.svg', 'vimo-asset://file/home/me/My%20Apps/a%20b.svg'],
    ['/tmp/100%#?.png', 'vimo-asset://file/tmp/100%25%23%3F.png'],
    ['/opt/程序/icon.png', 'vimo-asset://file/opt/%E7%A8%8B%E5%BA%8F/icon.png'],
    ['/a//b.png', 'vimo-asset://file/a//b.png'],
  ])('%s -> %s', (path, address) => {
    installTransport(native);
    expect(platformAdapter.convertFileSrc(path)).toBe(address);
  });
});
