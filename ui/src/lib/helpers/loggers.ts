// Coloured, labelled console lines for reading a window's console: `createLogger`
// makes one per label, `bLog` and `infoLog` are the two everyone shares. They only
// write to the console; the core log is `platformAdapter.error`'s.

export type ConsoleLogger = (...values: unknown[]) => void;

export function createLogger(label: string, colour = '#6366f1'): ConsoleLogger {
  const style = `background:${colour};color:#fff;border-radius:3px;padding:0 4px`;
  return (...values: unknown[]) => console.log(`%c${label}`, style, ...values);
}

export const bLog = createLogger('vimo', '#0f766e');
export const infoLog = createLogger('info', '#2563eb');

declare global {
  var bLog: ConsoleLogger | undefined;
  var infoLog: ConsoleLogger | undefined;
  var createLogger: ((label: string, colour?: string) => ConsoleLogger) | undefined;
}

// Puts the loggers on the page's global object, for the console's own use.
export function installConsoleLoggers(target: typeof globalThis = globalThis): void {
  target.bLog = bLog;
  target.infoLog = infoLog;
  target.createLogger = createLogger;
}
