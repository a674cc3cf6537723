import { invoke } from '@/lib/bridge/bridge';

// The applications extension: the applications found, the folders searched for them,
// rebuilding their index, and one application's file details.

export interface AppMetadata {
  name?: string;
  where?: string;
  size?: number;
  created?: number;
  modified?: number;
  lastOpened?: number;
}

export function getAppList(): Promise<unknown[]> {
  return invoke<unknown[]>('get_app_list');
}

export function getAppSearchPath(): Promise<string[]> {
  return invoke<string[]>('get_app_search_path');
}

export function addAppSearchPath(searchPath: string): Promise<unknown> {
  return invoke('add_app_search_path', { searchPath });
}

export function removeAppSearchPath(searchPath: string): Promise<unknown> {
  return invoke('remove_app_search_path', { searchPath });
}

export function reindexApplications(): Promise<unknown> {
  return invoke('reindex_applications');
}

export function getAppMetadata(appPath: string, appName: string): Promise<AppMetadata> {
  return invoke<AppMetadata>('get_app_metadata', { appPath, appName });
}
