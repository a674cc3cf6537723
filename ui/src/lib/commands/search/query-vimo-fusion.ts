import { invokeCommand } from '@/lib/invoke-command';

// One federated search over every query source of the core. Goes through the gated
// call (exempt from the sign-in check): a failure becomes an error toast, and a
// reply where every source failed shows each failure as a toast.

export interface QuerySource {
  type: string;
  id: string;
  name: string;
}

// The fields of a hit's document the interface reads; the core sends more.
export interface SearchDocument {
  id?: string;
  title?: string;
  summary?: string;
  icon?: string;
  type?: string;
  category?: string;
  subcategory?: string;
  url?: string;
  source?: { type?: string; name?: string; id?: string; icon?: string };
  payload?: Record<string, unknown>;
  [field: string]: unknown;
}

export interface QueryHit {
  source: QuerySource;
  score: number;
  document: SearchDocument;
}

export interface FailedRequest {
  source?: QuerySource;
  status?: number;
  error?: string;
  reason?: string;
}

export interface MultiSourceQueryResponse {
  failed: FailedRequest[];
  hits: QueryHit[];
  total_hits: number;
}

export interface FusionQuery {
  from: number;
  size: number;
  queryStrings: Record<string, string>;
  queryTimeout: number;
}

export function queryVimoFusion(query: FusionQuery): Promise<MultiSourceQueryResponse> {
  return invokeCommand<MultiSourceQueryResponse>('query_vimo_fusion', { ...query });
}
