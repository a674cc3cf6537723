import { useTranslation } from 'react-i18next';

import { Button } from '@/components/ui/button';
import { SpriteIcon } from '@/components/ui/sprite-icon';
import { platformAdapter } from '@/lib/platform-adapter';
import { useAppStore } from '@/lib/stores/app-store';

import { acceptFolders } from '@/features/settings/lib/directory-list';

export type DirectoryChange = (paths: string[], added: string[], removed: string[]) => void;

// A list of folders with a button to add more through the folder dialog, and per folder
// a button to show it in the file manager and one to remove it.
export function DirectoryList({ paths, onChange, buttonPlacement = 'end' }: { paths: string[]; onChange: DirectoryChange; buttonPlacement?: 'start' | 'end' }) {
  const { t } = useTranslation();

  const add = async () => {
    const chosen = await platformAdapter.openFileDialog({ directory: true, multiple: true });
    if (!chosen || chosen.length === 0) return;
    const { accepted, refused } = acceptFolders(chosen, paths);
    const { addError } = useAppStore.getState();
    for (const r of refused) {
      if (r.reason === 'duplicate') addError(t('settings.extensions.directoryScope.hints.pathDuplication', { 0: r.path }));
      else addError(t('settings.extensions.directoryScope.hints.pathIncluded', { 0: r.path, 1: r.folder }));
    }
    onChange([...paths, ...accepted], accepted, []);
  };

  const button = (
    <Button size="sm" variant="outline" className="self-start" onClick={() => void add().catch((error: unknown) => console.error('folder dialog', error))}>
      {t('settings.extensions.directoryScope.button.addDirectories')}
    </Button>
  );
  return (
    <div className="flex flex-col gap-2" data-testid="directory-list">
      {buttonPlacement === 'start' && button}
      {paths.map((path) => (
        <div key={path} className="flex items-center gap-2 rounded-md border border-border px-2 py-1 text-sm">
          <SpriteIcon name="font_folder" className="h-4 w-4 shrink-0" />
          <span className="min-w-0 flex-1 truncate" title={path}>
            {path}
          </span>
          <button type="button" aria-label="Reveal" onClick={() => void platformAdapter.revealItemInDir(path).catch((error: unknown) => console.error('reveal', error))}>
            <SpriteIcon name="font_open" className="h-4 w-4" />
          </button>
          <button type="button" aria-label="Remove" onClick={() => onChange(paths.filter((p) => p !== path), [], [path])}>
            <SpriteIcon name="font_close" className="h-4 w-4" />
          </button>
        </div>
      ))}
      {buttonPlacement === 'end' && button}
    </div>
  );
}
