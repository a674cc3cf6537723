import { describe, expect, it } from 'vitest';

// The core's own lists live outside the interface, so no alias reaches them.
// eslint-disable-next-line no-restricted-imports
import coreCommandNames from '../../../src/dispatch/command_names.h?raw';
// eslint-disable-next-line no-restricted-imports
import coreShellCommands from '../../../src/shell_commands/shell_commands.h?raw';

import { kSyncTable } from '@/lib/events/sync-store';
import { kNamedCommands } from '@/lib/named-commands';
import { kServerListChanged } from '@/lib/stores/connect-store';

// The page and the core are built apart; these checks keep their names in step.

const quoted = (text: string) => new Set([...text.matchAll(/"([^"\s]+)"/g)].map((m) => m[1]));

const sources = import.meta.glob<string>(['/src/**/*.{ts,tsx}', '!/src/**/*.test.{ts,tsx}'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

function found(pattern: RegExp): Map<string, string> {
  const names = new Map<string, string>();
  for (const [file, text] of Object.entries(sources)) {
    for (const m of text.matchAll(pattern)) if (m[1]) names.set(m[1], file);
  }
  return names;
}

describe('names shared with the core', () => {
  it('every command the page invokes is one the core registers', () => {
    const core = quoted(coreCommandNames);
    const invoked = found(/\binvoke(?:<[^>]*>)?\(\s*'([^']+)'/g);
    expect(invoked.size).toBeGreaterThan(10);
    const unknown = [...invoked].filter(([name]) => !core.has(name)).map(([name, file]) => `${name} (${file})`);
    expect(unknown).toEqual([]);
    expect(kNamedCommands.filter((name) => !core.has(name))).toEqual([]);
  });

  it('every event one window sends the others is one the shell carries', () => {
    const list = /kPageEvents = std::to_array<std::string_view>\(\{([^}]*)\}/.exec(coreShellCommands)?.[1] ?? '';
    const carried = quoted(list);
    expect(carried.size).toBeGreaterThan(0);
    const sent = [...found(/emitEvent\(\s*'([^']+)'/g).keys(), kServerListChanged, ...kSyncTable.map(([event]) => event)];
    expect(sent.filter((event) => !carried.has(event))).toEqual([]);
  });
});
