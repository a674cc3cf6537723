#!/usr/bin/env node
// Browser test of the settings window when the core keeps or refuses what the user
// changes: changes made while one is on its way end on the last one; a refused value is
// shown as a failure and the control goes back to the kept value; a failed server refresh
// stops its spinner and marks the server red; the AI overview's number fields keep their lower
// limits; and on a desktop without a file indexer, the file search settings say so once
// while searches are not marked partial for it.
//
//   VIMO_HOST_BIN=… VIMO_FAKE_SERVER_BIN=… node tests/browser/refusals.test.mjs
//
// The host runs on a desktop without the file indexer: XDG_DATA_DIRS names an empty folder,
// so the indexer's settings schema is not found.
//
// The core accepts every value these controls send on this machine (and the tests run as
// any user, so a read-only folder refuses nothing): the refusals are made by answering that
// one command in the page (interceptCommand), each named where it is used. Holding a
// call back in the page is how a slow core looks to the interface.
//
// Environment: as harness.mjs, plus VIMO_BROWSER_ARTEFACTS (default build/browser-artefacts).

import { mkdir } from 'node:fs/promises';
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
  stopChild,
  until,
  writeViewExtension,
} from './harness.mjs';

const kRefused = (error) => ({ ok: false, error });

async function main() {
  const folders = await makeFolders('vimo-refusals-');
  const noIndexer = path.join(folders.root, 'no-indexer');
  await mkdir(noIndexer, { recursive: true });
  const viewer = path.join(folders.root, 'viewer');
  await writeViewExtension(viewer, 'viewer', 'Panorama Viewer');
  const artefacts = await artefactsFolder();
  const shot = (page, name) => page.screenshot({ path: path.join(artefacts, `refusals-${name}.png`) });

  let fake;
  let core;
  let chrome;
  try {
    fake = await startFakeServer('server.json');
    await seedBuiltinServer(folders, fake);
    core = await startHost(folders, { XDG_DATA_DIRS: noIndexer, GSETTINGS_SCHEMA_DIR: '' });
    chrome = await startBrowser(folders);
    const pageErrors = [];
    const commands = [];
    const sent = (cmd) => commands.filter((c) => c.cmd === cmd);
    const open = async (name, route) => {
      const page = await chrome.context.newPage();
      await page.setViewportSize({ width: 1000, height: 700 });
      page.on('pageerror', (error) => pageErrors.push(`${name}: ${error.message}`));
      recordCommands(page, commands);
      await page.goto(`${core.origin}${route}?vimo_token=${core.token}`, { waitUntil: 'load' });
      return page;
    };
    const settings = await open('settings', '/ui/settings');
    const toast = settings.getByTestId('error-toast');
    // A toast may close by itself between the count and the click (it stays a few seconds):
    // a click that finds it gone is not a failure, and the count is taken again.
    const closeToasts = async () => {
      while ((await toast.count()) > 0) {
        await toast.first().getByRole('button', { name: 'Close' }).click({ timeout: 2_000 }).catch(() => {});
      }
    };
    const extensionPane = async (id, name) => {
      await settings.getByTestId('tab-extensions').click();
      await settings.locator(`[data-testid="extension-row"][data-extension-id="${id}"]`).getByText(name, { exact: true }).click();
      await settings.getByTestId('extension-detail-name').filter({ hasText: name }).waitFor();
    };
    const fileSearch = settings.getByTestId('file-search-pane');
    const typeChip = (type) => fileSearch.locator('span', { hasText: type }).filter({ has: settings.getByRole('button', { name: 'Remove' }) });

    await check('file search: on a desktop without the indexer the settings say so, and a search is not marked partial', async () => {
      await settings.getByTestId('general-settings').waitFor();
      await extensionPane('File Search', 'File Search');
      await settings.getByTestId('file-indexer-missing').waitFor();
      await shot(settings, 'file-search-no-indexer');
      const launcher = await open('main', '/ui');
      const before = sent('query_vimo_fusion').length;
      await launcher.getByTestId('search-input').pressSequentially('2*3');
      await launcher.getByTestId('calculator-result').first().waitFor();
      await until(() => sent('query_vimo_fusion').slice(before).some((c) => c.args?.queryStrings?.query === '2*3'), 'the search was not answered');
      const reply = sent('query_vimo_fusion').slice(before).findLast((c) => c.args?.queryStrings?.query === '2*3').reply;
      expect(reply.ok && (reply.value?.failed ?? []).length === 0, `the search is marked partial: ${JSON.stringify(reply.value?.failed)}`);
      expect((await launcher.getByTestId('search-failures').count()) === 0, 'the launcher shows the partial-results banner');
      await until(() => core.host.lines.some((l) => l.includes('no desktop file indexer is installed')), 'the core did not note the missing indexer');
      expect(!core.host.lines.some((l) => /searching files .* failed/.test(l)), 'the core logs the missing indexer as a failed search');
      await launcher.close();
    });

    await check('file search: without the indexer a change is kept quietly; a refused one is shown and the pane goes back', async () => {
      const field = fileSearch.getByPlaceholder('.*');
      await field.fill('.md');
      await field.press('Enter');
      const keptTypes = async () => (await invokeFrom(settings, core.token, 'get_file_system_config')).value?.file_types;
      await until(() => sent('set_file_system_config').length > 0, 'set_file_system_config was not answered');
      const reply = sent('set_file_system_config').at(-1).reply;
      expect(reply.ok, `the core refused the change for want of an indexer: ${JSON.stringify(reply)}`);
      expect(JSON.stringify(await keptTypes()) === '[".md"]', `the core keeps ${JSON.stringify(await keptTypes())}`);
      expect((await toast.count()) === 0, `a toast repeats what the pane says: ${await toast.allInnerTexts()}`);
      // A refusal of this one command, made in the page.
      await interceptCommand(settings, 'set_file_system_config', () => kRefused('cannot write the settings file'));
      await typeChip('.md').getByRole('button', { name: 'Remove' }).click();
      await toast.filter({ hasText: 'cannot write the settings file' }).waitFor();
      await typeChip('.md').waitFor();
      await shot(settings, 'file-search-refused');
      await settings.unroute('**/__vimo/invoke');
      await closeToasts();
    });

    await check('alias changes typed while one is on its way end on the last one', async () => {
      const installed = await invokeFrom(settings, core.token, 'install_local_extension', { path: viewer });
      expect(installed.ok, `install_local_extension: ${JSON.stringify(installed)}`);
      await settings.reload({ waitUntil: 'load' });
      await settings.getByTestId('tab-extensions').click();
      const field = settings.locator('[data-testid="extension-row"][data-extension-id="viewer"]').getByPlaceholder('Add alias');
      await field.waitFor();
      await until(async () => !(await field.isDisabled()), 'the alias field stays disabled');
      // The first change is held on its way to the core until the whole alias is typed.
      let release;
      const held = new Promise((resolve) => (release = resolve));
      await interceptCommand(settings, 'set_extension_alias', async (_, n) => {
        if (n === 0) await held;
        return undefined;
      });
      const calls = sent('set_extension_alias').length;
      await field.pressSequentially('note');
      await until(async () => (await field.inputValue()) === 'note', 'the field does not show the alias typed');
      release();
      const keptAlias = async () => (await invokeFrom(settings, core.token, 'list_extensions', { listEnabled: false })).value?.find((e) => e.id === 'viewer')?.alias;
      await until(() => sent('set_extension_alias').at(-1)?.args?.alias === 'note', 'the last alias was not the last answered');
      const aliases = sent('set_extension_alias').slice(calls).map((c) => c.args.alias);
      expect(aliases[0] === 'n', `the first call was ${JSON.stringify(aliases)}`);
      expect(aliases.at(-1) === 'note' && aliases.slice(0, -1).every((a) => a !== 'note'), `sent ${JSON.stringify(aliases)}`);
      await until(async () => (await keptAlias()) === 'note', `the core keeps the alias ${JSON.stringify(await keptAlias())} after ${JSON.stringify(aliases)}`, 10_000);
      expect((await field.inputValue()) === 'note', 'the field lost the last alias');
      await settings.unroute('**/__vimo/invoke');
    });

    // Each control's command is refused in the page; the control must come back to the
    // kept value with the reason shown.
    const switches = [
      {
        name: 'the launch-at-login switch',
        cmd: 'change_autostart',
        show: async () => settings.getByTestId('tab-general').click(),
        control: () => settings.getByTestId('autostart-switch'),
      },
      {
        name: 'an extension switch',
        cmd: 'disable_extension',
        show: async () => settings.getByTestId('tab-extensions').click(),
        control: () => settings.locator('[data-testid="extension-row"][data-extension-id="Calculator"]').getByTestId('extension-switch'),
      },
      {
        name: 'the Advanced tab\'s self-signed certificates switch',
        cmd: 'set_allow_self_signature',
        show: async () => settings.getByTestId('tab-advanced').click(),
        control: () => settings.getByTestId('self-signature-switch'),
      },
    ];
    for (const { name, cmd, show, control } of switches) {
      await check(`${name} goes back to the kept value when the core refuses, and says why`, async () => {
        await show();
        const toggle = control();
        await toggle.waitFor();
        await until(async () => !(await toggle.isDisabled()), `${name} stays disabled`);
        const kept = await toggle.getAttribute('aria-checked');
        const reason = `${cmd} refused here`;
        await interceptCommand(settings, cmd, () => kRefused(reason));
        const asked = sent(cmd).length;
        await toggle.click();
        await toast.filter({ hasText: reason }).waitFor();
        await until(() => sent(cmd).length > asked, `${cmd} was not sent`);
        await until(async () => (await toggle.getAttribute('aria-checked')) === kept, `${name} keeps the refused value`);
        await shot(settings, cmd);
        await settings.unroute('**/__vimo/invoke');
        await closeToasts();
      });
    }

    await check('the AI overview\'s number fields store nothing below their lower limits', async () => {
      await extensionPane('AIOverview', 'AI Overview');
      const stored = () => settings.evaluate(() => JSON.parse(localStorage.getItem('extensions-store') ?? '{}')?.state ?? {});
      const fields = [
        ['Minimum results', 'aiOverviewMinQuantity', 1],
        ['Minimum query length', 'aiOverviewCharLen', 1],
        ['Delay', 'aiOverviewDelay', 0],
      ];
      for (const [label, key, min] of fields) {
        const field = settings.getByRole('spinbutton', { name: new RegExp(label, 'i') });
        await field.fill('7');
        await until(async () => (await stored())[key] === 7, `${label}: 7 was not stored`);
        for (const text of ['0', '-3']) await field.fill(text);
        await field.blur();
        await until(async () => (await field.inputValue()) === String(min), `${label} shows ${await field.inputValue()} after -3, not ${min}`);
        expect((await stored())[key] === min, `${label} stored ${(await stored())[key]}, below ${min}`);
      }
      await shot(settings, 'ai-overview');
    });

    await check('a failed server refresh stops the spinner, names the command and marks the server red', async () => {
      await settings.getByTestId('tab-connect').click();
      await settings.getByTestId('server-details').waitFor();
      // The server is gone: the refresh fails for real.
      await stopChild(fake);
      const refresh = settings.getByTestId('server-refresh');
      const asked = sent('refresh_vimo_server_info').length;
      await refresh.click();
      await until(() => sent('refresh_vimo_server_info').length > asked, 'refresh_vimo_server_info was not answered');
      const reply = sent('refresh_vimo_server_info').at(-1).reply;
      expect(!reply.ok, `the refresh of a stopped server succeeded: ${JSON.stringify(reply)}`);
      await toast.filter({ hasText: 'refresh_vimo_server_info' }).waitFor();
      await until(async () => (await refresh.locator('.animate-spin').count()) === 0, 'the refresh button keeps spinning');
      const mark = settings.locator('[data-testid="server-entry"][aria-current="true"] [role="status"]');
      await until(async () => /bg-red-500/.test((await mark.getAttribute('class')) ?? ''), `the selected server is not marked red: ${await mark.getAttribute('class')}`);
      await shot(settings, 'server-refresh-failed');
    });

    await checkNoPageErrors(pageErrors);
  } finally {
    await stopAll({ chrome, core, children: [fake] });
  }
}

await runChecks(main, Number(process.env.VIMO_SMOKE_TIMEOUT_MS || 240_000));
