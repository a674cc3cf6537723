#!/usr/bin/env node
// Browser test: the real core in the `vimo-host` binary serves the embedded interface
// and the loopback command bridge; headless Chromium (Debian's, driven by
// playwright-core over CDP) loads the launcher, and we type, move, open, copy, hide,
// and switch theme and language as a user would.
//
//   VIMO_HOST_BIN=build/dev/src/shell/vimo-host node tests/browser/smoke.test.mjs
//
// With --bench it measures instead (no checks): the time from a keystroke to the
// painted result with the search delay at 0 (VIMO_BENCH_KEYSTROKES, default 300).
//
// Environment: as harness.mjs, plus VIMO_SMOKE_TIMEOUT_MS (default 400000) and
// VIMO_BROWSER_ARTEFACTS (folder for the light and dark screenshots; default
// build/browser-artefacts). Exit code 0 when every check passed, 1 otherwise.

import { mkdir } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import {
  check,
  expect,
  kWaitMs,
  makeFolders,
  recordCommands,
  repoRoot,
  results,
  runChecks,
  startBrowser,
  startHost,
  stopChild,
  until,
} from './harness.mjs';

// A raw HTTP request, so Host and Origin can be set as a hostile page would.
function request(port, { method = 'POST', pathname = '/__vimo/invoke', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port, method, path: pathname, headers, timeout: kWaitMs },
      (res) => {
        const chunks = [];
        // An event stream that was (wrongly) accepted never ends: take the status only.
        if (res.headers['content-type']?.startsWith('text/event-stream')) {
          res.destroy();
          resolve({ status: res.statusCode, body: '' });
          return;
        }
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString('utf8') }));
      },
    );
    req.on('timeout', () => req.destroy(new Error('request timed out')));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

