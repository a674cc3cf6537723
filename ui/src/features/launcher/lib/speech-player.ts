// Feeding a media source buffer with audio chunks as they stream in: a chunk that
// arrives while the buffer is busy waits in line, and each finished append takes the
// next one, so no chunk is lost or reordered.

export interface AppendTarget {
  readonly updating: boolean;
  appendBuffer(data: BufferSource): void;
}

export class ChunkFeeder {
  private readonly queue: Uint8Array<ArrayBuffer>[] = [];
  constructor(private readonly target: AppendTarget) {}

  push(chunk: Uint8Array<ArrayBuffer>): void {
    if (this.target.updating || this.queue.length > 0) this.queue.push(chunk);
    else this.target.appendBuffer(chunk);
  }

  // Call on the buffer's "updateend".
  next(): void {
    if (this.target.updating) return;
    const chunk = this.queue.shift();
    if (chunk) this.target.appendBuffer(chunk);
  }

  get waiting(): number {
    return this.queue.length;
  }
}

// A payload of byte values (0 to 255) as bytes; anything else is no chunk.
export function bytesOf(payload: unknown): Uint8Array<ArrayBuffer> | null {
  if (!Array.isArray(payload)) return null;
  return Uint8Array.from(payload.map((v) => Number(v) & 0xff));
}

// The position after a jump of `by` seconds, kept within the audio.
export function jump(current: number, by: number, total: number): number {
  return Math.min(total, Math.max(0, current + by));
}

export function mmss(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

const kAlphabet = 'useandom-26T198340PX75pxJACKVERYMINDBUSHWOLF_GQZbfghjklqvwyzrict';

// A fresh 21-character random id for a stream's event name.
export function streamId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(21));
  return Array.from(bytes, (b) => kAlphabet[b & 63]).join('');
}
