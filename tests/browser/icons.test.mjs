#!/usr/bin/env node
// Browser test: application icons. A desktop entry whose icon lives in a private icon
// theme is found by the launcher and listed by the settings window; both show the
// theme's picture, loaded through the host's file address, and not the default glyph. A
// file the core never handed out is refused by the same address.
//
//   VIMO_HOST_BIN=build/dev/src/shell/vimo-host node tests/browser/icons.test.mjs
//
// Environment: as harness.mjs, plus VIMO_ICONS_TIMEOUT_MS (default 400000).

import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import zlib from 'node:zlib';

import { check, expect, makeFolders, recordCommands, runChecks, startBrowser, startHost, stopChild, until } from './harness.mjs';

// A 16x16 PNG picture of one colour.
function png(size, [r, g, b]) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(zlib.crc32(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 2, 0, 0, 0], 8);  // 8 bits, RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: size }, () => [r, g, b]).flat())]);
  const pixels = zlib.deflateSync(Buffer.concat(Array.from({ length: size }, () => row)));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}
const kPng = png(16, [220, 60, 40]);
const kAppName = 'Quillmark Notes';

// The application and its theme icon, in the host's private data home; the system data
// folders point at an empty folder so that only this application is found.
async function installFixture(root, dirs) {
  const system = path.join(root, 'system-data');
  await mkdir(system, { recursive: true });
  const apps = path.join(dirs.XDG_DATA_HOME, 'applications');
  const theme = path.join(dirs.XDG_DATA_HOME, 'icons', 'hicolor');
  const iconDir = path.join(theme, '48x48', 'apps');
  await mkdir(apps, { recursive: true });
  await mkdir(iconDir, { recursive: true });
  await writeFile(path.join(theme, 'index.theme'), '[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n');
  const icon = path.join(iconDir, 'quillmark-notes.png');
  await writeFile(icon, kPng);
  await writeFile(
    path.join(apps, 'quillmark-notes.desktop'),
    `[Desktop Entry]\nType=Application\nName=${kAppName}\nExec=/bin/true\nIcon=quillmark-notes\n`,
  );
  return { system, icon };
}

// Whether the row's icon is a picture that loaded (not the default glyph, not a broken
// image), and the address it came from.
async function iconState(row) {
  return row.evaluate((el) => {
    const img = el.querySelector('img[data-icon-kind="app"]');
    const kind = el.querySelector('[data-icon-kind]')?.getAttribute('data-icon-kind') ?? 'none';
    return { kind, loaded: Boolean(img && img.complete && img.naturalWidth > 0), src: img?.getAttribute('src') ?? '' };
  });
}

async function main() {
  const folders = await makeFolders('vimo-icons-');
  const { root, dirs } = folders;
  const { system, icon } = await installFixture(root, dirs);
  let core;
  let chrome;
  try {
    core = await startHost(folders, { XDG_DATA_DIRS: system, LANG: 'C.UTF-8', LC_ALL: '' });
    chrome = await startBrowser(folders);
    const page = await chrome.context.newPage();
    const commands = recordCommands(page);
    const input = page.getByTestId('search-input');
    await page.goto(core.address, { waitUntil: 'load' });
    await input.waitFor({ state: 'visible' });

    await check('an application hit shows its theme icon, not the default glyph', async () => {
      await input.pressSequentially('quillm');
      const row = page.getByRole('option').filter({ hasText: kAppName }).first();
      await row.waitFor({ state: 'visible' });
      await until(async () => (await iconState(row)).loaded || (await iconState(row)).kind === 'default', 'the icon neither loaded nor failed');
      const state = await iconState(row);
      const reply = commands.filter((c) => c.cmd === 'query_vimo_fusion').at(-1)?.reply;
      const doc = reply?.value?.hits?.find((h) => h.document?.title === kAppName)?.document;
      expect(doc?.icon === icon, `the hit names icon ${JSON.stringify(doc?.icon)}, expected ${icon}`);
      expect(state.loaded, `the row shows the ${state.kind} icon (src ${state.src})`);
    });

    await check('the host serves only files the core handed out', async () => {
      const address = (file) => `${core.origin}/__vimo/file?token=${encodeURIComponent(core.token)}&path=${encodeURIComponent(file)}`;
      const granted = await page.request.get(address(icon));
      expect(granted.status() === 200, `the granted icon answered ${granted.status()}`);
      expect((await granted.body()).equals(kPng), 'the granted icon came back changed');
      const other = await page.request.get(address(path.join(dirs.XDG_DATA_HOME, 'applications', 'quillmark-notes.desktop')));
      expect(other.status() === 404, `a file never handed out answered ${other.status()}`);
      const noToken = await page.request.get(`${core.origin}/__vimo/file?path=${encodeURIComponent(icon)}`);
      expect(noToken.status() === 403, `a request without the token answered ${noToken.status()}`);
    });

    await check('the settings window lists the application with its icon', async () => {
      const settings = await chrome.context.newPage();
      await settings.goto(`${core.origin}/ui/settings?vimo_token=${core.token}`, { waitUntil: 'load' });
      await settings.getByTestId('tab-extensions').click();
      const parent = settings.locator('[data-testid="extension-row"][data-extension-id="Applications"]');
      await parent.waitFor({ state: 'visible' });
      await parent.getByRole('button', { name: 'Expand' }).click();
      const row = settings.locator('[data-testid="extension-row"]').filter({ hasText: kAppName }).first();
      await row.waitFor({ state: 'visible' });
      await until(async () => (await iconState(row)).loaded || (await iconState(row)).kind === 'default', 'the icon neither loaded nor failed');
      const state = await iconState(row);
      expect(state.loaded, `the row shows the ${state.kind} icon (src ${state.src})`);
    });
  } finally {
    await stopChild(chrome?.proc);
    await stopChild(core?.host);
  }
}

await runChecks(main, Number(process.env.VIMO_ICONS_TIMEOUT_MS || 400_000));