async function main() {
  const folders = await makeFolders('vimo-smoke-');
  const { dirs } = folders;
  let core;
  let chrome;
  try {
    core = await startHost(folders);
    const { address, port, token, origin } = core;
    chrome = await startBrowser(folders);
    const { context } = chrome;
    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(error.message));
    page.on('console', (message) => {
      if (message.type() === 'error') console.log(`     page console: ${message.text()}`);
    });

    if (process.argv.includes('--bench')) {
      await benchKeystrokes(page, address, input_count());
      return;
    }

    const commands = recordCommands(page);
    const sent = (cmd) => commands.filter((c) => c.cmd === cmd);
    const artefacts = path.resolve(process.env.VIMO_BROWSER_ARTEFACTS || path.join(repoRoot, 'build', 'browser-artefacts'));
    await mkdir(artefacts, { recursive: true });
    const input = page.getByTestId('search-input');

    await check('the launcher loads with its search box focused and the start page', async () => {
      const response = await page.goto(address, { waitUntil: 'load' });
      expect(response?.ok(), `GET ${address} answered ${response?.status()}`);
      await input.waitFor({ state: 'visible' });
      await page.getByTestId('start-page').waitFor({ state: 'visible' });
      expect(await input.evaluate((el) => el === document.activeElement), 'the search box does not have the focus');
      // A command is recorded once its reply is in, which may come after the page shows.
      await until(() => sent('backend_setup').length > 0, 'backend_setup was not sent');
      expect(sent('backend_setup').length === 1, `backend_setup sent ${sent('backend_setup').length} times`);
    });

    await check('typing 2*(3+4) shows the calculator card with 14, grouped, with icons', async () => {
      await input.pressSequentially('2*(3+4)');
      const result = page.getByTestId('calculator-result');
      await result.first().waitFor({ state: 'visible' });
      const text = (await result.first().innerText()).trim();
      expect(text === '14', `the calculator shows "${text}", expected 14`);
      const groups = await page.getByTestId('search-group').evaluateAll((els) => els.map((e) => e.getAttribute('data-group')));
      expect(groups.length >= 1 && groups.includes(groups[0]), `groups: ${JSON.stringify(groups)}`);
      const rows = page.getByRole('option');
      const withoutIcon = await rows.evaluateAll((els) =>
        els.filter((e) => !e.querySelector('[data-testid="calculator-card"]') && !e.querySelector('[data-icon-kind]')).length,
      );
      expect(withoutIcon === 0, `${withoutIcon} rows without an icon`);
      const last = sent('query_vimo_fusion').at(-1);
      expect(last?.args?.queryStrings?.query === '2*(3+4)', `last search: ${JSON.stringify(last?.args)}`);
    });

    await check('the selection settles on the first hit and follows the arrow keys', async () => {
      const selected = page.locator('[role="option"][aria-selected="true"]');
      await selected.first().waitFor({ state: 'visible' });
      const count = await page.getByRole('option').count();
      const first = await selected.getAttribute('id');
      expect(first === 'search-item-0', `settled on ${first}`);
      await page.keyboard.press('ArrowDown');
      const want = count > 1 ? 'search-item-1' : 'search-item-0';
      await until(async () => (await selected.getAttribute('id')) === want, `ArrowDown did not go to ${want} of ${count}`);
      await page.keyboard.press('ArrowUp');
      await until(async () => (await selected.getAttribute('id')) === 'search-item-0', 'ArrowUp did not come back');
    });

    await check('a double click on the calculator card copies 14 and says so', async () => {
      await context.grantPermissions?.(['clipboard-read', 'clipboard-write'], { origin }).catch(() => {});
      await page.getByTestId('calculator-card').first().dblclick();
      await page.getByRole('alert').filter({ hasText: 'Copy Success' }).waitFor({ state: 'visible' });
      const copied = await page.evaluate(() => navigator.clipboard.readText().catch(() => null));
      expect(copied === null || copied === '14', `the clipboard holds "${copied}"`);
      expect(await input.evaluate((el) => el === document.activeElement), 'the click took the focus from the search box');
    });

    await check('Enter on a hit with an action sends open, and a failure is a toast, not a crash', async () => {
      // The calculator copies on Enter; an application (when the core lists any) opens.
      const before = sent('open').length;
      await input.fill('');
      await input.pressSequentially('term');
      // The core's reply for the whole text says whether an application was found; the
      // page has it on screen once that hit's title is listed.
      const replied = () => sent('query_vimo_fusion').findLast((c) => c.args?.queryStrings?.query === 'term');
      await until(() => replied() !== undefined, 'the search for "term" was not answered');
      const { reply } = replied();
      const hits = reply.ok && Array.isArray(reply.value?.hits) ? reply.value.hits : [];
      const titles = hits.map((h) => h?.document).filter((d) => d && d.category !== 'Calculator').map((d) => String(d.title ?? ''));
      const hasApp = titles.length > 0;
      if (hasApp) {
        await page.getByRole('option').filter({ hasText: titles[0] }).first().waitFor({ state: 'visible' });
        await page.locator('[role="option"][aria-selected="true"]').first().waitFor({ state: 'visible' });
      }
      await page.keyboard.press('Enter');
      if (!hasApp) return;
      await until(() => sent('open').length > before, 'open was not sent');
      const call = sent('open').at(-1);
      expect(call && call.args.extraArgs === null && call.args.onOpened, `open was not sent: ${JSON.stringify(call)}`);
      if (!call.reply.ok) await page.getByRole('alert').filter({ hasText: 'open: ' }).waitFor();
    });

    await check('Tab on the store hit shows the extension store (or the core\'s "not available"), Backspace comes back', async () => {
      await input.fill('');
      await input.pressSequentially('extension store');
      await page.locator('[role="option"][aria-selected="true"]', { hasText: 'Extension Store' }).first().waitFor();
      await page.keyboard.press('Tab');
      await page.locator('[data-testid="extension-store"], [data-testid="extension-store-empty"]').first().waitFor();
      expect((await page.getByTestId('back-chip').textContent())?.includes('Extensions Store'), 'the back chip does not name the store');
      await until(() => sent('search_extension').length > 0, 'search_extension was not sent');
      const call = sent('search_extension').at(-1);
      expect(JSON.stringify(call.args.queryParams) === '["filter=platforms:linux"]', `search_extension sent ${JSON.stringify(call.args)}`);
      if (!call.reply.ok) await page.getByTestId('extension-store-unavailable').waitFor();
      await input.focus();
      await page.keyboard.press('Backspace');
      await page.getByTestId('start-page').waitFor();
    });

    await check('Escape in the action menu closes it and gives the search box its focus back: typed keys land there', async () => {
      await input.focus();
      await input.fill('');
      await input.pressSequentially('2*(3+4)');
      await page.locator('[role="option"][aria-selected="true"]').first().waitFor({ state: 'visible' });
      await page.keyboard.press('Control+k');
      const menu = page.locator('#action-menu');
      await menu.waitFor({ state: 'visible' });
      await until(() => page.evaluate(() => document.activeElement?.closest('#action-menu') !== null), 'the action menu did not take the focus');
      const hidden = sent('hide_vimo').length;
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
      expect(await input.evaluate((el) => el === document.activeElement), 'closing the menu left the search box without the focus');
      await page.keyboard.type('5');
      await until(async () => (await input.inputValue()) === '2*(3+4)5', `typed text went elsewhere: the box holds "${await input.inputValue()}"`);
      expect(sent('hide_vimo').length === hidden, 'Escape in the menu hid the window');
      await input.fill('');
      await page.getByTestId('start-page').waitFor();
    });

    await check('Escape leaves the search box, a second Escape hides the window', async () => {
      await input.focus();
      await page.keyboard.press('Escape');
      expect(await input.evaluate((el) => el !== document.activeElement), 'the first Escape kept the focus');
      const before = sent('hide_vimo').length;
      await page.keyboard.press('Escape');
      await until(() => sent('hide_vimo').length === before + 1, 'hide_vimo was not sent');
    });

    await check('a light and a dark theme, and Chinese, are applied from the stored settings', async () => {
      const themeOf = () => page.evaluate(() => [document.documentElement.className, document.documentElement.dataset.theme, getComputedStyle(document.body).getPropertyValue('--background').trim()]);
      await page.evaluate(() => localStorage.setItem('active-theme', JSON.stringify({ state: { activeTheme: 'light' }, version: 0 })));
      await page.reload({ waitUntil: 'load' });
      await input.waitFor({ state: 'visible' });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
      const light = await themeOf();
      await page.screenshot({ path: path.join(artefacts, 'launcher-light.png') });
      await page.evaluate(() => {
        localStorage.setItem('active-theme', JSON.stringify({ state: { activeTheme: 'dark' }, version: 0 }));
        localStorage.setItem('app-store', JSON.stringify({ state: { language: 'zh' }, version: 0 }));
      });
      await page.reload({ waitUntil: 'load' });
      await input.waitFor({ state: 'visible' });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
      const dark = await themeOf();
      await input.pressSequentially('1+2');
      await page.getByTestId('calculator-result').first().waitFor({ state: 'visible' });
      await page.screenshot({ path: path.join(artefacts, 'launcher-dark.png') });
      expect(light.join() === 'light,light,#fff', `light theme: ${light}`);
      expect(dark.join() === 'dark,dark,#020817', `dark theme: ${dark}`);
      const words = await page.getByTestId('calculator-words').first().innerText();
      expect(/^[\u4e00-\u9fff]+$/.test(words.trim()), `the words are "${words}", not Chinese`);
      expect((await input.getAttribute('placeholder')) === '搜索任何内容 ...', 'the placeholder is not Chinese');
      const langs = sent('backend_setup').map((c) => c.args.appLang);
      expect(langs.at(-1) === 'zh', `backend_setup got ${JSON.stringify(langs)}`);
    });

    await check('a reload without the token in the address still reaches the core', async () => {
      await page.goto(`${origin}/ui`, { waitUntil: 'load' });
      await input.waitFor({ state: 'visible' });
      const before = sent('query_vimo_fusion').length;
      await input.pressSequentially('7*6');
      await page.getByTestId('calculator-result').first().waitFor({ state: 'visible' });
      expect(sent('query_vimo_fusion').slice(before).every((c) => c.reply.ok), 'a search failed');
    });

    await check('the page raised no uncaught error', async () => {
      expect(pageErrors.length === 0, `uncaught page errors: ${pageErrors.join(' | ')}`);
    });

    const body = JSON.stringify({ id: 1, cmd: 'app_log_dir', args: {} });
    const json = { 'Content-Type': 'application/json' };

    await check('a command with the token is answered {ok: true, value}', async () => {
      const res = await request(port, { headers: { ...json, 'X-Vimo-Token': token }, body });
      expect(res.status === 200, `status ${res.status}: ${res.body}`);
      const reply = JSON.parse(res.body);
      expect(reply.ok === true && reply.id === 1, `reply ${res.body}`);
      expect(reply.value === path.join(dirs.XDG_DATA_HOME, 'Vimo AI', 'logs') || String(reply.value).endsWith('Vimo AI/logs'), `value ${reply.value}`);
    });

    const refused = [
      ['without the token', { ...json }],
      ['with a wrong token', { ...json, 'X-Vimo-Token': `${token.slice(0, -1)}${token.endsWith('0') ? '1' : '0'}` }],
      ['from another origin', { ...json, 'X-Vimo-Token': token, Origin: 'http://evil.example' }],
      ['with another Host', { ...json, 'X-Vimo-Token': token, Host: `attacker.example:${port}` }],
    ];
    for (const [what, headers] of refused) {
      await check(`a POST to /__vimo/invoke ${what} is refused (403)`, async () => {
        const res = await request(port, { headers, body });
        expect(res.status === 403, `status ${res.status}: ${res.body.slice(0, 200)}`);
      });
    }

    await check('the page itself cannot call a command without the token', async () => {
      const status = await page.evaluate(async (b) => {
        const res = await fetch('/__vimo/invoke', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: b });
        return res.status;
      }, body);
      expect(status === 403, `status ${status}`);
    });

    await check('the event stream is refused without the token', async () => {
      const res = await request(port, { method: 'GET', pathname: '/__vimo/events?token=wrong' });
      expect(res.status === 403, `status ${res.status}`);
    });
  } finally {
    await chrome?.browser.close().catch(() => {});
    await stopChild(chrome?.proc);
    await stopChild(core?.host);
    const failed = results.some((r) => !r.ok) || results.length === 0;
    if (failed && core) console.log(`--- vimo-host output (tail) ---\n${core.host.lines.slice(-80).join('\n')}`);
  }
}

