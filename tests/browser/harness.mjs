// What the browser tests share: children in process groups of their own (ended on every
// way out), waiting for a child's line, temporary XDG folders, the `vimo-host` and
// Chromium start, the fake remote server and the core's seeded servers, and the checks with
// their summary.
//
// Environment: VIMO_HOST_BIN (required), VIMO_CHROMIUM (default /usr/bin/chromium),
// VIMO_FAKE_SERVER_BIN (for the tests with a fake server), VIMO_SMOKE_KEEP (keep the
// temporary folders), VIMO_BROWSER_HOST_LOG (a file the host's output is appended to).

import { spawn } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import { appendFile, mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// playwright-core is a devDependency of the interface project: resolve it from there.
const requireFromUi = createRequire(path.join(repoRoot, 'ui', 'package.json'));

// The ceilings of the waits: a child's start line, and any wait in a check (a locator, a
// navigation, `until`). They bound a slow, busy machine; a wait that passes ends at once.
export const kStartLimitMs = 120_000;
export const kWaitMs = 60_000;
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
const kFakeServerLine = /^http:\/\/127\.0\.0\.1:\d+$/;
// The core reaches the fake servers on the loopback address, never through a proxy.
const kNoProxy = { no_proxy: '127.0.0.1,localhost', NO_PROXY: '127.0.0.1,localhost' };

const groups = new Set();
const temporary = new Set();

function endGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // Already gone.
  }
}

export function endAllNow() {
  for (const pid of groups) endGroup(pid, 'SIGKILL');
  groups.clear();
  for (const dir of temporary) {
    if (process.env.VIMO_SMOKE_KEEP) console.log(`kept ${dir}`);
    else rmSync(dir, { recursive: true, force: true, maxRetries: 3 });
  }
  temporary.clear();
}

process.on('exit', endAllNow);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    console.error(`stopped by ${signal}`);
    endAllNow();
    process.exit(1);
  });
}

export function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms).unref());
}

// A child in its own process group with every output line kept (`lines`).
export function startChild(command, args, options) {
  const child = spawn(command, args, { ...options, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  if (child.pid !== undefined) groups.add(child.pid);
  const lines = [];
  const reader = (stream) => {
    const rl = readline.createInterface({ input: stream });
    rl.on('line', (line) => lines.push(line));
    return rl;
  };
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
    child.on('error', (error) => resolve({ code: null, signal: null, error }));
  });
  return { child, lines, exited, stdout: reader(child.stdout), stderr: reader(child.stderr) };
}

