import { errorMessage } from '@/lib/errors/error-message';
import { useAppStore } from '@/lib/stores/app-store';

import { learnPending } from '@/features/settings/hooks/use-command-ready';

// A setting the core keeps, changed from a control that shows the new value at once.
// Calls go out one at a time and in order; while one is on its way only the newest
// waiting value is kept, so the core always ends on the user's last change. When the
// core refuses a value and nothing newer waits, `restore` puts the control back on the
// last value the core accepted and the failure is shown.
export class CoreSetting<T> {
  private accepted: T;
  private waiting: { value: T } | null = null;
  private running: Promise<void> | null = null;

  constructor(
    accepted: T,
    private readonly send: (value: T) => Promise<unknown>,
    private readonly restore: (kept: T) => void,
    private readonly command: string | ((value: T) => string),
  ) {
    this.accepted = accepted;
  }

  // The value the core is known to hold (its answer when the control is loaded).
  known(value: T): void {
    this.accepted = value;
  }

  // Sends `value`; resolves once every call up to it has ended.
  change(value: T): Promise<void> {
    this.waiting = { value };
    this.running ??= this.drain().finally(() => {
      this.running = null;
    });
    return this.running;
  }

  private async drain(): Promise<void> {
    while (this.waiting) {
      const { value } = this.waiting;
      this.waiting = null;
      try {
        await this.send(value);
        this.accepted = value;
      } catch (error) {
        reportRefusal(typeof this.command === 'string' ? this.command : this.command(value), error);
        if (!this.waiting) this.restore(this.accepted);
      }
    }
  }
}

// Shows a refused settings call as an error toast, except a command this build of the
// core does not do yet (its control is switched off instead).
export function reportRefusal(command: string, error: unknown): void {
  console.error(command, error);
  if (learnPending(command, error)) return;
  useAppStore.getState().addError(errorMessage(error));
}
