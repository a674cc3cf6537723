#!/usr/bin/env node
// Browser test of the settings window: the real core in `vimo-host` (the fake remote
// server behind it) serves the interface; headless Chromium shows the settings window
// and the main window side by side, as the desktop would, and we change settings as a
// user would: the global shortcut (the host records the key grabs), the theme and the
// language (the main window follows), a server added and signed in through the sign-in
// callback link, an extension switched off (its hits leave the launcher), the search
// delay. A screenshot of every tab is saved.
//
//   VIMO_HOST_BIN=… VIMO_FAKE_SERVER_BIN=… node tests/browser/settings.test.mjs
//
// Signing in stores the server's token with the Secret Service: run it on a session bus
// with a keyring (tests/secret/with_keyring.sh), as ctest does.
//
// Environment: as harness.mjs, plus VIMO_FAKE_SERVER_BIN (required) and
// VIMO_BROWSER_ARTEFACTS (folder for the screenshots; default build/browser-artefacts).

import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';

import {
  check,
  checkNoPageErrors,
  expect,
  makeFolders,
  recordCommands,
  repoRoot,
  runChecks,
  startBrowser,
  startChild,
  startHost,
  stopAll,
  until,
  waitForLine,
} from './harness.mjs';

async function main() {
  const fakeBin = process.env.VIMO_FAKE_SERVER_BIN;
  if (!fakeBin || !existsSync(fakeBin)) throw new Error(`VIMO_FAKE_SERVER_BIN is not set or missing: ${fakeBin}`);
  const folders = await makeFolders('vimo-settings-');
  const artefacts = path.resolve(process.env.VIMO_BROWSER_ARTEFACTS || path.join(repoRoot, 'build', 'browser-artefacts'));
  await mkdir(artefacts, { recursive: true });
  const shot = (page, name) => page.screenshot({ path: path.join(artefacts, `settings-${name}.png`) });

  const fake = startChild(path.resolve(fakeBin), ['--fixture', path.join(repoRoot, 'tests/browser/fixtures/server.json')], {});
  let core;
  let chrome;
  try {
    const [serverUrl] = await waitForLine(fake, fake.stdout, /^http:\/\/127\.0\.0\.1:\d+$/, 'fake server address');
    core = await startHost(folders, { no_proxy: '127.0.0.1,localhost', NO_PROXY: '127.0.0.1,localhost' });
    chrome = await startBrowser(folders);
    const { context } = chrome;
    const pageErrors = [];
    const open = async (route) => {
      const page = await context.newPage();
      await page.setViewportSize({ width: 1000, height: 700 });
      page.on('pageerror', (error) => pageErrors.push(`${route}: ${error.message}`));
      page.on('console', (m) => {
        if (m.type() === 'error') console.log(`     ${route} console: ${m.text()}`);
      });
      return page;
    };
    const commands = [];
    const main = await open('/ui');
    const settings = await open('/ui/settings');
    recordCommands(main, commands);
    recordCommands(settings, commands);
    const sent = (cmd) => commands.filter((c) => c.cmd === cmd);
    const hostSaid = (pattern) => core.host.lines.some((line) => pattern.test(line));
    const input = main.getByTestId('search-input');

    await check('the main window and the settings window load; the settings page sets the tray menu', async () => {
      await main.goto(core.address, { waitUntil: 'load' });
      await input.waitFor({ state: 'visible' });
      await settings.goto(`${core.origin}/ui/settings?vimo_token=${core.token}`, { waitUntil: 'load' });
      await settings.getByTestId('general-settings').waitFor();
      await until(() => hostSaid(/shell operation \[tray_set tooltip=Vimo icon=- menu=6\]/), 'the tray menu was not set');
      await shot(settings, 'general');
    });

    await check('a recorded shortcut is saved: the old grab goes, the new one comes', async () => {
      await settings.getByTestId('shortcut-edit').click();
      await until(() => hostSaid(/\[ungrab ctrl\+shift\+/i), 'recording did not release the shortcut');
      await settings.keyboard.down('Control');
      await settings.keyboard.down('Shift');
      await settings.keyboard.down('KeyK');
      await settings.keyboard.up('KeyK');
      await settings.keyboard.up('Shift');
      await settings.keyboard.up('Control');
      await settings.getByTestId('shortcut-save').click();
      await until(() => hostSaid(/\[grab ctrl\+shift\+(KeyK|k)\]/i), 'the new shortcut was not grabbed');
      await until(() => sent('change_shortcut').length > 0, 'change_shortcut was not seen');
      expect(sent('change_shortcut').at(-1)?.args.key === 'Control+Shift+K', `change_shortcut: ${JSON.stringify(sent('change_shortcut'))}`);
      const tray = core.host.lines.filter((l) => l.includes('tray_set')).length;
      expect(tray >= 2, 'the tray menu did not follow the new shortcut');
    });

    await check('the dark theme and Chinese reach the main window at once', async () => {
      await settings.getByTestId('theme-dark').click();
      await main.waitForFunction(() => document.documentElement.dataset.theme === 'dark', null);
      await settings.getByTestId('language-select').click();
      await settings.getByRole('option', { name: '简体中文' }).click();
      await until(async () => (await input.getAttribute('placeholder')) === '搜索任何内容 ...', 'the main window did not switch to Chinese');
      // A command is recorded once its reply is in, which may come after the page has changed.
      await until(() => sent('update_app_lang').at(-1)?.args.lang === 'zh', 'update_app_lang was not sent');
      await shot(settings, 'general-dark-zh');
      await settings.getByTestId('language-select').click();
      await settings.getByRole('option', { name: 'English' }).click();
      await settings.getByTestId('theme-light').click();
      await main.waitForFunction(() => document.documentElement.dataset.theme === 'light', null);
    });

    // A long delay holds the main window's search back; 0 lets it run at once.
    await check('the search delay set in the settings window holds for the main window at once', async () => {
      await settings.getByTestId('tab-advanced').click();
      const delayField = settings.getByTestId('search-delay');
      await delayField.fill('5000');
      const storedDelay = () => main.evaluate(() => JSON.parse(localStorage.getItem('connect-store') ?? '{}')?.state?.searchDelay);
      await until(async () => (await storedDelay()) === 5000, 'the main window did not take the 5 s delay');
      await input.fill('');
      const before = sent('query_vimo_fusion').length;
      await input.pressSequentially('4*4');
      // The search leaves 5 s after the last key at the earliest; its reply is recorded
      // later still. A slow machine only makes the gap longer.
      const typed = Date.now();
      await until(() => sent('query_vimo_fusion').length > before, 'the main window did not search after the delay');
      const waited = Date.now() - typed;
      expect(waited >= 4_500, `the main window searched ${waited} ms after the last key, before a 5 s delay had passed`);
      await delayField.fill('0');
      await delayField.blur();
      await input.fill('');
      const after = sent('query_vimo_fusion').length;
      await input.pressSequentially('5*5');
      await until(() => sent('query_vimo_fusion').length > after, 'the main window did not search with no delay').catch(async (error) => {
        const stored = await main.evaluate(() => localStorage.getItem('connect-store'));
        throw new Error(`${error.message}; stored: ${stored}; last: ${JSON.stringify(sent('query_vimo_fusion').slice(-2))}`);
      });
      await shot(settings, 'advanced');
    });

    await check('the extensions tab lists the extensions, and switching the calculator off takes its hits away', async () => {
      await settings.getByTestId('tab-extensions').click();
      await settings.getByTestId('extensions-settings').waitFor();
      const hint = settings.getByTestId('not-ready-hint');
      const rows = settings.locator('[data-testid="extension-row"]');
      await until(async () => (await rows.count()) > 0 || (await hint.count()) > 0, `nothing listed: ${JSON.stringify(sent('list_extensions').at(-1))}`);
      if ((await rows.count()) === 0) {
        expect((await hint.count()) > 0, 'no extension listed and no word why');
        console.log('     (the core does not list extensions yet: the tab says so)');
        await shot(settings, 'extensions');
        return;
      }
      const calculator = settings.locator('[data-testid="extension-row"][data-extension-id="Calculator"]');
      await calculator.click();
      await settings.getByTestId('extension-detail-name').waitFor();
      await shot(settings, 'extensions');
      const toggle = calculator.getByTestId('extension-switch');
      if (await toggle.isDisabled()) {
        expect((await hint.count()) > 0 || (await calculator.locator('[title]').count()) > 0, 'the switch is off without a word why');
        console.log('     (the core cannot switch extensions yet: the switch says so)');
        return;
      }
      await toggle.click();
      await until(() => sent('disable_extension').length > 0, 'disable_extension was not sent');
      await input.fill('');
      const searches = sent('query_vimo_fusion').length;
      await input.pressSequentially('6*7');
      // The core's answer for the whole text, then the page showing it (its hits, or none).
      const replied = () => sent('query_vimo_fusion').slice(searches).findLast((c) => c.args?.queryStrings?.query === '6*7');
      await until(() => replied() !== undefined, 'the search for "6*7" was not answered');
      const hits = replied().reply.value?.hits ?? [];
      expect(hits.every((h) => h?.document?.category !== 'Calculator'), 'the core still sends calculator hits');
      expect((await main.getByTestId('calculator-result').count()) === 0, 'the calculator still answers');
      await toggle.click();
      await until(() => sent('enable_extension').length > 0, 'enable_extension was not sent');
    });

    await check('a server is added, signed in through the callback link, and shows its data sources', async () => {
      await settings.getByTestId('tab-connect').click();
      await settings.getByTestId('add-server').click();
      await settings.getByTestId('server-address').fill(serverUrl);
      await settings.getByTestId('connect-server').click();
      await settings.getByTestId('server-name').filter({ hasText: 'Fake Vimo Server' }).waitFor();
      await settings.getByTestId('login').click();
      await until(() => sent('shell_open_url').length > 0, 'the sign-in page was not opened');
      const page = new URL(sent('shell_open_url').at(-1).args.url);
      const requestId = page.searchParams.get('request_id');
      expect(page.searchParams.get('provider') === 'fake-server' && page.searchParams.get('product') === 'vimo' && requestId, `sign-in page ${page}`);
      // The browser's answer comes back as a vimo: link; pasted, it signs in the same way.
      const link = `vimo://oauth_callback?request_id=${requestId}&code=code-1`;
      await settings.evaluate((text) => {
        const data = new DataTransfer();
        data.setData('text', text);
        window.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data }));
      }, link);
      await until(() => sent('handle_sso_callback').length > 0, 'handle_sso_callback was not sent');
      const reply = sent('handle_sso_callback').at(-1).reply;
      expect(reply.ok, `handle_sso_callback failed: ${JSON.stringify(reply.error)}`);
      await settings.getByTestId('profile-name').filter({ hasText: 'Test User' }).waitFor();
      await settings.getByTestId('data-source').filter({ hasText: 'Team notes' }).waitFor();
      await shot(settings, 'connect');
    });

    await check('the about tab shows the version', async () => {
      await settings.getByTestId('tab-about').click();
      await settings.getByTestId('about-settings').getByText('0.10.0-2619').waitFor();
      await shot(settings, 'about');
    });

    await checkNoPageErrors(pageErrors);
  } finally {
    await stopAll({ chrome, core, children: [fake] });
  }
}

await runChecks(main, Number(process.env.VIMO_SMOKE_TIMEOUT_MS || 400_000));
