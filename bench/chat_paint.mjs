#!/usr/bin/env node
// Interface benchmark of the chat, run on demand (not a test):
//
//  1. Stream paint: a reply of 2,000 numbered lines streams into the launcher's chat after
//     a 20 KB answer is already on screen (the first 400 lines of the same reply); for
//     every measured line, the time from its event reaching the page to the first frame
//     that shows it. Reports p50, p99 and the worst.
//  2. Launcher start: time from navigation to the first frame showing the search box,
//     for this build's interface (ui/dist) and for another build's (VIMO_BENCH_BASE_DIST, a dist
//     folder, for example main's ui/dist), alternating in one run.
//
//   VIMO_HOST_BIN=… VIMO_FAKE_SERVER_BIN=… [VIMO_BENCH_BASE_DIST=…] \
//     tests/secret/with_keyring.sh node bench/chat_paint.mjs
//
// Environment: as tests/browser/harness.mjs; VIMO_BENCH_LOADS (default 15) loads per build;
// VIMO_BENCH_DELAY_MS (default 2) between streamed lines.

import { existsSync } from 'node:fs';
import path from 'node:path';

import { invokeCore, makeFolders, repoRoot, startBrowser, startChild, startHost, stopChild, waitForLine } from '../tests/browser/harness.mjs';

const kShown = 400;
const kMeasured = 2000;


const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const fmt = (ms) => `${ms.toFixed(1)} ms`;

// Serves the page from `dist` in place of the embedded interface; the bridge still
// goes to the host.
async function serveDist(page, dist) {
  await page.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.pathname.startsWith('/__vimo/')) return route.continue();
    const file = path.join(dist, url.pathname.startsWith('/assets/') ? url.pathname : 'index.html');
    return route.fulfill({ path: file });
  });
}

