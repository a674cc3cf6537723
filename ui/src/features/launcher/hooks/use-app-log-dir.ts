import { useEffect, useState } from 'react';

import { appLogDir } from '@/lib/commands/system/app-log-dir';
import { errorMessage } from '@/lib/errors/error-message';

export type LogDirState =
  | { status: 'loading' }
  | { status: 'ready'; path: string }
  | { status: 'failed'; message: string };

// Asks the core once for its log folder.
export function useAppLogDir(): LogDirState {
  const [state, setState] = useState<LogDirState>({ status: 'loading' });
  useEffect(() => {
    let live = true;
    appLogDir().then(
      (path) => live && setState({ status: 'ready', path }),
      (error: unknown) => live && setState({ status: 'failed', message: errorMessage(error) }),
    );
    return () => {
      live = false;
    };
  }, []);
  return state;
}