// The first line matching `pattern` on `rl`; fails when the process ends or the limit
// passes first.
export function waitForLine(proc, rl, pattern, what) {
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

// The check a test of pages ends with: none of them raised an uncaught error.
export function checkNoPageErrors(pageErrors) {
  return check('no page raised an uncaught error', async () => {
    expect(pageErrors.length === 0, `uncaught page errors: ${pageErrors.join(' | ')}`);
  });
}

// The host's lines about its event streams and the events raised: what a page missed and
// what followed when a stream took over from one that ended.
const kEventStreamLine = /event stream|events raised while no page|not reading its events|\] raised \(/;

// Stops what a test started: the browser, the host, then the other children (fake servers).
// After a failed check the host's event-stream lines are printed; VIMO_BROWSER_HOST_LOG
// names a file that gets all the host's lines, appended.
export async function stopAll({ chrome, core, children = [] }) {
  await chrome?.browser?.close().catch(() => {});
  await stopChild(chrome?.proc);
  await stopChild(core?.host);
  for (const child of children) await stopChild(child);
  const hostLines = core?.host?.lines ?? [];
  if (results.some((r) => !r.ok)) {
    for (const line of hostLines.filter((l) => kEventStreamLine.test(l))) console.log(`     host: ${line}`);
  }
  if (process.env.VIMO_BROWSER_HOST_LOG && hostLines.length > 0) {
    await appendFile(process.env.VIMO_BROWSER_HOST_LOG, `${hostLines.join('\n')}\n`);
  }
}

export async function stopChild(proc) {
  if (!proc || proc.child.pid === undefined || !groups.has(proc.child.pid)) return;
  const pid = proc.child.pid;
  endGroup(pid, 'SIGTERM');
  const ended = await Promise.race([proc.exited.then(() => true), delay(5000).then(() => false)]);
  if (!ended) endGroup(pid, 'SIGKILL');
  endGroup(pid, 'SIGKILL');
  groups.delete(pid);
}

// A temporary folder with the XDG folders and a home for the host and the browser.
export async function makeFolders(prefix) {
  const root = await mkdtemp(path.join(os.tmpdir(), prefix));
  temporary.add(root);
  const dirs = {
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    HOME: path.join(root, 'home'),
  };
  const profile = path.join(root, 'chromium-profile');
  for (const dir of [...Object.values(dirs), profile]) await mkdir(dir, { recursive: true });
  return { root, dirs, profile };
}

// Starts `vimo-host` in `folders`: its address (with the token), port, origin and token.
export async function startHost(folders, env = {}) {
  const hostBin = process.env.VIMO_HOST_BIN;
  if (!hostBin) throw new Error('VIMO_HOST_BIN is not set (path of the vimo-host binary)');
  if (!existsSync(hostBin)) throw new Error(`VIMO_HOST_BIN does not exist: ${hostBin}`);
  const host = startChild(path.resolve(hostBin), [], { env: { ...process.env, ...kNoProxy, ...folders.dirs, ...env }, cwd: folders.root });
  const [, address, portText] = await waitForLine(host, host.stdout, kListeningLine, 'vimo-host listening on');
  const port = Number(portText);
  const token = new URL(address).searchParams.get('vimo_token');
  if (!token) throw new Error(`the host address carries no vimo_token: ${address}`);
  return { host, address, port, token, origin: `http://127.0.0.1:${port}` };
}

// The folder the screenshots go to (VIMO_BROWSER_ARTEFACTS, default build/browser-artefacts).
export async function artefactsFolder() {
  const folder = path.resolve(process.env.VIMO_BROWSER_ARTEFACTS || path.join(repoRoot, 'build', 'browser-artefacts'));
  await mkdir(folder, { recursive: true });
  return folder;
}

// Starts the fake remote server on `fixture` (a file of tests/browser/fixtures) with
// `args`: the child (for `stopChild`) with its address (`url`) and the fixture's answers.
export async function startFakeServer(fixture, args = []) {
  const fakeBin = process.env.VIMO_FAKE_SERVER_BIN;
  if (!fakeBin || !existsSync(fakeBin)) throw new Error(`VIMO_FAKE_SERVER_BIN is not set or missing: ${fakeBin}`);
  const file = path.join(repoRoot, 'tests/browser/fixtures', fixture);
  const answers = JSON.parse(await readFile(file, 'utf8'));
  const proc = startChild(path.resolve(fakeBin), ['--fixture', file, ...args], {});
  const [url] = await waitForLine(proc, proc.stdout, kFakeServerLine, `fake server address (${fixture})`);
  return { ...proc, url, answers };
}

// Seeds the core's store in `folders` (before `startHost`) with the built-in server, signed
// in and public, pointing at `fake` and described by its fixture's first answer (the
// server's info). Returns the stored record.
export async function seedBuiltinServer(folders, fake) {
  const server = {
    ...fake.answers[0].body,
    id: 'default_vimo_server',
    builtin: true,
    endpoint: fake.url,
    enabled: true,
    public: true,
    available: true,
    profile: { id: 'u1', name: 'Test User', email: 'test@example.com' },
    priority: 0,
  };
  const storeDir = path.join(folders.dirs.XDG_DATA_HOME, 'rs.vimo.app');
  await mkdir(storeDir, { recursive: true });
  await writeFile(path.join(storeDir, 'vimo_tauri_store'), JSON.stringify({ vimo_servers: [server] }));
  return server;
}

// Starts headless Chromium (with `extraFlags` after the usual ones) and connects to it: the
// process, the browser and its context (whose waits default to `kWaitMs`).
export async function startBrowser(folders, extraFlags = []) {
  if (!existsSync(kChromium)) throw new Error(`no Chromium at ${kChromium}`);
  const { chromium } = requireFromUi('playwright-core');
  const proc = startChild(kChromium, [...kChromiumFlags, ...extraFlags, `--user-data-dir=${folders.profile}`, '--remote-debugging-port=0', 'about:blank'], {
    env: { ...process.env, HOME: folders.dirs.HOME, XDG_CONFIG_HOME: folders.dirs.XDG_CONFIG_HOME, XDG_CACHE_HOME: folders.dirs.XDG_CACHE_HOME },
  });
  const [, wsEndpoint] = await waitForLine(proc, proc.stderr, kDevToolsLine, 'DevTools listening on');
  const browser = await chromium.connectOverCDP(wsEndpoint, { timeout: kStartLimitMs });
  const context = browser.contexts()[0] ?? (await browser.newContext());
  context.setDefaultTimeout(kWaitMs);
  context.setDefaultNavigationTimeout(kWaitMs);
  return { proc, browser, context };
}

// Every command a page sends, with the core's answer.
export function recordCommands(page, commands = []) {
  page.on('response', async (response) => {
    if (!response.url().endsWith('/__vimo/invoke')) return;
    try {
      const request = JSON.parse(response.request().postData() ?? '{}');
      commands.push({ cmd: request.cmd, args: request.args, reply: await response.json() });
    } catch {
      // A reply that is not JSON is the host's own refusal.
    }
  });
  return commands;
}

export const results = [];

export async function check(name, fn) {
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
export async function until(probe, what, ms = kWaitMs) {
  const deadline = Date.now() + ms;
  while (!(await probe())) {
    if (Date.now() > deadline) throw new Error(what);
    await delay(25);
  }
}

export function expect(condition, message) {
  if (!condition) throw new Error(message);
}

// Runs `main` under a time limit and exits 0 when every check passed, 1 otherwise.
export async function runChecks(main, limitMs) {
  const watchdog = setTimeout(() => {
    console.log(`FAIL time limit of ${limitMs} ms reached, stopping everything`);
    endAllNow();
    process.exit(1);
  }, limitMs);
  let exitCode = 1;
  try {
    await main();
    exitCode = results.length > 0 && results.every((r) => r.ok) ? 0 : 1;
  } catch (error) {
    console.log(`FAIL set-up\n     ${error instanceof Error ? error.message : String(error)}`);
    results.push({ name: 'set-up', ok: false });
  } finally {
    clearTimeout(watchdog);
  }
  const passed = results.filter((r) => r.ok).length;
  console.log(`${passed} passed, ${results.length - passed} failed`);
  process.exit(exitCode);
}

// Takes the calls of one named command of `page` before they reach the core, for what no
// real set-up can make happen (a link the shell hands over, a refusal the core never
// gives here). `handler(args, n)` (n: the calls of `cmd` before this one) returns the
// reply to send in place of the core's ({ ok: false, error } or { ok: true, value }), or
// undefined to pass the call on to the core; it may take its time, holding the call back.
export async function interceptCommand(page, cmd, handler) {
  let count = 0;
  await page.route('**/__vimo/invoke', async (route) => {
    let request;
    try {
      request = JSON.parse(route.request().postData() ?? '{}');
    } catch {
      return route.fallback();
    }
    if (request.cmd !== cmd) return route.fallback();
    const reply = await handler(request.args ?? {}, count++);
    if (reply === undefined) return route.fallback();
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ id: request.id, ...reply }) });
  });
}