async function streamPaint(context, core, server) {
  const page = await context.newPage();
  await page.setViewportSize({ width: 680, height: 590 });
  await page.addInitScript((srv) => {
    const put = (key, state) => localStorage.setItem(key, JSON.stringify({ state, version: 0 }));
    put('connect-store', { currentService: srv, serverList: [srv] });
    put('startup-store', { defaultStartupWindow: 'chatMode' });
    // Arrival of each numbered line, taken where the event enters the page.
    const arrived = (window.__arrived = []);
    const Original = window.EventSource;
    window.EventSource = class extends Original {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (e) => {
          const m = /\\"L(\d+) /.exec(e.data) ?? /"L(\d+) /.exec(e.data);
          if (m) arrived[Number(m[1])] = performance.now();
        });
      }
    };
    // Long tasks of the page while it streams: where a slow frame comes from.
    const long = (window.__longTasks = []);
    new PerformanceObserver((list) => long.push(...list.getEntries().map((e) => e.duration))).observe({ type: 'longtask', buffered: true });
    // The first frame showing each line: the last line of the answer, read every frame.
    const painted = (window.__painted = []);
    let highest = -1;
    const frame = () => {
      const now = performance.now();
      const body = document.querySelector('[data-message-id="current"] .markdown-body');
      const text = body?.lastElementChild?.lastChild?.textContent ?? '';
      const m = /L(\d+) /.exec(text.slice(-40));
      if (m) {
        const n = Number(m[1]);
        for (let i = highest + 1; i <= n; i++) painted[i] = now;
        if (n > highest) highest = n;
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, server);
  await page.goto(core.address, { waitUntil: 'load' });
  await page.getByTestId('chat-ai').waitFor();
  const input = page.getByTestId('search-input');
  await input.fill(`lines:${kShown + kMeasured} delay:${process.env.VIMO_BENCH_DELAY_MS || 2}`);
  await input.press('Enter');
  await page.getByTestId('stop-button').waitFor();
  await page.getByTestId('send-button').waitFor({ timeout: 600_000 });
  await page.waitForFunction((last) => (window.__painted[last] ?? 0) > 0, kShown + kMeasured - 1, { timeout: 60_000 });
  const { arrived, painted, longTasks } = await page.evaluate(() => ({ arrived: window.__arrived, painted: window.__painted, longTasks: window.__longTasks }));
  console.log(`page long tasks during the stream: ${longTasks.length}, longest ${fmt(Math.max(0, ...longTasks))}`);
  const latencies = [];
  for (let i = kShown; i < kShown + kMeasured; i++) {
    if (arrived[i] !== undefined && painted[i] !== undefined) latencies.push(Math.max(0, painted[i] - arrived[i]));
  }
  await page.close();
  return latencies;
}

async function firstPaint(context, core, dist) {
  const page = await context.newPage();
  await page.setViewportSize({ width: 680, height: 590 });
  if (dist) await serveDist(page, dist);
  await page.addInitScript(() => {
    // Every load starts as a first start: no stored mode, server or conversation.
    localStorage.clear();
    const seen = () => {
      if (!document.querySelector('[data-testid="search-input"]')) return false;
      requestAnimationFrame((now) => (window.__searchBoxPaint = now));
      return true;
    };
    new MutationObserver((_records, observer) => {
      if (seen()) observer.disconnect();
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(core.address, { waitUntil: 'load' });
  await page.waitForFunction(() => window.__searchBoxPaint !== undefined);
  const at = await page.evaluate(() => window.__searchBoxPaint);
  await page.close();
  return at;
}

async function main() {
  const fakeBin = process.env.VIMO_FAKE_SERVER_BIN;
  if (!fakeBin || !existsSync(fakeBin)) throw new Error('VIMO_FAKE_SERVER_BIN is not set or missing');
  const folders = await makeFolders('vimo-chat-bench-');
  const fake = startChild(path.resolve(fakeBin), ['--fixture', path.join(repoRoot, 'tests/browser/fixtures/server.json'), '--chat-replies'], {});
  let core;
  let chrome;
  try {
    const [serverUrl] = await waitForLine(fake, fake.stdout, /^http:\/\/127\.0\.0\.1:\d+$/, 'fake server address');
    core = await startHost(folders, { no_proxy: '127.0.0.1,localhost', NO_PROXY: '127.0.0.1,localhost' });
    await invokeCore(core, 'add_vimo_server', { endpoint: serverUrl });
    const started = await invokeCore(core, 'start_sso_sign_in', { serverId: 'fake-server' });
    await invokeCore(core, 'handle_sso_callback', { serverId: 'fake-server', requestId: started.requestId, code: 'code-1' });
    const server = (await invokeCore(core, 'list_vimo_servers')).find((s) => s.id === 'fake-server');
    chrome = await startBrowser(folders);
    const { context } = chrome;

    const loads = Number(process.env.VIMO_BENCH_LOADS || 15);
    const base = process.env.VIMO_BENCH_BASE_DIST;
    // Both builds are served the same way, from their dist folders.
    const builds = [['this build', path.join(repoRoot, 'ui', 'dist')], ...(base ? [['base build', base]] : [])];
    const times = new Map(builds.map(([name]) => [name, []]));
    for (let i = 0; i < loads; i++) {
      for (const [name, dist] of builds) times.get(name).push(await firstPaint(context, core, dist));
    }
    const medians = {};
    for (const [name, list] of times) {
      if (list.length === 0) continue;
      medians[name] = percentile(list, 50);
      console.log(`launcher search box first paint, ${name}: median ${fmt(medians[name])}, p90 ${fmt(percentile(list, 90))} (${list.length} loads)`);
    }
    if (base && loads > 0) console.log(`ratio this/base: ${(medians['this build'] / medians['base build']).toFixed(3)}`);

    const latencies = await streamPaint(context, core, server);
    console.log(`stream paint (${latencies.length} lines after ${kShown} shown): p50 ${fmt(percentile(latencies, 50))}, p99 ${fmt(percentile(latencies, 99))}, max ${fmt(Math.max(...latencies))}`);

  } finally {
    await stopChild(core?.host);
    await stopChild(chrome?.proc);
    await stopChild(fake);
  }
}

await main();
process.exit(0);
