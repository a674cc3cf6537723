import { errorMessage } from '@/lib/errors/error-message';
import { namedCommand } from '@/lib/named-commands';
import { platformAdapter } from '@/lib/platform-adapter';
import { getCurrentServer } from '@/lib/server-session';
import { useAppStore } from '@/lib/stores/app-store';
import { currentWindowLabel } from '@/lib/window-label';

import { emitEvent, emitKeptWindowEvent } from './emit';

const toast = (message: string, type: 'error' | 'info' = 'error') => useAppStore.getState().addError(message, type);

// A link no window acts on is reported once, by the main window; the others only note it
// in the console, since every window receives every link.
function reportBadLink(message: string): void {
  if (currentWindowLabel() === 'main') toast(message);
  else console.warn(message);
}

// Acts on a `vimo:` link meant for this window: the sign-in callback in the settings
// window, a store extension's page (to install on the user's word) in the main window.
// Every window receives every link.
export async function handleUrl(text: string): Promise<void> {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch (error) {
    reportBadLink(`Invalid URL format: ${errorMessage(error)}`);
    return;
  }
  const label = currentWindowLabel();
  if (url.host === 'oauth_callback') {
    if (label === 'settings') await signInCallback(url);
  } else if (url.host === 'install_extension_from_store') {
    if (label === 'main') await installFromStore(url);
  } else {
    reportBadLink(`Unknown deep link: ${text}`);
  }
}

async function signInCallback(url: URL): Promise<void> {
  try {
    const requestId = url.searchParams.get('request_id');
    const code = url.searchParams.get('code');
    const { ssoRequestID } = useAppStore.getState();
    const server = getCurrentServer();
    if (requestId !== ssoRequestID) {
      toast('Request ID not matched, skip');
      return;
    }
    if (!code || !server?.id) {
      toast('No authorization code received');
      return;
    }
    await namedCommand('handle_sso_callback', { serverId: server.id, requestId: ssoRequestID, code });
    await emitEvent('oauth_success', { serverId: server.id });
    window.focus();
  } catch (error) {
    toast(`Invalid OAuth callback URL format: ${errorMessage(error)}`);
  }
}

// A store link only shows the extension's store page in the main window: a link from
// anywhere must not install code by itself. The user installs it there, or not. The
// request waits for the launcher when the link started the program and the launcher,
// loaded after the window's root, does not listen yet.
async function installFromStore(url: URL): Promise<void> {
  const id = url.searchParams.get('id');
  if (!id) {
    console.warn('the store link names no extension id');
    return;
  }
  try {
    await platformAdapter.showWindow();
    emitKeptWindowEvent('show-store-extension', { extensionId: id });
  } catch (error) {
    toast(errorMessage(error));
  }
}

// Text pasted into the window that is a sign-in callback link.
export function isPastedCallback(text: string): boolean {
  return text.trim().startsWith('vimo://oauth_callback');
}
