#!/usr/bin/env node
// Browser test of the launcher's chat: the real core in `vimo-host`, the fake remote
// server behind it answering chat-shaped streams, headless Chromium showing the main
// window in chat mode. A reply with markdown, a table, TeX, a code block and a diagram
// streams in; a reply is resent; a stalled reply is stopped; a broken stream shows an
// error and the next send still works. A reply read aloud through the product's own
// server plays in the speech bar; a synthesis that fails closes the bar and says why.
// Screenshots of the conversation in light and dark, English and Chinese are kept.
//
//   VIMO_HOST_BIN=… VIMO_FAKE_SERVER_BIN=… node tests/browser/chat.test.mjs
//
// Signing in stores the server's token with the Secret Service: run it on a session bus
// with a keyring (tests/secret/with_keyring.sh), as ctest does.
//
// Environment: as harness.mjs, plus VIMO_FAKE_SERVER_BIN (required) and
// VIMO_BROWSER_ARTEFACTS (folder for the screenshots; default build/browser-artefacts).

import path from 'node:path';

import { artefactsFolder, check, expect, invokeCore, makeFolders, recordCommands, runChecks, seedBuiltinServer, startBrowser, startFakeServer, startHost, stopChild, until } from './harness.mjs';

// Adds the fake server and signs in to it the way the sign-in callback does.
async function signedInServer(core, serverUrl) {
  await invokeCore(core, 'add_vimo_server', { endpoint: serverUrl });
  const started = await invokeCore(core, 'start_sso_sign_in', { serverId: 'fake-server' });
  await invokeCore(core, 'handle_sso_callback', { serverId: 'fake-server', requestId: started.requestId, code: 'code-1' });
  const servers = await invokeCore(core, 'list_vimo_servers');
  const server = servers.find((s) => s.id === 'fake-server');
  expect(server?.profile, `the server has no profile after signing in: ${JSON.stringify(server)}`);
  return server;
}

