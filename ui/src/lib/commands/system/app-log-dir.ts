import { invoke } from '@/lib/bridge/bridge';

// The folder that holds the core's log files ("…/Vimo AI/logs").
export function appLogDir(): Promise<string> {
  return invoke<string>('app_log_dir');
}
