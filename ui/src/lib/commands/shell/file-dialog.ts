import { invoke } from '@/lib/bridge/bridge';

export interface FileDialogOptions {
  save?: boolean;
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  // Glob patterns such as "*.png".
  filters?: string[];
}

// The desktop's file chooser: the chosen paths, or null when cancelled.
export function shellFileDialog(options: FileDialogOptions = {}): Promise<string[] | null> {
  return invoke<string[] | null>('shell_file_dialog', { ...options });
}
