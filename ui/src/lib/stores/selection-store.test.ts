import { afterEach, describe, expect, it } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { FakeTransport } from '@/testing/fake-transport';

import { attachSelectionStore, useSelectionStore } from './selection-store';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// A core that keeps the selection store and the switch.
function fakeCore(stored: unknown, enabled: boolean) {
  const core = { stored, enabled };
  const fake = new FakeTransport()
    .on('get_selection_store', () => core.stored)
    .on('set_selection_store', ({ state }) => void (core.stored = state))
    .on('get_selection_enabled', () => core.enabled)
    .on('set_selection_enabled', ({ enabled: on }) => void (core.enabled = Boolean(on)));
  installTransport(fake);
  return { fake, core };
}

describe('selection store', () => {
  afterEach(() => {
    installTransport(null);
    useSelectionStore.setState(useSelectionStore.getInitialState());
  });

  it("takes the core's switch at start, stores and sends a change once, and copies announcements without echoing them", async () => {
    const { fake, core } = fakeCore(null, true);
    const detach = attachSelectionStore();
    await settle();
    expect(useSelectionStore.getState().selectionEnabled).toBe(true);
    expect(fake.calls('set_selection_store')).toHaveLength(0);

    useSelectionStore.getState().setSelectionEnabled(false);
    await settle();
    expect(fake.calls('set_selection_enabled').map((r) => r.args)).toEqual([{ enabled: false }]);
    expect(core.stored).toEqual({ selectionEnabled: false, iconsOnly: false, toolbarConfig: [] });

    fake.emit('selection-enabled', { enabled: true });
    fake.emit('change-selection-store', { iconsOnly: true, toolbarConfig: [{ id: 'b', action: { type: 'copy' } }], junk: 1 });
    expect(useSelectionStore.getState()).toMatchObject({ selectionEnabled: true, iconsOnly: true, toolbarConfig: [{ id: 'b' }] });
    await settle();
    expect(fake.calls('set_selection_enabled')).toHaveLength(1);
    expect(fake.calls('set_selection_store')).toHaveLength(1);
    detach();
  });

  it('loads the stored settings and hands a stored "on" to the core, which forgets it at exit', async () => {
    const { fake } = fakeCore({ selectionEnabled: true, iconsOnly: true, toolbarConfig: [] }, false);
    const detach = attachSelectionStore();
    await settle();
    await settle();
    expect(useSelectionStore.getState()).toMatchObject({ selectionEnabled: true, iconsOnly: true });
    expect(fake.calls('set_selection_enabled').map((r) => r.args)).toEqual([{ enabled: true }]);
    expect(fake.calls('get_selection_enabled')).toHaveLength(0);
    expect(fake.calls('set_selection_store')).toHaveLength(0);
    detach();
  });

  it('ignores stored fields of the wrong type', async () => {
    fakeCore({ selectionEnabled: 'yes', iconsOnly: 1, toolbarConfig: {} }, false);
    const detach = attachSelectionStore();
    await settle();
    expect(useSelectionStore.getState()).toMatchObject({ selectionEnabled: false, iconsOnly: false, toolbarConfig: [] });
    detach();
  });
});
