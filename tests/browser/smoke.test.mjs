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
// Environment: VIMO_HOST_BIN (required), VIMO_CHROMIUM (default /usr/bin/chromium),
// VIMO_SMOKE_TIMEOUT_MS (default 90000), VIMO_BROWSER_ARTEFACTS (folder for the light
// and dark screenshots; default build/browser-artefacts). Exit code 0
// when every check passed, 1 otherwise. The host
// and the browser run in process groups of their own and are ended on every path;
// the temporary XDG folders are removed unless VIMO_SMOKE_KEEP is set.

import { spawn } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// playwright-core is a devDependency of the interface project: resolve it from there.
const requireFromUi = createRequire(path.join(repoRoot, 'ui', 'package.json'));

const kTimeLimitMs = Number(process.env.VIMO_SMOKE_TIMEOUT_MS || (process.argv.includes('--bench') ? 600_000 : 90_000));
const kStartLimitMs = 30_000;
const kChromium = process.env.VIMO_CHROMIUM || '/usr/bin/chromium';
const kChromiumFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const kListeningLine = /^vimo-host listening on (http:\/\/(?:127\.0\.0\.1|localhost):(\d+)\/\S*)\s*$/;
const kDevToolsLine = /^DevTools listening on (ws:\/\/\S+)\s*$/;

// Process groups and the temporary folder we made; cleaned synchronously on any way out.
const groups = new Set();
let tempRoot;

function endGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // Already gone.
  }
}

function endAllNow() {
  for (const pid of groups) endGroup(pid, 'SIGKILL');
  groups.clear();
  if (tempRoot && !process.env.VIMO_SMOKE_KEEP) {
    rmSync(tempRoot, { recursive: true, force: true, maxRetries: 3 });
    tempRoot = undefined;
  }
}

process.on('exit', endAllNow);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    console.error(`smoke: stopped by ${signal}`);
    endAllNow();
    process.exit(1);
  });
}

const watchdog = setTimeout(() => {
  console.log(`FAIL time limit of ${kTimeLimitMs} ms reached, stopping everything`);
  endAllNow();
  console.log(`${results.filter((r) => r.ok).length} passed, ${results.filter((r) => !r.ok).length + 1} failed`);
  process.exit(1);
}, kTimeLimitMs);

// A child in its own process group with its output kept (the tail) for diagnostics.
function startChild(command, args, options) {
  const child = spawn(command, args, { ...options, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  if (child.pid !== undefined) groups.add(child.pid);
  const tail = [];
  const keep = (line) => {
    tail.push(line);
    if (tail.length > 80) tail.shift();
  };
  const lines = (stream) => {
    const rl = readline.createInterface({ input: stream });
    rl.on('line', keep);
    return rl;
  };
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
    child.on('error', (error) => resolve({ code: null, signal: null, error }));
  });
  return { child, tail, exited, stdout: lines(child.stdout), stderr: lines(child.stderr) };
}

