import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { Select } from '@/components/ui/select';
import { TextField } from '@/components/ui/text-field';
import {
  getFileSystemConfig,
  isFileIndexerInstalled,
  setFileSystemConfig,
  type FileSearchConfig,
} from '@/lib/commands/file-search/file-system-config';
import { useAppStore } from '@/lib/stores/app-store';

import { CoreSetting } from '@/features/settings/lib/core-setting';

import { DirectoryList } from './directory-list';

const kStart: FileSearchConfig = { search_by: 'Name', search_paths: [], exclude_paths: [], file_types: [] };

// The file search settings: what is searched, where, where not, and which file types.
// Every change sends the whole record, one call at a time so that the core ends on the
// last change; a refused record is shown as an error and the pane goes back to the one
// the core holds.
export function FileSearchPane() {
  const { t } = useTranslation();
  const [config, setConfig] = useState<FileSearchConfig>(kStart);
  const latest = useRef(config);
  const [typeText, setTypeText] = useState('');
  const [indexerMissing, setIndexerMissing] = useState(false);
  const show = (next: FileSearchConfig) => {
    latest.current = next;
    setConfig(next);
  };
  const setting = useRef<CoreSetting<FileSearchConfig> | null>(null);
  // A refusal puts back the last accepted record, then the one the core holds: the core
  // may keep a record whose later steps failed. A change made meanwhile wins.
  const restore = (kept: FileSearchConfig) => {
    show(kept);
    getFileSystemConfig().then(
      (reply) => {
        if (!reply || typeof reply !== 'object' || latest.current !== kept) return;
        settingOf().known(reply);
        show(reply);
      },
      (error: unknown) => console.error('get_file_system_config', error),
    );
  };
  const settingOf = () => (setting.current ??= new CoreSetting(kStart, setFileSystemConfig, restore, 'set_file_system_config'));

  useEffect(() => {
    getFileSystemConfig().then(
      (reply) => {
        if (reply && typeof reply === 'object') {
          settingOf().known(reply);
          show(reply);
        }
      },
      (error: unknown) => console.error('get_file_system_config', error),
    );
    isFileIndexerInstalled().then(
      (installed) => setIndexerMissing(installed === false),
      (error: unknown) => console.error('is_file_indexer_installed', error),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps -- loaded once, when the pane is shown
  }, []);

  const change = (patch: Partial<FileSearchConfig>) => {
    const next = { ...latest.current, ...patch };
    show(next);
    void settingOf().change(next);
  };

  const addType = () => {
    const text = typeText.trim();
    if (!text) return;
    if (latest.current.file_types.includes(text)) {
      useAppStore.getState().addError(t('settings.extensions.fileSearch.hints.typeExists'));
      return;
    }
    change({ file_types: [...latest.current.file_types, text] });
    setTypeText('');
  };

  return (
    <div className="flex flex-col gap-3 text-sm" data-testid="file-search-pane">
      <p className="text-muted-foreground">{t('settings.extensions.fileSearch.description')}</p>
      {indexerMissing && (
        <p role="status" className="rounded border border-amber-500/50 bg-amber-500/10 p-2" data-testid="file-indexer-missing">
          {t('settings.extensions.fileSearch.hints.noIndexer')}
        </p>
      )}
      <div className="font-medium">{t('settings.extensions.fileSearch.label.searchBy')}</div>
      <Select
        value={config.search_by}
        onChange={(search_by) => change({ search_by })}
        options={[
          { value: 'Name', label: t('settings.extensions.fileSearch.label.name') },
          { value: 'NameAndContents', label: t('settings.extensions.fileSearch.label.nameAndContents') },
        ]}
      />
      <div className="font-medium">{t('settings.extensions.fileSearch.label.searchScope')}</div>
      <DirectoryList paths={config.search_paths} onChange={(search_paths) => change({ search_paths })} />
      <div className="font-medium">{t('settings.extensions.fileSearch.label.excludeScope')}</div>
      <DirectoryList paths={config.exclude_paths} onChange={(exclude_paths) => change({ exclude_paths })} />
      <div className="font-medium">{t('settings.extensions.fileSearch.label.searchFileTypes')}</div>
      <div className="flex flex-wrap items-center gap-2">
        {config.file_types.map((type) => (
          <span key={type} className="flex items-center gap-1 rounded-full bg-accent px-2 py-0.5 text-xs">
            {type}
            <button type="button" aria-label="Remove" onClick={() => change({ file_types: latest.current.file_types.filter((x) => x !== type) })}>
              ×
            </button>
          </span>
        ))}
        <TextField
          className="h-7 w-20"
          placeholder=".*"
          value={typeText}
          onChange={(e) => setTypeText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== 'Enter') return;
            e.preventDefault();
            addType();
          }}
        />
      </div>
    </div>
  );
}
