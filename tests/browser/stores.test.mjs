#!/usr/bin/env node
// Browser test of the stores that every window keeps in the shared local storage: two
// settings windows (two pages of `vimo-host`) change different fields of one store, and
// the same field in turn; every change survives in the stored value, and each window
// shows the other's change at once, without a reload.
//
//   VIMO_HOST_BIN=… node tests/browser/stores.test.mjs
//
// Environment: as harness.mjs.

import {
  check,
  checkNoPageErrors,
  expect,
  makeFolders,
  runChecks,
  startBrowser,
  startHost,
  stopAll,
  until,
} from './harness.mjs';

async function main() {
  const folders = await makeFolders('vimo-stores-');
  let core;
  let chrome;
  try {
    core = await startHost(folders);
    chrome = await startBrowser(folders);
    const pageErrors = [];
    const open = async (name) => {
      const page = await chrome.context.newPage();
      page.on('pageerror', (error) => pageErrors.push(`${name}: ${error.message}`));
      await page.goto(`${core.origin}/ui/settings?vimo_token=${core.token}`, { waitUntil: 'load' });
      await page.getByTestId('tab-advanced').click();
      await page.getByTestId('advanced-settings').waitFor();
      return page;
    };
    const first = await open('first');
    const second = await open('second');
    const stored = () => first.evaluate(() => JSON.parse(localStorage.getItem('connect-store') ?? '{}')?.state ?? {});
    const setField = async (page, testId, value) => {
      const field = page.getByTestId(testId);
      await field.fill(String(value));
      await field.blur();
    };

    await check('two windows change different fields of one store and both changes survive', async () => {
      await setField(first, 'search-delay', 1234);
      await until(async () => (await stored()).searchDelay === 1234, 'the first window did not store its delay');
      await setField(second, 'query-timeout', 777);
      await until(async () => (await stored()).querySourceTimeout === 777, 'the second window did not store its time limit');
      expect((await stored()).searchDelay === 1234, `the second window's write undid the first's: ${JSON.stringify(await stored())}`);
      // The first window writes again: its copy from before the second's change must not come back.
      await setField(first, 'connection-timeout', 99);
      await until(async () => (await stored()).connectionTimeout === 99, 'the first window did not store its connection timeout');
      const state = await stored();
      expect(state.searchDelay === 1234 && state.querySourceTimeout === 777, `a change was lost: ${JSON.stringify(state)}`);
    });

    const shown = (page, testId) => page.getByTestId(testId).inputValue();
    const showsIn = (page, testId, value, what) => until(async () => (await shown(page, testId)) === String(value), `${what} does not show ${value} in ${testId}`);

    await check("each window shows the other's number changes at once", async () => {
      await showsIn(second, 'search-delay', 1234, 'the second window');
      await showsIn(second, 'connection-timeout', 99, 'the second window');
      await showsIn(first, 'query-timeout', 777, 'the first window');
    });

    await check("two windows change different shortcut keys, then the same one in turn: the newest shows everywhere", async () => {
      const keys = () => first.evaluate(() => JSON.parse(localStorage.getItem('shortcuts-store') ?? '{}')?.state ?? {});
      await first.getByTestId('letter-modeSwitch').fill('M');
      await showsIn(second, 'letter-modeSwitch', 'M', 'the second window');
      await second.getByTestId('letter-addFile').fill('W');
      await showsIn(first, 'letter-addFile', 'W', 'the first window');
      await first.getByTestId('letter-returnToInput').fill('R');
      await showsIn(second, 'letter-returnToInput', 'R', 'the second window');
      await second.getByTestId('letter-returnToInput').fill('F');
      await showsIn(first, 'letter-returnToInput', 'F', 'the first window');
      // Both windows settle on the newest change of each key, and so does the stored value.
      await until(async () => {
        const state = await keys();
        return state.modeSwitch === 'M' && state.addFile === 'W' && state.returnToInput === 'F';
      }, `the stored keys lost a change: ${JSON.stringify(await keys())}`);
      for (const page of [first, second]) {
        expect((await shown(page, 'letter-returnToInput')) === 'F' && (await shown(page, 'letter-modeSwitch')) === 'M', 'a window went back to an older key');
      }
    });

    await checkNoPageErrors(pageErrors);
  } finally {
    await stopAll({ chrome, core });
  }
}

await runChecks(main, Number(process.env.VIMO_SMOKE_TIMEOUT_MS || 300_000));