function input_count() {
  return Number(process.env.VIMO_BENCH_KEYSTROKES || 300);
}

// Benchmark (not a test): with the search delay at 0, the time from a keystroke that
// replaces the text to the frame that shows its result, through the loopback host.
async function benchKeystrokes(page, address, n) {
  // Before the page's own scripts, so that no store write of a running page wins.
  await page.addInitScript(() => localStorage.setItem('connect-store', JSON.stringify({ state: { searchDelay: 0 }, version: 0 })));
  // VIMO_BENCH_UI_DIST: another build of the interface (a dist folder) is loaded in
  // place of the embedded one, to compare two builds against one host. Only the
  // page's load is intercepted; the commands go to the host untouched.
  const dist = process.env.VIMO_BENCH_UI_DIST;
  if (dist) {
    await page.route('**/*', async (route) => {
      const url = new URL(route.request().url());
      if (url.pathname.startsWith('/__vimo/')) return route.continue();
      const file = path.join(dist, url.pathname.startsWith('/assets/') ? url.pathname : 'index.html');
      return route.fulfill({ path: file });
    });
  }
  await page.goto(address, { waitUntil: 'load' });
  await page.getByTestId('search-input').waitFor({ state: 'visible' });
  if (dist) await page.unrouteAll();
  await page.evaluate(() => {
    performance.setResourceTimingBufferSize(100_000);
    performance.clearResourceTimings();
  });
  const { out: times, parts } = await page.evaluate(async (count) => {
    const area = document.querySelector('#search-textarea');
    const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
    // The frame that shows the result: its animation callbacks run just before its paint.
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const out = [];
    const parts = [];
    for (let i = 0; i < count; i++) {
      const a = 1000 + i;
      const want = String(a + 7);
      const t0 = performance.now();
      setValue.call(area, `${a}+7`);
      area.dispatchEvent(new Event('input', { bubbles: true }));
      // A result that never shows (a source over its time limit) counts as a miss.
      const arrived = await new Promise((resolve) => {
        const shown = () => document.querySelector('[data-testid="calculator-result"]')?.textContent === want;
        if (shown()) return resolve(true);
        const observer = new MutationObserver(() => {
          if (!shown()) return;
          observer.disconnect();
          clearTimeout(timer);
          resolve(true);
        });
        const timer = setTimeout(() => {
          observer.disconnect();
          resolve(false);
        }, 2000);
        observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      const shownAt = performance.now();
      await frame();
      const end = performance.now();
      // Where the time went: before the request left, the round trip, after the reply
      // until the result was in the page, and the wait for the frame that shows it.
      const trip = performance
        .getEntriesByType('resource')
        .filter((e) => e.name.endsWith('/__vimo/invoke') && e.startTime >= t0)
        .at(0);
      if (arrived && trip) parts.push([trip.startTime - t0, trip.responseEnd - trip.startTime, shownAt - trip.responseEnd, end - shownAt]);
      out.push(arrived ? end - t0 : Infinity);
    }
    return { out, parts };
  }, n);
  const misses = times.filter((t) => t === null || !Number.isFinite(t)).length;
  times.splice(0, times.length, ...times.filter((t) => t !== null && Number.isFinite(t)));
  if (misses > 0) console.log(`${misses} keystrokes showed no result within 2 s`);
  times.sort((x, y) => x - y);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(1);
  console.log(`keystroke to painted result, ${n} keystrokes: p50 ${at(0.5)} ms, p90 ${at(0.9)} ms, p99 ${at(0.99)} ms, max ${at(1)} ms`);
  // Where the time went, as the page's network timing saw each search.
  const names = ['before the request', 'round trip', 'reply to result', 'wait for the frame'];
  names.forEach((name, k) => {
    const xs = parts.map((p) => p[k]).sort((x, y) => x - y);
    if (xs.length === 0) return;
    const q = (f) => xs[Math.min(xs.length - 1, Math.floor(f * xs.length))].toFixed(1);
    console.log(`  ${name}: p50 ${q(0.5)} ms, p90 ${q(0.9)} ms, p99 ${q(0.99)} ms`);
  });
  console.log(`load average: ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  results.push({ name: 'benchmark', ok: true });
}

const bench = process.argv.includes('--bench');
await runChecks(main, Number(process.env.VIMO_SMOKE_TIMEOUT_MS || (bench ? 600_000 : 400_000)));