// Sends one command to the core through the host's bridge from this process, as a page
// would: its value, or a thrown error.
export async function invokeCore(core, cmd, args = {}) {
  const res = await fetch(`${core.origin}/__vimo/invoke`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Vimo-Token': core.token },
    body: JSON.stringify({ id: Date.now(), cmd, args }),
  });
  const reply = await res.json();
  if (!reply.ok) throw new Error(`${cmd} failed: ${JSON.stringify(reply.error)}`);
  return reply.value;
}

// Sends one command to the core from `page` as its own interface would, bypassing the
// interface: the core's reply ({ ok, value } or { ok, error }).
export function invokeFrom(page, token, cmd, args = {}) {
  return page.evaluate(
    async ([t, c, a]) => {
      const reply = await fetch('/__vimo/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Vimo-Token': t },
        body: JSON.stringify({ id: 9000 + Math.floor(Math.random() * 1000), cmd: c, args: a }),
      });
      return reply.json();
    },
    [token, cmd, args],
  );
}

// Writes a local view extension (`id`, shown as `name`) into `folder`, for
// install_local_extension.
export async function writeViewExtension(folder, id, name) {
  await mkdir(folder, { recursive: true });
  const manifest = { id, name, description: 'a page of its own', icon: 'icon.png', type: 'view', page: 'index.html', ui: { width: 400, height: 300 } };
  await writeFile(path.join(folder, 'plugin.json'), JSON.stringify(manifest));
  await writeFile(path.join(folder, 'index.html'), `<!doctype html><title>${name}</title>`);
}
