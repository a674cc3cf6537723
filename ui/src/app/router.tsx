import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from 'react';
import { createBrowserRouter, type RouteObject } from 'react-router';

import { provideChatView } from '@/lib/chat-view';
import { provideChatWindowParts } from '@/lib/chat-window-parts';

import { ErrorPage } from './error-page';
import { StartupGate } from './startup-gate';

// Each window's interface is its own chunk, loaded on demand; nothing is shown while
// it loads.
function page(component: LazyExoticComponent<ComponentType>) {
  const Page = component;
  return (
    <Suspense fallback={null}>
      <Page />
    </Suspense>
  );
}

const LauncherPage = lazy(() =>
  import('@/features/launcher/components/launcher-page').then((m) => ({ default: m.LauncherPage })),
);
const SettingsPage = lazy(() =>
  import('@/features/settings/components/settings-page').then((m) => ({ default: m.SettingsPage })),
);
const ChatPage = lazy(() =>
  import('@/features/chat/components/chat-page').then((m) => ({ default: m.ChatPage })),
);
provideChatView(() =>
  import('@/features/chat/components/chat-ai').then((m) => m.ChatAI),
);
provideChatWindowParts(async () => {
  const [input, speech] = await Promise.all([import('@/features/launcher/components/input-box'), import('@/features/launcher/components/speech-playback-bar')]);
  return { InputBox: input.InputBox, SpeechPlaybackBar: speech.SpeechPlaybackBar };
});
const CheckPage = lazy(() =>
  import('@/features/check/components/check-page').then((m) => ({ default: m.CheckPage })),
);
const SelectionPage = lazy(() =>
  import('@/features/selection/components/selection-page').then((m) => ({ default: m.SelectionPage })),
);

// Window label by route: main "/ui", settings "/ui/settings", chat "/ui/chat",
// check "/ui/check", selection "/ui/selection".
export const routes: RouteObject[] = [
  {
    path: '/',
    element: <StartupGate />,
    errorElement: <ErrorPage />,
    children: [
      { path: 'ui', element: page(LauncherPage) },
      { path: 'ui/settings', element: page(SettingsPage) },
      { path: 'ui/chat', element: page(ChatPage) },
      { path: 'ui/check', element: page(CheckPage) },
      { path: 'ui/selection', element: page(SelectionPage) },
    ],
  },
];

export function createAppRouter() {
  return createBrowserRouter(routes);
}
