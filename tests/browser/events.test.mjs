#!/usr/bin/env node
// Browser test of events that reach a page before the component that listens for them
// has mounted: the core raises them before any page listens, and the launcher's own
// chunk is held back until they have been handed to the page, so its components
// subscribe only afterwards. They must still act once they do.
//
//   VIMO_HOST_BIN=… node tests/browser/events.test.mjs
//
// Environment: as harness.mjs.

import {
  check,
  checkNoPageErrors,
  invokeCore,
  makeFolders,
  runChecks,
  startBrowser,
  startHost,
  stopAll,
  until,
} from './harness.mjs';

async function main() {
  const folders = await makeFolders('vimo-events-');
  let core;
  let chrome;
  try {
    core = await startHost(folders);
    chrome = await startBrowser(folders);
    const pageErrors = [];
    const page = await chrome.context.newPage();
    page.on('pageerror', (error) => pageErrors.push(error.message));

    await check('an event raised before the launcher listens for it reaches the launcher once it does', async () => {
      const text = 'raised before the launcher mounted';
      // Raised while no page listens: the core hands them to the first stream, in order.
      // The theme change is heard by every window's root, before the launcher's chunk.
      await invokeCore(core, 'shell_emit', { event: 'selection-action', payload: { action: 'search', text } });
      await invokeCore(core, 'shell_emit', { event: 'theme-changed', payload: 'dark' });

      let release;
      const released = new Promise((resolve) => (release = resolve));
      let requested = false;
      await page.route('**/assets/launcher-page-*.js', async (route) => {
        requested = true;
        await released;
        await route.continue();
      });
      await page.goto(`${core.origin}/ui?vimo_token=${core.token}`, { waitUntil: 'commit' });
      await until(() => requested, 'the launcher chunk was never asked for');
      // The root took the later event in, so the earlier one has reached the page too.
      await until(
        () => page.evaluate(() => document.documentElement.dataset.theme === 'dark'),
        'the root never took in the theme change',
      );
      release();
      await until(async () => {
        const input = page.getByTestId('search-input');
        return (await input.count()) > 0 && (await input.inputValue()) === text;
      }, 'the launcher never showed the text of the selection toolbar\'s search');
    });

    await checkNoPageErrors(pageErrors);
  } finally {
    await stopAll({ chrome, core });
  }
}

await runChecks(main, Number(process.env.VIMO_SMOKE_TIMEOUT_MS || 300_000));
