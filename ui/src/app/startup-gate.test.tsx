import { act, render, screen, waitFor } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { useAppStore } from '@/lib/stores/app-store';
import { CoreError, FakeTransport } from '@/testing/fake-transport';

import { routes } from './router';
import { forgetStartupForTests } from './startup-gate';

function renderAt(path: string) {
  return render(<RouterProvider router={createMemoryRouter(routes, { initialEntries: [path] })} />);
}

describe('StartupGate', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    forgetStartupForTests();
    fake = new FakeTransport().on('shell_log', () => null);
    installTransport(fake);
  });
  afterEach(() => {
    installTransport(null);
    useAppStore.setState({ language: 'en' });
  });

  it('renders the window only after backend_setup answered, with the stored language', async () => {
    useAppStore.setState({ language: 'zh' });
    let answer!: () => void;
    fake.on('backend_setup', () => new Promise<void>((resolve) => (answer = resolve)));
    renderAt('/ui/settings');
    await waitFor(() => expect(fake.calls('backend_setup')).toHaveLength(1));
    expect(fake.calls('backend_setup')[0]?.args).toEqual({ appLang: 'zh' });
    expect(screen.queryByRole('heading')).toBeNull();
    // eslint-disable-next-line @typescript-eslint/require-await -- an async act() also settles the promise chain answer() starts
    await act(async () => answer());
    expect(await screen.findByRole('heading')).toBeTruthy();
  });

  it.each([
    ['an error reply', () => {
      throw new CoreError('this command is not available yet');
    }],
    ['an unknown command', undefined],
  ])('logs %s to the core log and renders anyway', async (_what, handler) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    if (handler) fake.on('backend_setup', handler);
    renderAt('/ui');
    expect(await screen.findByTestId('search-input')).toBeTruthy();
    await waitFor(() => expect(fake.calls('shell_log').length).toBeGreaterThan(0));
    const logged = fake.calls('shell_log').find((c) => String(c.args.message).includes('backend_setup'))?.args ?? {};
    expect(logged.level).toBe('error');
    expect(String(logged.message)).toContain('backend_setup failed');
    if (handler) expect(String(logged.message)).toContain('this command is not available yet');
  });

  it('renders even when the core cannot write the failure to its log', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake = new FakeTransport();
    installTransport(fake);
    renderAt('/ui');
    expect(await screen.findByTestId('search-input')).toBeTruthy();
  });

  it('calls backend_setup once for the page, however often the gate mounts', async () => {
    fake.on('backend_setup', () => null);
    const first = renderAt('/ui/chat');
    await screen.findByRole('heading');
    first.unmount();
    renderAt('/ui/check');
    await screen.findByTestId('update-dialog');
    expect(fake.calls('backend_setup')).toHaveLength(1);
  });
});
