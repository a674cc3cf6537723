import { invoke } from '@/lib/bridge/bridge';

// A file's icon: an icon theme file's path, else the interface's own icon name. The
// core picks the theme's file; a wished size is not passed on.
export function getFileIcon(path: string, size?: number): Promise<string> {
  void size;
  return invoke<string>('get_file_icon', { path });
}
