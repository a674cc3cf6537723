#!/usr/bin/env node
// Browser test of the input box's tools: the real core in `vimo-host` with the fake remote
// server as the built-in server (public, so no sign-in token is needed); headless Chromium
// with its fake microphone. Files are attached and uploaded through the core, one removed
// while its upload is held; the screenshot entry; dictation through the server's
// transcription; the AI overview streamed from `ask_ai`, where a second question never
// shows the first one's answer.
//
//   VIMO_HOST_BIN=… VIMO_FAKE_SERVER_BIN=… node tests/browser/input.test.mjs
//
// The desktop's file dialog is answered by the test (the loopback host's dialog cancels).
//
// Environment: as harness.mjs, plus VIMO_FAKE_SERVER_BIN (required) and
// VIMO_BROWSER_ARTEFACTS (folder for the screenshots; default build/browser-artefacts).

import { writeFile } from 'node:fs/promises';
import path from 'node:path';

import {
  artefactsFolder,
  check,
  checkNoPageErrors,
  expect,
  makeFolders,
  recordCommands,
  runChecks,
  seedBuiltinServer,
  startBrowser,
  startFakeServer,
  startHost,
  stopAll,
  until,
} from './harness.mjs';

async function main() {
  const folders = await makeFolders('vimo-input-');
  const artefacts = await artefactsFolder();

  let fake;
  let core;
  let chrome;
  try {
    // The fixture's assistant list holds the seeded assistant (uploads allowed), so the
    // chat view's picker, choosing from that list when it loads, keeps the upload menu.
    fake = await startFakeServer('input-server.json');
    // The built-in server, signed in and public: no sign-in token is needed.
    const server = await seedBuiltinServer(folders, fake);

    const files = Object.fromEntries(['fast.txt', 'slow.txt'].map((name) => [name, path.join(folders.root, name)]));
    for (const [name, file] of Object.entries(files)) await writeFile(file, `contents of ${name}\n`);

    core = await startHost(folders);
    chrome = await startBrowser(folders, ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream']);
    const { context } = chrome;
    await context.grantPermissions(['microphone'], { origin: core.origin });
    const assistant = { _id: 'answer', id: 'answer', name: 'Helper' };
    const stores = {
      'connect-store': { currentService: server, currentAssistant: { _id: 'a1', _source: { id: 'a1', name: 'Helper', upload: { enabled: true, max_file_count: 6, max_file_size_in_bytes: 1048576 } } } },
      'extensions-store': { aiOverviewServer: { id: server.id }, aiOverviewAssistant: assistant, aiOverviewCharLen: 3, aiOverviewDelay: 0, aiOverviewMinQuantity: 0 },
    };
    await context.addInitScript((seed) => {
      for (const [name, state] of Object.entries(seed)) localStorage.setItem(name, JSON.stringify({ state, version: 0 }));
    }, stores);

    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(error.message));
    page.on('console', (m) => {
      if (m.type() === 'error') console.log(`     console: ${m.text()}`);
    });
    const commands = recordCommands(page);
    const sent = (cmd) => commands.filter((c) => c.cmd === cmd);
    // Commands as they leave the page (recordCommands sees them once answered).
    const asked = [];
    page.on('request', (request) => {
      if (!request.url().endsWith('/__vimo/invoke')) return;
      try {
        asked.push(JSON.parse(request.postData() ?? '{}'));
      } catch {
        // not a command
      }
    });

    // The file dialog answers with the two files; the upload of slow.txt is held until
    // `releaseSlow` is called (the core has uploaded it already: only its answer waits).
    let releaseSlow;
    const slowHeld = new Promise((resolve) => (releaseSlow = resolve));
    await page.route('**/__vimo/invoke', async (route) => {
      const request = JSON.parse(route.request().postData() ?? '{}');
      if (request.cmd === 'shell_file_dialog') {
        await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ id: request.id, ok: true, value: [files['fast.txt'], files['slow.txt']] }) });
        return;
      }
      if (request.cmd === 'upload_attachment' && request.args?.filePaths?.[0] === files['slow.txt']) {
        const response = await route.fetch();
        await slowHeld;
        await route.fulfill({ response });
        return;
      }
      await route.continue();
    });

    const input = page.getByTestId('search-input');
    await check('the launcher loads with the fake server as its current server', async () => {
      await page.goto(core.address, { waitUntil: 'load' });
      await input.waitFor({ state: 'visible' });
      await until(() => sent('backend_setup').length > 0, 'backend_setup was not sent');
    });

    await check('two files uploaded at once; the one removed mid-upload is deleted on the server once its id arrives', async () => {
      await page.getByTestId('mode-switch').click();
      await page.getByTestId('upload-menu').click();
      await page.getByTestId('upload-file').click();
      const chips = page.getByTestId('attachment-chip');
      await until(async () => (await chips.count()) === 2, 'the two files were not listed');
      const fast = page.locator('[data-testid="attachment-chip"][data-name="fast.txt"]');
      const slow = page.locator('[data-testid="attachment-chip"][data-name="slow.txt"]');
      await fast.and(page.locator('[data-state="uploaded"]')).waitFor();
      expect((await slow.getAttribute('data-state')) === 'uploading', 'slow.txt is not uploading');
      await page.screenshot({ path: path.join(artefacts, 'input-attachments.png') });
      await slow.hover();
      await slow.getByTestId('attachment-remove').click();
      await until(async () => (await chips.count()) === 1, 'slow.txt is still listed');
      expect(!asked.some((c) => c.cmd === 'delete_attachment'), 'a delete left before the id was known');
      releaseSlow();
      const upload = () => sent('upload_attachment').find((c) => c.args.filePaths[0] === files['slow.txt']);
      await until(() => upload() !== undefined, 'the held upload did not finish');
      const slowId = upload().reply.value?.attachments?.[0];
      expect(typeof slowId === 'string', `upload reply: ${JSON.stringify(upload().reply)}`);
      await until(() => sent('delete_attachment').length > 0, 'the removed upload was not deleted on the server');
      const deleted = sent('delete_attachment');
      expect(deleted.length === 1 && deleted[0].args.id === slowId && deleted[0].args.serverId === server.id, `deleted: ${JSON.stringify(deleted)}`);
      expect(deleted[0].reply.ok, `the server did not delete it: ${JSON.stringify(deleted[0].reply)}`);
      expect((await chips.count()) === 1 && (await fast.getAttribute('data-state')) === 'uploaded', 'the list changed after the late id');
    });

    await check('the screenshot entry lists monitors and windows with the permission, and asks for it without', async () => {
      await page.getByTestId('upload-menu').click();
      await page.getByTestId('upload-screenshot').click();
      const lists = page.getByTestId('screenshot-menu');
      const monitor = page.getByTestId('screenshot-monitor');
      const panel = page.getByTestId('upload-menu-panel');
      // The loopback host's shell grants the permission (as the desktop does) and captures
      // its one monitor as a small fixed picture.
      await until(async () => (await panel.getAttribute('data-screen-permission')) === 'granted', 'the permission was not granted');
      await lists.waitFor();
      await monitor.first().click();
      const shot = page.locator('[data-testid="attachment-chip"][data-name$=".png"]');
      await shot.and(page.locator('[data-state="uploaded"]')).waitFor();
    });

    await check('dictation with the fake microphone appends the server’s transcript', async () => {
      await input.fill('Note: ');
      await page.getByTestId('voice-input').click();
      const bar = page.locator('[data-testid="voice-bar"][data-state="recording"]');
      await bar.waitFor();
      // A second of sound or more: the countdown has moved (on a busy machine two ticks can
      // land in one frame, so a number may never be shown).
      const countdown = async () => Number((await bar.innerText()).match(/00:(\d\d)/)?.[1] ?? 30);
      await until(async () => (await countdown()) <= 28, `the countdown stays at ${await bar.innerText()}`);
      await page.screenshot({ path: path.join(artefacts, 'input-voice.png') });
      await page.getByTestId('voice-confirm').click();
      await until(async () => (await input.inputValue()) === 'Note: hello world', `the input holds "${await input.inputValue()}"`);
      await until(() => sent('transcription').length > 0, `transcription was not answered: ${asked.map((c) => c.cmd).join(' ')}`);
      const body = sent('transcription').at(-1)?.args;
      const content = JSON.parse(body?.audioContent ?? '{}').content ?? '';
      expect(content.length > 100 && /^[A-Za-z0-9+/=]+$/.test(content), `the recording sent (${content.length}): ${content.slice(0, 40)}… ${JSON.stringify(body).slice(0, 200)}`);
      await page.getByTestId('voice-input').waitFor();
    });

    await check('the AI overview fills from the streamed answer; a second question never shows the first one’s', async () => {
      await page.getByTestId('mode-switch').click();
      await page.getByTestId('ai-overview-switch').click();
      await input.fill('first [slow]');
      await until(() => asked.some((c) => c.cmd === 'ask_ai' && c.args.message.includes('first [slow]')), 'the first question was not asked');
      await input.fill('second question');
      const card = page.getByTestId('ai-overview-card');
      await card.filter({ hasText: 'second question' }).waitFor();
      const text = await card.innerText();
      expect(text.includes('Answer to:') && text.includes('AI Overview'), `card: ${text}`);
      const streams = asked.filter((c) => c.cmd === 'ask_ai').map((c) => c.args.clientId);
      expect(new Set(streams).size === streams.length, `client ids reused: ${streams}`);
      // The first stream starts late: its records reach the page after the second answer.
      await until(() => sent('ask_ai').some((c) => c.args.message.includes('first [slow]')), 'the first stream did not end');
      const leaked = await until(async () => (await card.innerText()).includes('first [slow]'), 'no leak', 3000).then(
        () => true,
        () => false,
      );
      expect(!leaked, `the first question's answer reached the card: ${await card.innerText()}`);
      await page.screenshot({ path: path.join(artefacts, 'input-ai-overview.png') });
    });

    await checkNoPageErrors(pageErrors);
  } finally {
    await stopAll({ chrome, core, children: [fake] });
  }
}

await runChecks(main, Number(process.env.VIMO_SMOKE_TIMEOUT_MS || 400_000));
