import { render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { FakeTransport } from '@/testing/fake-transport';

import { FileSearchPane } from './file-search-pane';

const config = { search_by: 'Name', search_paths: ['/home/ann/Documents'], exclude_paths: [], file_types: [] };

describe('the file search settings', () => {
  afterEach(() => installTransport(null));

  it.each([
    [false, true],
    [true, false],
  ])('with the file indexer installed: %s, says it is missing: %s', async (installed, notice) => {
    const fake = new FakeTransport()
      .on('get_file_system_config', () => config)
      .on('is_file_indexer_installed', () => installed);
    installTransport(fake);
    render(<FileSearchPane />);
    await waitFor(() => expect(fake.calls('is_file_indexer_installed')).toHaveLength(1), { timeout: 10000 });
    await waitFor(() => expect(screen.getByText('/home/ann/Documents')).toBeTruthy(), { timeout: 10000 });
    if (notice) {
      await waitFor(() => expect(screen.getByTestId('file-indexer-missing')).toBeTruthy(), { timeout: 10000 });
    } else {
      expect(screen.queryByTestId('file-indexer-missing')).toBeNull();
    }
  });
});
