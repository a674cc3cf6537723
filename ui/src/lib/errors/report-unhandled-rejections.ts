import { rejectionText } from './error-message';

type WriteLog = (message: string) => Promise<unknown>;

interface RejectionTarget {
  addEventListener(type: 'unhandledrejection', listener: (e: Event) => void): void;
  removeEventListener(type: 'unhandledrejection', listener: (e: Event) => void): void;
}

// Writes every unhandled promise rejection of the page to the core log at error
// level. A failure of the log call itself is only printed to the console, so a core
// that cannot log does not feed this handler its own rejections forever.
// Returns the function that removes the handler.
export function reportUnhandledRejections(target: RejectionTarget, writeLog: WriteLog): () => void {
  const listener = (event: Event) => {
    const text = rejectionText((event as PromiseRejectionEvent).reason);
    let pending: Promise<unknown>;
    try {
      pending = writeLog(text);
    } catch (error) {
      pending = Promise.reject(error);
    }
    pending.catch((error: unknown) => console.error('could not write to the core log', error, text));
  };
  target.addEventListener('unhandledrejection', listener);
  return () => target.removeEventListener('unhandledrejection', listener);
}
