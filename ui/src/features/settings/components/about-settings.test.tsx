import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { FakeTransport } from '@/testing/fake-transport';

import { AboutSettings } from './about-settings';

describe('AboutSettings', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    fake = new FakeTransport({ shell_open_url: () => null, hide_vimo: () => null, app_log_dir: () => '/home/u/.local/share/vimo/logs', shell_reveal_item: () => null });
    installTransport(fake);
  });
  afterEach(() => installTransport(null));

  it.each([
    ['Changelog', 'https://docs.vimo.invalid/release-notes'],
    ['Documentation', 'https://docs.vimo.invalid'],
    ['GitHub', 'https://github.invalid/vimo/vimo'],
    ['Official Website', 'https://vimo.invalid'],
    ['Submit Feedback', 'https://github.invalid/vimo/vimo/issues'],
  ])('%s: the label and the arrow both open %s and hide the main window', async (label, url) => {
    render(<AboutSettings />);
    const row = screen.getAllByRole('listitem').find((li) => li.textContent === label)!;
    for (const button of within(row).getAllByRole('button')) {
      const before = fake.calls('hide_vimo').length;
      fireEvent.click(button);
      await waitFor(() => expect(fake.calls('hide_vimo')).toHaveLength(before + 1));
      expect(fake.calls('shell_open_url').at(-1)?.args).toEqual({ url });
    }
  });

  it('shows the log folder the core names', async () => {
    render(<AboutSettings />);
    fireEvent.click(screen.getAllByRole('button', { name: 'Running Log' })[0]!);
    await waitFor(() => expect(fake.calls('shell_reveal_item')[0]?.args).toEqual({ path: '/home/u/.local/share/vimo/logs' }));
  });
});
