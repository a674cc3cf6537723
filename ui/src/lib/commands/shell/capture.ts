import { invoke } from '@/lib/bridge/bridge';

export type CaptureKind = 'monitor' | 'window';

export interface CaptureTarget {
  id: number;
  name: string;
}

// What can be captured now: the monitors, or the other programs' visible windows.
export function shellCaptureTargets(kind: CaptureKind): Promise<CaptureTarget[]> {
  return invoke<CaptureTarget[]>('shell_capture_targets', { kind });
}

// Captures one listed target into a PNG file of the program's cache; answers its path,
// which the page may also show (convertFileSrc).
export function shellCapture(kind: CaptureKind, id: number): Promise<string> {
  return invoke<string>('shell_capture', { kind, id });
}
