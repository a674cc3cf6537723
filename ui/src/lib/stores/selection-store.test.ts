import { afterEach, describe, expect, it } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { FakeTransport } from '@/testing/fake-transport';

import { attachSelectionStore, useSelectionStore } from './selection-store';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('selection store', () => {
  afterEach(() => {
    installTransport(null);
    useSelectionStore.setState(useSelectionStore.getInitialState());
    localStorage.clear();
  });

  it('takes the core\'s switch at start, sends a change once, and copies the core\'s announcement without echoing it', async () => {
    let enabled = true;
    const fake = new FakeTransport()
      .on('get_selection_enabled', () => enabled)
      .on('set_selection_enabled', ({ enabled: on }) => void (enabled = Boolean(on)));
    installTransport(fake);
    const detach = attachSelectionStore();
    await settle();
    expect(useSelectionStore.getState().selectionEnabled).toBe(true);

    useSelectionStore.getState().setSelectionEnabled(false);
    await settle();
    expect(fake.calls('set_selection_enabled').map((r) => r.args)).toEqual([{ enabled: false }]);

    fake.emit('selection-enabled', { enabled: true });
    expect(useSelectionStore.getState().selectionEnabled).toBe(true);
    await settle();
    expect(fake.calls('set_selection_enabled')).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem('selection-store') ?? '{}')).toEqual({ state: { iconsOnly: false, toolbarConfig: [], selectionEnabled: true }, version: 0 });
    detach();
  });

  it('hands a stored "on" to the core, which forgets it at exit', async () => {
    useSelectionStore.setState({ selectionEnabled: true });
    const fake = new FakeTransport().on('set_selection_enabled', () => null).on('get_selection_enabled', () => false);
    installTransport(fake);
    const detach = attachSelectionStore();
    await settle();
    expect(fake.calls('set_selection_enabled').map((r) => r.args)).toEqual([{ enabled: true }]);
    expect(fake.calls('get_selection_enabled')).toHaveLength(0);
    detach();
  });
});
