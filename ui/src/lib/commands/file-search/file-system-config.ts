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
