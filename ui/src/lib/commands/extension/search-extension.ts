import { invoke } from '@/lib/bridge/bridge';

// The store's extensions for a query (`queryParams` as buildQueryParams makes them).
export function searchExtension(queryParams: string[]): Promise<unknown> {
  return invoke('search_extension', { queryParams });
}
