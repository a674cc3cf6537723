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
    const failed = (error: unknown) => console.error('could not write to the core log', error, text);
    try {
      writeLog(text).catch(failed);
    } catch (error) {
      failed(error);
    }
  };
  target.addEventListener('unhandledrejection', listener);
  return () => target.removeEventListener('unhandledrejection', listener);
}