// Waits for the first line matching `pattern` on `rl`, or fails when the process ends
// or the limit passes first.
function waitForLine(proc, rl, pattern, what) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no "${what}" line within ${kStartLimitMs} ms`)), kStartLimitMs);
    const onLine = (line) => {
      const match = pattern.exec(line);
      if (!match) return;
      clearTimeout(timer);
      rl.off('line', onLine);
      resolve(match);
    };
    rl.on('line', onLine);
    proc.exited.then(({ code, signal, error }) => {
      clearTimeout(timer);
      reject(new Error(`${what}: process ended first (${error ? error.message : `code ${code}, signal ${signal}`})`));
    });
  });
}

async function stopChild(proc) {
  if (!proc || proc.child.pid === undefined || !groups.has(proc.child.pid)) return;
  const pid = proc.child.pid;
  endGroup(pid, 'SIGTERM');
  const ended = await Promise.race([proc.exited.then(() => true), delay(5000).then(() => false)]);
  if (!ended) endGroup(pid, 'SIGKILL');
  // Other members of the group (browser helpers) get the same end.
  endGroup(pid, 'SIGKILL');
  groups.delete(pid);
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms).unref());
}

// A raw HTTP request, so Host and Origin can be set as a hostile page would.
function request(port, { method = 'POST', pathname = '/__vimo/invoke', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port, method, path: pathname, headers, timeout: 10_000 },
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

const results = [];
async function check(name, fn) {
  try {
    await fn();
    results.push({ name, ok: true });
    console.log(`ok   ${name}`);
  } catch (error) {
    results.push({ name, ok: false });
    console.log(`FAIL ${name}\n     ${error instanceof Error ? error.message : String(error)}`);
  }
}

// Polls `probe` until it returns true, or fails with `what` after `ms`.
async function until(probe, what, ms = 5_000) {
  const deadline = Date.now() + ms;
  while (!(await probe())) {
    if (Date.now() > deadline) throw new Error(what);
    await delay(25);
  }
}

function expect(condition, message) {
  if (!condition) throw new Error(message);
}

async function main() {
  const hostBin = process.env.VIMO_HOST_BIN;
  if (!hostBin) throw new Error('VIMO_HOST_BIN is not set (path of the vimo-host binary)');
  if (!existsSync(hostBin)) throw new Error(`VIMO_HOST_BIN does not exist: ${hostBin}`);
  if (!existsSync(kChromium)) throw new Error(`no Chromium at ${kChromium}`);
  const { chromium } = requireFromUi('playwright-core');

  const root = await mkdtemp(path.join(os.tmpdir(), 'vimo-smoke-'));
  tempRoot = root;
  const dirs = {
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    HOME: path.join(root, 'home'),
  };
  const profile = path.join(root, 'chromium-profile');
  for (const dir of [...Object.values(dirs), profile]) await mkdir(dir, { recursive: true });

  let host;
  let browserProc;
  let browser;
  try {
    host = startChild(path.resolve(hostBin), [], { env: { ...process.env, ...dirs }, cwd: root });
    const [, address, portText] = await waitForLine(host, host.stdout, kListeningLine, 'vimo-host listening on');
    const port = Number(portText);
    const token = new URL(address).searchParams.get('vimo_token');
    expect(token, `the host address carries no vimo_token: ${address}`);
    const origin = `http://127.0.0.1:${port}`;

    browserProc = startChild(kChromium, [...kChromiumFlags, `--user-data-dir=${profile}`, '--remote-debugging-port=0', 'about:blank'], {
      env: { ...process.env, HOME: dirs.HOME, XDG_CONFIG_HOME: dirs.XDG_CONFIG_HOME, XDG_CACHE_HOME: dirs.XDG_CACHE_HOME },
    });
    const [, wsEndpoint] = await waitForLine(browserProc, browserProc.stderr, kDevToolsLine, 'DevTools listening on');
    browser = await chromium.connectOverCDP(wsEndpoint, { timeout: kStartLimitMs });
    const context = browser.contexts()[0] ?? (await browser.newContext());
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

    // Every command the page sends, with the core's answer.
    const commands = [];
    page.on('response', async (response) => {
      if (!response.url().endsWith('/__vimo/invoke')) return;
      try {
        const request = JSON.parse(response.request().postData() ?? '{}');
        commands.push({ cmd: request.cmd, args: request.args, reply: await response.json() });
      } catch {
        // A reply that is not JSON is the host's own refusal; the checks below see it.
      }
    });
    const sent = (cmd) => commands.filter((c) => c.cmd === cmd);
    const artefacts = path.resolve(process.env.VIMO_BROWSER_ARTEFACTS || path.join(repoRoot, 'build', 'browser-artefacts'));
    await mkdir(artefacts, { recursive: true });
    const input = page.getByTestId('search-input');

    await check('the launcher loads with its search box focused and the start page', async () => {
      const response = await page.goto(address, { waitUntil: 'load', timeout: 15_000 });
      expect(response?.ok(), `GET ${address} answered ${response?.status()}`);
      await input.waitFor({ state: 'visible', timeout: 15_000 });
      await page.getByTestId('start-page').waitFor({ state: 'visible', timeout: 15_000 });
      expect(await input.evaluate((el) => el === document.activeElement), 'the search box does not have the focus');
      expect(sent('backend_setup').length === 1, `backend_setup sent ${sent('backend_setup').length} times`);
    });

    await check('typing 2*(3+4) shows the calculator card with 14, grouped, with icons', async () => {
      await input.pressSequentially('2*(3+4)');
      const result = page.getByTestId('calculator-result');
      await result.first().waitFor({ state: 'visible', timeout: 15_000 });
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
      await selected.first().waitFor({ state: 'visible', timeout: 5_000 });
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
      await page.getByRole('alert').filter({ hasText: 'Copy Success' }).waitFor({ state: 'visible', timeout: 5_000 });
      const copied = await page.evaluate(() => navigator.clipboard.readText().catch(() => null));
      expect(copied === null || copied === '14', `the clipboard holds "${copied}"`);
      expect(await input.evaluate((el) => el === document.activeElement), 'the click took the focus from the search box');
    });

    await check('Enter on a hit with an action sends open, and a failure is a toast, not a crash', async () => {
      // The calculator copies on Enter; an application (when the core lists any) opens.
      const before = sent('open').length;
      await input.fill('');
      await input.pressSequentially('term');
      await page.waitForTimeout(600);
      const hasApp = (await page.locator('[role="option"]:not(:has([data-testid="calculator-card"]))').count()) > 0;
      await page.keyboard.press('Enter');
      if (!hasApp) return;
      await until(() => sent('open').length > before, 'open was not sent');
      const call = sent('open').at(-1);
      expect(call && call.args.extraArgs === null && call.args.onOpened, `open was not sent: ${JSON.stringify(call)}`);
      if (!call.reply.ok) await page.getByRole('alert').filter({ hasText: 'open:' }).waitFor({ timeout: 5_000 });
    });

    await check('Tab on the store hit shows the extension store (or the core\'s "not available"), Backspace comes back', async () => {
      await input.fill('');
      await input.pressSequentially('extension store');
      await page.locator('[role="option"]', { hasText: 'Extension Store' }).first().waitFor({ timeout: 10_000 });
      await page.waitForTimeout(300);
      await page.keyboard.press('Tab');
      await page.locator('[data-testid="extension-store"], [data-testid="extension-store-empty"]').first().waitFor({ timeout: 10_000 });
      expect((await page.getByTestId('back-chip').textContent())?.includes('Extensions Store'), 'the back chip does not name the store');
      await until(() => sent('search_extension').length > 0, 'search_extension was not sent');
      const call = sent('search_extension').at(-1);
      expect(JSON.stringify(call.args.queryParams) === '["filter=platforms:linux"]', `search_extension sent ${JSON.stringify(call.args)}`);
      if (!call.reply.ok) await page.getByTestId('extension-store-unavailable').waitFor({ timeout: 5_000 });
      await input.focus();
      await page.keyboard.press('Backspace');
      await page.getByTestId('start-page').waitFor({ timeout: 5_000 });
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
      await input.waitFor({ state: 'visible', timeout: 15_000 });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
      const light = await themeOf();
      await page.screenshot({ path: path.join(artefacts, 'launcher-light.png') });
      await page.evaluate(() => {
        localStorage.setItem('active-theme', JSON.stringify({ state: { activeTheme: 'dark' }, version: 0 }));
        localStorage.setItem('app-store', JSON.stringify({ state: { language: 'zh' }, version: 0 }));
      });
      await page.reload({ waitUntil: 'load' });
      await input.waitFor({ state: 'visible', timeout: 15_000 });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
      const dark = await themeOf();
      await input.pressSequentially('1+2');
      await page.getByTestId('calculator-result').first().waitFor({ state: 'visible', timeout: 15_000 });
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
      await page.goto(`${origin}/ui`, { waitUntil: 'load', timeout: 15_000 });
      await input.waitFor({ state: 'visible', timeout: 15_000 });
      const before = sent('query_vimo_fusion').length;
      await input.pressSequentially('7*6');
      await page.getByTestId('calculator-result').first().waitFor({ state: 'visible', timeout: 15_000 });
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
    await browser?.close().catch(() => {});
    await stopChild(browserProc);
    const hostEnd = host ? stopChild(host) : Promise.resolve();
    await hostEnd;
    const failed = results.some((r) => !r.ok) || results.length === 0;
    if (failed && host) console.log(`--- vimo-host output (tail) ---\n${host.tail.join('\n')}`);
    if (process.env.VIMO_SMOKE_KEEP) console.log(`kept ${root}`);
    else await rm(root, { recursive: true, force: true }).catch(() => {});
    tempRoot = undefined;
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
  await page.goto(address, { waitUntil: 'load', timeout: 15_000 });
  await page.getByTestId('search-input').waitFor({ state: 'visible', timeout: 15_000 });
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

let exitCode = 1;
try {
  await main();
  exitCode = results.length > 0 && results.every((r) => r.ok) ? 0 : 1;
} catch (error) {
  console.log(`FAIL smoke test set-up\n     ${error instanceof Error ? error.message : String(error)}`);
  results.push({ name: 'set-up', ok: false });
} finally {
  clearTimeout(watchdog);
}
const passed = results.filter((r) => r.ok).length;
console.log(`${passed} passed, ${results.length - passed} failed`);
process.exit(exitCode);
