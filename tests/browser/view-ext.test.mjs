#!/usr/bin/env node
// Browser test of a view extension in the main window: a local view extension is
// installed through the core, found by the search and opened; its page shows in the
// host's frame at its own size, full screen is turned on with the host's button and
// left with Escape pressed inside the extension's page (where the host page itself never
// sees the key), back at the extension's size. Screenshots go to the artefacts folder.
//
//   VIMO_HOST_BIN=… node tests/browser/view-ext.test.mjs
//
// Environment: as harness.mjs, plus VIMO_BROWSER_ARTEFACTS (default build/browser-artefacts).

import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';

import {
  artefactsFolder,
  check,
  checkNoPageErrors,
  expect,
  invokeFrom,
  makeFolders,
  recordCommands,
  runChecks,
  startBrowser,
  startHost,
  stopAll,
  until,
} from './harness.mjs';

const kManifest = {
  id: 'viewer',
  name: 'Panorama Viewer',
  description: 'a page of its own',
  icon: 'icon.png',
  type: 'view',
  page: 'index.html',
  ui: { width: 400, height: 300, resizable: true },
};

async function main() {
  const folders = await makeFolders('vimo-view-');
  const extension = path.join(folders.root, 'viewer');
  await mkdir(extension, { recursive: true });
  await writeFile(path.join(extension, 'plugin.json'), JSON.stringify(kManifest));
  await writeFile(path.join(extension, 'index.html'), '<!doctype html><title>Viewer</title><input id="field" placeholder="inside the extension">');
  const artefacts = await artefactsFolder();

  let core;
  let chrome;
  try {
    core = await startHost(folders);
    chrome = await startBrowser(folders);
    const page = await chrome.context.newPage();
    await page.setViewportSize({ width: 800, height: 600 });
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(error.message));
    // What the page says of its event stream, for a failure's report.
    const streamNotes = [];
    page.on('console', (m) => {
      if (/event stream|missed events/.test(m.text())) streamNotes.push(`${m.type()}: ${m.text()}`);
    });
    const commands = recordCommands(page);
    const sent = (cmd) => commands.filter((c) => c.cmd === cmd);
    const input = page.getByTestId('search-input');
    const host = page.getByTestId('view-extension-host');

    await check('an installed view extension opens in the host at its own size', async () => {
      await page.goto(core.address, { waitUntil: 'load' });
      await input.waitFor({ state: 'visible' });
      await until(() => sent('backend_setup').length > 0, 'backend_setup was not sent');
      const installed = await invokeFrom(page, core.token, 'install_local_extension', { path: extension });
      expect(installed.ok, `install_local_extension: ${JSON.stringify(installed)}`);
      await input.pressSequentially('Panorama');
      // Enter opens the selected hit: wait until the answer to the whole text is shown.
      await page.getByTestId('search-results').locator('[aria-selected="true"]', { hasText: 'Panorama Viewer' }).waitFor();
      await input.press('Enter');
      await host.waitFor({ state: 'visible' }).catch((error) => {
        const opened = sent('open').map((c) => JSON.stringify(c.reply).slice(0, 200));
        throw new Error(`${error.message}\n     open: ${opened.join(' | ') || 'never sent'}\n     the page's event stream: ${streamNotes.join(' | ') || 'no notes'}`);
      });
      await page.frameLocator('[data-testid="view-extension-host"] iframe').locator('#field').waitFor();
      await until(() => sent('shell_window_set_size').some((c) => c.args.width === 400 && c.args.height === 300), 'the window was not sized to the extension');
      await page.screenshot({ path: path.join(artefacts, 'view-extension.png') });
    });

    // Escape typed in the extension's page never reaches the host page: the engine leaves
    // the host element's full screen on it (headless Chromium has no such key handling,
    // so the test leaves it as the engine would) and the host follows.
    const enter = () => page.getByRole('button', { name: 'Enter Full Screen' });
    const fullscreenOn = async () => {
      await enter().click();
      await page.getByRole('button', { name: 'Exit Full Screen' }).waitFor();
      await until(() => page.evaluate(() => document.fullscreenElement?.dataset.testid === 'view-extension-host'), 'the host did not go full screen');
    };
    const backToExtensionSize = async (sized) => {
      await enter().waitFor();
      expect(await page.evaluate(() => document.fullscreenElement === null), 'the host stayed full screen');
      await until(() => sent('shell_window_set_size').slice(sized).some((c) => c.args.width === 400 && c.args.height === 300), 'the extension size did not come back');
      expect(await host.isVisible(), 'leaving full screen closed the extension');
    };

    await check('full screen turns on from the button, and off when the engine leaves it', async () => {
      await fullscreenOn();
      await page.screenshot({ path: path.join(artefacts, 'view-extension-fullscreen.png') });
      const sized = sent('shell_window_set_size').length;
      await page.evaluate(() => document.exitFullscreen());
      await backToExtensionSize(sized);
    });

    await check('Escape on the host page leaves full screen before anything else takes it', async () => {
      await fullscreenOn();
      const sized = sent('shell_window_set_size').length;
      const hidden = sent('hide_vimo').length;
      // Full screen ends by giving the frame the focus: then give it back to the page.
      await until(() => page.evaluate(() => document.activeElement?.tagName === 'IFRAME'), 'the frame did not get the focus');
      await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
      await page.keyboard.press('Escape');
      await backToExtensionSize(sized);
      expect(sent('hide_vimo').length === hidden, `Escape hid the window: ${JSON.stringify(sent('hide_vimo'))}`);
    });

    await checkNoPageErrors(pageErrors);
  } finally {
    await stopAll({ chrome, core });
  }
}

await runChecks(main, Number(process.env.VIMO_SMOKE_TIMEOUT_MS || 300_000));
