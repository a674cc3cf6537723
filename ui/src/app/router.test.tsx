import { render, screen } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { useAppStore } from '@/lib/stores/app-store';
import { CoreError, FakeTransport } from '@/testing/fake-transport';

import { routes } from './router';

function renderAt(path: string) {
  const router = createMemoryRouter(routes, { initialEntries: [path] });
  return render(<RouterProvider router={router} />);
}

describe('routes', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    fake = new FakeTransport();
    installTransport(fake);
  });
  afterEach(() => {
    installTransport(null);
    useAppStore.setState({ language: 'en' });
  });

  it('shows the log folder the core answers on /ui', async () => {
    fake.on('app_log_dir', () => '/tmp/xdg/data/Vimo AI/logs');
    renderAt('/ui');
    expect((await screen.findByTestId('log-dir')).textContent).toBe('/tmp/xdg/data/Vimo AI/logs');
    expect(fake.calls('app_log_dir')).toHaveLength(1);
  });

  it('shows the core failure on /ui instead of a path', async () => {
    fake.on('app_log_dir', () => {
      throw new CoreError('no local data folder');
    });
    renderAt('/ui');
    expect((await screen.findByTestId('log-dir-error')).textContent).toContain('no local data folder');
  });

  it('follows the stored language', async () => {
    useAppStore.setState({ language: 'zh' });
    fake.on('app_log_dir', () => '/x');
    renderAt('/ui');
    await screen.findByTestId('log-dir');
    expect(screen.getByText(/日志文件夹/)).toBeTruthy();
  });

  it.each(['/ui/settings', '/ui/chat', '/ui/check', '/ui/selection'])('renders a page for %s', async (path) => {
    renderAt(path);
    expect(await screen.findByRole('heading')).toBeTruthy();
    expect(screen.queryByTestId('error-page')).toBeNull();
  });

  it('shows the error page for a path that matches no route', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    renderAt('/nowhere');
    expect((await screen.findByTestId('error-page')).textContent).toContain('Sorry, something went wrong.');
  });
});
