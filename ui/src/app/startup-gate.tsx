import { useEffect, useState } from 'react';

import { backendSetup } from '@/lib/commands/setup/backend-setup';
import { errorMessage } from '@/lib/errors/error-message';
import { platformAdapter } from '@/lib/platform-adapter';
import { useAppStore, type Language } from '@/lib/stores/app-store';

import { RootLayout } from './root-layout';

// How long the window waits for the core's start-up before it renders anyway.
export const kStartupWaitMs = 15_000;

// The page's one start-up call, shared by every mount of the gate (a page calls it once).
let startup: Promise<void> | null = null;

// The window is rendered whatever the core answers: a failed or silent start-up is
// written to the core log (and the console) instead of leaving the window blank.
function startBackend(language: Language): Promise<void> {
  if (startup) return startup;
  const report = (text: string) => {
    console.error(text);
    platformAdapter.error(text).catch((e: unknown) => console.error('could not write to the core log', e));
  };
  startup = new Promise<void>((resolve) => {
    const timer = setTimeout(() => {
      report(`backend_setup gave no answer within ${kStartupWaitMs} ms; showing the window anyway`);
      resolve();
    }, kStartupWaitMs);
    backendSetup(language).then(
      () => {
        clearTimeout(timer);
        resolve();
      },
      (error: unknown) => {
        clearTimeout(timer);
        report(`backend_setup failed: ${errorMessage(error)}`);
        resolve();
      },
    );
  });
  return startup;
}

// Lets a test start a fresh page.
export function forgetStartupForTests(): void {
  startup = null;
}

// Route "/": renders nothing until the core's start-up call has settled, then the
// root layout with the window's interface.
export function StartupGate() {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    let live = true;
    void startBackend(useAppStore.getState().language).then(() => live && setReady(true));
    return () => {
      live = false;
    };
  }, []);
  return ready ? <RootLayout /> : null;
}
