// Turns whatever a failed call rejected with into the text shown to the user: an
// Error's message, the JSON text of another object (the core's JSON error objects),
// or the text itself; "Command execution failed" when nothing is left.
export const kEmptyFailureMessage = 'Command execution failed';

export function errorMessage(error: unknown): string {
  let message: string;
  if (error instanceof Error) {
    message = error.message;
  } else if (typeof error === 'string') {
    message = error;
  } else if (typeof error === 'number' || typeof error === 'boolean' || typeof error === 'bigint') {
    message = String(error);
  } else if (error === undefined || error === null) {
    message = '';
  } else {
    // Another object (JSON text), or a symbol or function (their own text).
    message = safeJson(error);
  }
  return message === '' ? kEmptyFailureMessage : message;
}

// The text written to the core log for an unhandled rejection: the reason as is
// when it is text, an Error's message (its JSON text would be "{}"), else JSON text.
export function rejectionText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.stack || `${reason.name}: ${reason.message}`;
  return safeJson(reason);
}

function safeJson(value: unknown): string {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

// The toast of a failed call: "<command>: <message>", one notation for every window.
export function failureToastText(command: string, error: unknown): string {
  return `${command}: ${errorMessage(error)}`;
}
