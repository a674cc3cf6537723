import i18next from 'i18next';

import { installExtensionFromStore } from '@/lib/commands/extension/install-extension-from-store';
import { errorMessage } from '@/lib/errors/error-message';
import { showInstallError } from '@/lib/helpers/install-error';
import { namedCommand } from '@/lib/named-commands';
import { platformAdapter } from '@/lib/platform-adapter';
import { getCurrentServer } from '@/lib/server-session';
import { useAppStore } from '@/lib/stores/app-store';
import { currentWindowLabel } from '@/lib/window-label';

import { emitEvent } from './emit';

const toast = (message: string, type: 'error' | 'info' = 'error') => useAppStore.getState().addError(message, type);

// A link no window acts on is reported once, by the main window; the others only note it
// in the console, since every window receives every link.
function reportBadLink(message: string): void {
  if (currentWindowLabel() === 'main') toast(message);
  else console.warn(message);
}

// Acts on a `vimo:` link meant for this window: the sign-in callback in the settings
// window, a store installation in the main window. Every window receives every link.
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

async function installFromStore(url: URL): Promise<void> {
  const id = url.searchParams.get('id');
  if (!id) {
    console.warn('the store link names no extension id');
    return;
  }
  try {
    await platformAdapter.showWindow();
    await installExtensionFromStore(id);
    await emitEvent('extension_install_success', { extensionId: id });
    toast(i18next.t('deepLink.extensionInstallSuccessfully'), 'info');
  } catch (error) {
    showInstallError(error);
  }
}

// Text pasted into the window that is a sign-in callback link.
export function isPastedCallback(text: string): boolean {
  return text.trim().startsWith('vimo://oauth_callback');
}
