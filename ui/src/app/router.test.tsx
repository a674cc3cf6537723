import { render, screen, waitFor } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { useAppStore } from '@/lib/stores/app-store';
import { FakeTransport } from '@/testing/fake-transport';

import { routes } from './router';

function renderAt(path: string) {
  const router = createMemoryRouter(routes, { initialEntries: [path] });
  return render(<RouterProvider router={router} />);
}

describe('routes', () => {
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    installTransport(new FakeTransport());
  });
  afterEach(() => {
    installTransport(null);
    useAppStore.setState({ language: 'en' });
  });

  it.each([
    ['en', 'Search whatever you want ...'],
    ['zh', '搜索任何内容 ...'],
  ] as const)('shows the launcher on /ui in the stored language (%s)', async (language, placeholder) => {
    useAppStore.setState({ language });
    renderAt('/ui');
    const input = await screen.findByTestId('search-input');
    await waitFor(() => expect(input.getAttribute('placeholder')).toBe(placeholder));
    expect(await screen.findByTestId('start-page')).toBeTruthy();
  });

  it('renders the update window on /ui/check', async () => {
    renderAt('/ui/check');
    expect(await screen.findByTestId('update-dialog')).toBeTruthy();
  });

  it.each(['/ui/settings', '/ui/chat'])('renders a page for %s', async (path) => {
    renderAt(path);
    expect(await screen.findByRole('heading')).toBeTruthy();
    expect(screen.queryByTestId('error-page')).toBeNull();
  });

  it('renders the selection toolbar, hidden until text is selected, for /ui/selection', async () => {
    renderAt('/ui/selection');
    expect(await screen.findByTestId('selection-page')).toBeTruthy();
    expect(screen.queryByTestId('selection-toolbar')).toBeNull();
    expect(screen.queryByTestId('error-page')).toBeNull();
  });

  it('shows the error page for a path that matches no route', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    renderAt('/nowhere');
    expect((await screen.findByTestId('error-page')).textContent).toContain(
      'Sorry, there is an error in your Vimo App. Please contact the administrator.',
    );
  });
});
