import { invoke } from '@/lib/bridge/bridge';

// A local file as the core describes it: size in bytes, times in milliseconds since
// the epoch (left out where the file system keeps none), `extname` without the dot.
export interface FileMetadata {
  name: string;
  path: string;
  extname: string;
  size: number;
  isFile: boolean;
  isDir: boolean;
  isSymlink: boolean;
  isExist: boolean;
  createdAt?: number;
  modifiedAt?: number;
  accessedAt?: number;
}

export function shellFileMetadata(path: string): Promise<FileMetadata> {
  return invoke<FileMetadata>('shell_file_metadata', { path });
}
