#!/usr/bin/env node
// Browser test of what the launcher must not do on its own: a store link shows the
// extension's store page and installs only when the user presses Install; uninstalling
// from the store's action menu (Ctrl+X) and from the settings tab asks first; a link no
// window acts on is reported once, by the main window. The real core in `vimo-host`
// serves the pages; the fake server is the built-in server with its extension store.
//
//   VIMO_HOST_BIN=… VIMO_FAKE_SERVER_BIN=… node tests/browser/guards.test.mjs
//
// The loopback host has no desktop to hand links over: each page's start links
// (`shell_deep_link_start_links`) are answered in the page, the way the shell answers
// them for a program started with a link, at once: the window's root handles the link
// before the launcher, loaded after it, is there, and the store page must show all the same.
//
// Environment: as harness.mjs, plus VIMO_BROWSER_ARTEFACTS (default build/browser-artefacts).

import path from 'node:path';

import {
  artefactsFolder,
  check,
  checkNoPageErrors,
  expect,
  interceptCommand,
  invokeFrom,
  makeFolders,
  recordCommands,
  runChecks,
  seedBuiltinServer,
  startBrowser,
  startFakeServer,
  startHost,
  stopAll,
  until,
  writeViewExtension,
} from './harness.mjs';

async function main() {
  const folders = await makeFolders('vimo-guards-');
  // "jotter" is the store's record of a local extension: the store marks it installed.
  const jotter = path.join(folders.root, 'jotter');
  const viewer = path.join(folders.root, 'viewer');
  await writeViewExtension(jotter, 'jotter', 'Jotter');
  await writeViewExtension(viewer, 'viewer', 'Panorama Viewer');
  const artefacts = await artefactsFolder();
  // A page in the background may draw no frame for a screenshot on a busy machine: the
  // page shot is brought to the front first.
  const shot = async (page, name) => {
    await page.bringToFront();
    await page.screenshot({ path: path.join(artefacts, `guards-${name}.png`) });
  };

  let fake;
  let core;
  let chrome;
  try {
    fake = await startFakeServer('store-server.json');
    await seedBuiltinServer(folders, fake);
    core = await startHost(folders);
    chrome = await startBrowser(folders);
    const pageErrors = [];
    const commands = [];
    const sent = (cmd) => commands.filter((c) => c.cmd === cmd);
    // A page whose start link is `links.current`. `stillClock`: the page's Date.now stands
    // still, so its toasts stay until closed (they close by themselves after seconds, which a
    // busy machine may take between two looks). Only this page's: the browser's clock
    // control would hold every page of the context.
    const open = async (name, route, { stillClock = false } = {}) => {
      const page = await chrome.context.newPage();
      if (stillClock) {
        await page.addInitScript(() => {
          const now = Date.now();
          Date.now = () => now;
        });
      }
      await page.setViewportSize({ width: 1000, height: 700 });
      page.on('pageerror', (error) => pageErrors.push(`${name}: ${error.message}`));
      const warnings = [];
      page.on('console', (m) => {
        if (m.type() === 'warning') warnings.push(m.text());
      });
      recordCommands(page, commands);
      const links = { current: [] };
      await interceptCommand(page, 'shell_deep_link_start_links', async () => ({ ok: true, value: links.current }));
      const load = async (link) => {
        links.current = link ? [link] : [];
        await page.goto(`${core.origin}${route}?vimo_token=${core.token}`, { waitUntil: 'load' });
      };
      return { page, links, warnings, load };
    };
    const main = await open('main', '/ui');
    const settings = await open('settings', '/ui/settings');
    const toast = (page) => page.getByTestId('error-toast');
    // The toasts a window keeps, oldest first, each closed once read (a window shows its
    // oldest, with a count of those waiting behind it).
    const takeToasts = async (page) => {
      const shown = () =>
        page.evaluate(() => {
          const box = document.querySelector('[data-testid="error-toast"]');
          if (!box) return null;
          const badge = box.querySelector('[data-testid="error-toast-badge"]');
          return { text: box.textContent ?? '', waiting: badge ? Number(badge.textContent?.replace('+', '')) : 0 };
        });
      const texts = [];
      for (let now = await shown(); now !== null && texts.length < 50; ) {
        texts.push(now.text);
        await toast(page).getByRole('button', { name: 'Close' }).click();
        const before = now;
        await until(async () => {
          now = await shown();
          return now === null || now.waiting !== before.waiting || now.text !== before.text;
        }, 'closing a toast showed no other');
      }
      return texts;
    };

    await check('a link no window acts on is toasted by the main window only', async () => {
      const link = 'vimo://elsewhere/x';
      const launcher = await open('main', '/ui', { stillClock: true });
      await settings.load(link);
      await launcher.load(link);
      await toast(launcher.page).filter({ hasText: `Unknown deep link: ${link}` }).waitFor();
      await launcher.page.getByTestId('search-input').waitFor();
      await shot(launcher.page, 'unknown-link');
      // The settings window has handled the same link once it notes it in its console.
      await until(() => settings.warnings.some((w) => w.includes(`Unknown deep link: ${link}`)), 'the settings window did not handle the link');
      expect((await toast(settings.page).count()) === 0, `the settings window toasts too: ${await toast(settings.page).allInnerTexts()}`);
      // Only this link's toasts count: under load another command may fail and toast.
      const toasts = await takeToasts(launcher.page);
      const linkToasts = toasts.filter((t) => t.includes(`Unknown deep link: ${link}`)).length;
      expect(linkToasts === 1, `the main window toasts the link ${linkToasts} times: ${JSON.stringify(toasts)}`);
      await launcher.page.close();
    });

    await check('a store link shows the extension and installs only when Install is pressed', async () => {
      const details = sent('extension_detail').length;
      await main.load('vimo://install_extension_from_store?id=weather');
      const detail = main.page.getByTestId('extension-detail');
      await detail.getByText('Weather Now').waitFor();
      await until(() => sent('extension_detail').length > details, 'extension_detail was not answered');
      const install = main.page.getByTestId('extension-install');
      await install.waitFor();
      await shot(main.page, 'store-link');
      expect(sent('install_extension_from_store').length === 0, 'the link installed the extension by itself');
      await install.click();
      await until(() => sent('install_extension_from_store').length > 0, 'Install sent nothing');
      expect(
        JSON.stringify(sent('install_extension_from_store').map((c) => c.args)) === '[{"id":"weather"}]',
        `installed: ${JSON.stringify(sent('install_extension_from_store').map((c) => c.args))}`,
      );
    });

    await check('Ctrl+X in the store\'s action menu asks first; Cancel keeps the extension, Delete removes it', async () => {
      await settings.load();
      for (const folder of [jotter, viewer]) {
        const installed = await invokeFrom(settings.page, core.token, 'install_local_extension', { path: folder });
        expect(installed.ok, `install_local_extension: ${JSON.stringify(installed)}`);
      }
      await main.load('vimo://install_extension_from_store?id=jotter');
      const { page } = main;
      await page.getByTestId('extension-detail').getByText('Jotter').waitFor();
      await page.getByTestId('extension-uninstall').waitFor();
      const ask = async () => {
        await page.keyboard.press('Control+k');
        await page.locator('#action-menu').waitFor();
        await page.keyboard.press('Control+x');
        await page.getByTestId('confirm-uninstall').filter({ hasText: 'Jotter' }).waitFor();
      };
      await ask();
      await shot(page, 'store-uninstall-asks');
      expect(sent('uninstall_extension').length === 0, 'Ctrl+X uninstalled before the user confirmed');
      await page.getByTestId('confirm-uninstall').getByRole('button', { name: /^Cancel/ }).click();
      await page.getByTestId('confirm-uninstall').waitFor({ state: 'detached' });
      expect(sent('uninstall_extension').length === 0, 'Cancel uninstalled the extension');
      await ask();
      await page.getByTestId('confirm-delete').click();
      await until(() => sent('uninstall_extension').length > 0, 'Delete sent nothing');
      const call = sent('uninstall_extension')[0];
      expect(call.args.extensionId === 'jotter' && call.args.developer === '__local__' && call.reply.ok, `uninstall: ${JSON.stringify(call)}`);
    });

    await check('the settings tab uninstalls only once the user confirms', async () => {
      const { page } = settings;
      await settings.load();
      await page.getByTestId('tab-extensions').click();
      const row = page.locator('[data-testid="extension-row"][data-extension-id="viewer"]');
      await row.getByText('Panorama Viewer').click();
      await page.getByTestId('extension-detail-name').filter({ hasText: 'Panorama Viewer' }).waitFor();
      const ask = async () => {
        await page.getByRole('button', { name: 'More' }).click();
        const item = page.getByRole('button', { name: 'Uninstall' });
        await item.click();
        await page.getByTestId('confirm-uninstall').filter({ hasText: 'Panorama Viewer' }).waitFor();
      };
      const before = sent('uninstall_extension').length;
      await ask();
      await shot(page, 'settings-uninstall-asks');
      expect(sent('uninstall_extension').length === before, 'the settings tab uninstalled before the user confirmed');
      await page.getByTestId('confirm-uninstall').getByRole('button', { name: /^Cancel/ }).click();
      await page.getByTestId('confirm-uninstall').waitFor({ state: 'detached' });
      expect(sent('uninstall_extension').length === before && (await row.count()) === 1, 'Cancel uninstalled the extension');
      await ask();
      await page.getByTestId('confirm-delete').click();
      await until(() => sent('uninstall_extension').length > before, 'Delete sent nothing');
      const call = sent('uninstall_extension').at(-1);
      expect(call.args.extensionId === 'viewer' && call.reply.ok, `uninstall: ${JSON.stringify(call)}`);
      await row.waitFor({ state: 'detached' });
    });

    await checkNoPageErrors(pageErrors);
  } finally {
    await stopAll({ chrome, core, children: [fake] });
  }
}

await runChecks(main, Number(process.env.VIMO_SMOKE_TIMEOUT_MS || 240_000));
