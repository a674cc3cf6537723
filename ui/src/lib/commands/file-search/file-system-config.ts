import { invoke } from '@/lib/bridge/bridge';

// The file search settings as the core keeps them.
export interface FileSearchConfig {
  search_by: 'Name' | 'NameAndContents';
  search_paths: string[];
  exclude_paths: string[];
  file_types: string[];
}

export function getFileSystemConfig(): Promise<FileSearchConfig> {
  return invoke<FileSearchConfig>('get_file_system_config');
}

export function setFileSystemConfig(config: FileSearchConfig): Promise<unknown> {
  return invoke('set_file_system_config', { config });
}

// Whether the desktop has the file indexer that file search asks; without it nothing is found.
export function isFileIndexerInstalled(): Promise<boolean> {
  return invoke<boolean>('is_file_indexer_installed');
}
