import { UpdateDialog } from '@/components/update/update-dialog';
import { useSyncStore } from '@/lib/events/sync-store';

// The update window ("/ui/check"): the update offer filling the window.
export function CheckPage() {
  useSyncStore();
  return <UpdateDialog isCheckPage />;
}