async function main() {
  const folders = await makeFolders('vimo-chat-');
  const artefacts = await artefactsFolder();

  let fake;
  let ownFake;
  let core;
  let chrome;
  try {
    fake = await startFakeServer('server.json', ['--chat-replies']);
    // A second fake server stands in for the product's own (public) server, which alone
    // reads replies aloud through the server's voice.
    ownFake = await startFakeServer('input-server.json', ['--chat-replies']);
    const ownServer = await seedBuiltinServer(folders, ownFake);
    core = await startHost(folders);
    const server = await signedInServer(core, fake.url);
    chrome = await startBrowser(folders);
    const { context } = chrome;
    const commands = [];
    const sent = (cmd) => commands.filter((c) => c.cmd === cmd);
    const pageErrors = [];

    // The main window in chat mode with the signed-in server current.
    const open = async ({ theme = 'light', language = 'en', current = server } = {}) => {
      const page = await context.newPage();
      await page.setViewportSize({ width: 680, height: 590 });
      page.on('pageerror', (error) => pageErrors.push(error.message));
      recordCommands(page, commands);
      await page.addInitScript(
        ({ server, theme, language }) => {
          const put = (key, state) => localStorage.setItem(key, JSON.stringify({ state, version: 0 }));
          put('connect-store', { currentService: server, serverList: [server] });
          put('startup-store', { defaultStartupWindow: 'chatMode' });
          put('active-theme', { activeTheme: theme });
          put('app-store', { language });
        },
        { server: current, theme, language },
      );
      await page.goto(core.address, { waitUntil: 'load' });
      await page.getByTestId('chat-ai').waitFor();
      return page;
    };
    const ask = async (page, text) => {
      const input = page.getByTestId('search-input');
      await input.fill(text);
      await input.press('Enter');
    };
    // The conversation from its top (question, steps, answer) and at its end.
    const shots = async (page, theme, language) => {
      const list = page.getByTestId('message-list');
      await list.evaluate((el) => el.scrollTo({ top: 0, behavior: 'instant' }));
      await page.screenshot({ path: path.join(artefacts, `chat-${theme}-${language}-top.png`) });
      await list.evaluate((el) => el.scrollTo({ top: el.scrollHeight, behavior: 'instant' }));
      await page.screenshot({ path: path.join(artefacts, `chat-${theme}-${language}.png`) });
    };
    const replyDone = (page) => page.getByTestId('send-button').waitFor();
    // Sends and waits for the command to return (commands are recorded on their reply).
    const askAndWait = async (page, text, cmd) => {
      const before = sent(cmd).length;
      await ask(page, text);
      await until(() => sent(cmd).length > before, `${cmd} did not return`);
      await replyDone(page);
      return sent(cmd).at(-1);
    };

    let main;
    await check('a reply streams in with markdown, a table, TeX, highlighted code and a diagram', async () => {
      main = await open();
      await askAndWait(main, 'Show me everything', 'chat_create');
      const reply = main.locator('[data-message-id="current"] .vimo-chat');
      await reply.locator('table td', { hasText: 'alpha' }).waitFor();
      await reply.locator('strong', { hasText: 'bold' }).waitFor();
      await reply.locator('.katex').first().waitFor();
      await reply.locator('.katex-display').waitFor();
      await reply.locator('pre code.hljs .hljs-keyword', { hasText: 'def' }).waitFor();
      await reply.locator('[data-testid="mermaid-diagram"] svg').waitFor();
      expect((await main.getByTestId('user-message').innerText()).includes('Show me everything'), 'the question is not shown');
      const create = sent('chat_create').at(-1);
      expect(create?.reply.ok, `chat_create: ${JSON.stringify(create?.reply)}`);
      expect(/^chat-stream-search-chat-\d+$/.test(create.args.clientId), `client id ${create.args.clientId}`);
      await shots(main, 'light', 'en');
      await reply.locator('[data-testid="mermaid-diagram"]').screenshot({ path: path.join(artefacts, 'chat-diagram.png') });
      // The drawing keeps its own styles under the page's security policy: nodes are filled, not black.
      const fill = await reply.locator('[data-testid="mermaid-diagram"] .node rect').first().evaluate((el) => getComputedStyle(el).fill);
      expect(fill !== 'rgb(0, 0, 0)', `the diagram lost its styles (node fill ${fill})`);
    });

    await check('resend sends the question again into the session', async () => {
      const before = sent('chat_chat').length;
      await main.locator('[data-message-id="current"] [data-testid="resend"]').click();
      await until(() => sent('chat_chat').length > before, 'chat_chat was not sent');
      expect(sent('chat_chat').at(-1).args.message === 'Show me everything', 'resend sent another text');
      await until(async () => sent('chat_chat').at(-1).reply !== undefined, 'chat_chat did not return');
      await replyDone(main);
      await main.locator('[data-message-id="current"] table td', { hasText: 'beta' }).waitFor();
    });

    await check('a reply is stopped mid-stream and the view is idle again', async () => {
      const cancels = sent('cancel_session_chat').length;
      await ask(main, 'stall please');
      await main.locator('[data-message-id="current"]', { hasText: 'Working on it' }).waitFor();
      await main.getByTestId('typing-cursor').waitFor();
      await main.getByTestId('stop-button').click();
      await replyDone(main);
      await until(() => sent('cancel_session_chat').length > cancels, 'cancel_session_chat was not sent');
      const args = sent('cancel_session_chat').at(-1).args;
      expect(args.queryParams?.message_id, `cancel without a message id: ${JSON.stringify(args)}`);
      expect((await main.getByTestId('typing-cursor').count()) === 0, 'still typing after the stop');
    });

    await check('a broken stream shows an error and the next send works', async () => {
      await ask(main, 'broken now');
      await main.getByTestId('error-toast').filter({ hasText: /chat_(chat|create)/ }).first().waitFor();
      await replyDone(main);
      const next = await askAndWait(main, 'after the break', 'chat_chat');
      expect(next.reply.ok, `the next send failed: ${JSON.stringify(next.reply)}`);
      await main.locator('[data-message-id="current"] table td', { hasText: 'alpha' }).waitFor();
    });

    for (const [theme, language] of [
      ['dark', 'en'],
      ['light', 'zh'],
      ['dark', 'zh'],
    ]) {
      await check(`the conversation in ${theme} and ${language}`, async () => {
        const page = await open({ theme, language });
        await askAndWait(page, language === 'zh' ? '请展示所有内容' : 'Show me everything', 'chat_create');
        await page.locator('[data-testid="mermaid-diagram"] svg').waitFor();
        await shots(page, theme, language);
        await page.close();
      });
    }

    await check('a reply read aloud through the own server plays in the speech bar; a failed synthesis closes it with a message', async () => {
      const page = await open({ current: ownServer });
      await askAndWait(page, 'Show me everything', 'chat_create');
      const readAloud = page.locator('[data-message-id="current"] [data-testid="read-aloud"]');
      const before = sent('synthesize').length;
      await readAloud.click();
      const bar = page.getByTestId('speech-bar');
      await bar.waitFor();
      expect((await readAloud.getAttribute('aria-pressed')) === 'true', 'the read-aloud button is not marked while its reply plays');
      await until(() => sent('synthesize').length > before, 'synthesize did not return');
      const call = sent('synthesize').at(-1);
      expect(call.reply.ok, `synthesize failed: ${JSON.stringify(call.reply)}`);
      expect(/^synthesize-[\w-]{21}$/.test(call.args.clientId) && call.args.serverId === 'default_vimo_server' && call.args.voice === 'longwan_v2', `synthesize args: ${JSON.stringify(call.args)}`);
      expect(call.args.content.includes('alpha'), `synthesize was not given the reply: ${call.args.content.slice(0, 80)}`);
      expect((await bar.locator('audio').getAttribute('src'))?.startsWith('blob:'), 'the bar has no audio stream');
      await page.screenshot({ path: path.join(artefacts, 'chat-speech-bar.png') });
      await bar.getByRole('button', { name: 'close' }).click();
      await bar.waitFor({ state: 'detached' });

      // The server goes away: the next reading fails, and the bar closes with the reason.
      await stopChild(ownFake);
      const failedBefore = sent('synthesize').length;
      await readAloud.click();
      await until(() => sent('synthesize').length > failedBefore, 'the second synthesize did not return');
      expect(!sent('synthesize').at(-1).reply.ok, `synthesize without a server succeeded: ${JSON.stringify(sent('synthesize').at(-1).reply)}`);
      await page.getByTestId('error-toast').first().waitFor();
      await bar.waitFor({ state: 'detached' });
      await page.close();
    });

    await check('no page errors', async () => {
      expect(pageErrors.length === 0, pageErrors.join('\n'));
    });
  } finally {
    await stopChild(core?.host);
    await stopChild(chrome?.proc);
    await stopChild(fake);
    await stopChild(ownFake);
  }
}

await runChecks(main, 420_000);
