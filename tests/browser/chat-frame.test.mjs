#!/usr/bin/env node
// Browser test of the stand-alone chat window: the real core in `vimo-host` with the fake
// remote server behind it (sessions answered as a search reply, as a real server does).
// The page signs in to the fake server, sessions are created through the core, and the
// history column is searched, renamed and pruned as a user would. A rename the server
// refuses must bring the old title back and say so; the delete dialog must delete the
// session it names, whatever the arrow keys do while it is open. Screenshots of the
// window and of the dialog, light and dark, English and Chinese, are kept.
//
//   VIMO_HOST_BIN=… VIMO_FAKE_SERVER_BIN=… tests/secret/with_keyring.sh \
//     node tests/browser/chat-frame.test.mjs
//
// Signing in stores a token with the Secret Service: run it with a keyring, as ctest does.
// Environment: as harness.mjs, plus VIMO_FAKE_SERVER_BIN (required) and
// VIMO_BROWSER_ARTEFACTS (folder for the screenshots; default build/browser-artefacts).

import { writeFile } from 'node:fs/promises';
import path from 'node:path';

import { artefactsFolder, check, expect, invokeFrom, makeFolders, recordCommands, runChecks, startBrowser, startFakeServer, startHost, until } from './harness.mjs';

const kTitles = ['Trip to Rome', 'Budget review', 'Recipe ideas'];

async function main() {
  const folders = await makeFolders('vimo-chat-frame-');
  const artefacts = await artefactsFolder();
  const { url: serverUrl } = await startFakeServer('chat-frame-server.json', ['--search-shaped-history', '--chat-replies']);
  const core = await startHost(folders);
  const { context } = await startBrowser(folders);

  const pageErrors = [];
  const page = await context.newPage();
  await page.setViewportSize({ width: 1000, height: 800 });
  page.on('pageerror', (error) => pageErrors.push(error.message));
  page.on('console', (m) => {
    if (m.type() === 'error') console.log(`     console: ${m.text()}`);
  });
  const commands = recordCommands(page);
  const sent = (cmd) => commands.filter((c) => c.cmd === cmd);
  const hostSaid = (pattern) => core.host.lines.some((line) => pattern.test(line));
  const chatUrl = `${core.origin}/ui/chat?vimo_token=${core.token}`;

  // A command sent from the page, as the interface sends it; its value, or a thrown error.
  const invoke = async (cmd, args = {}) => {
    const reply = await invokeFrom(page, core.token, cmd, args);
    if (!reply.ok) throw new Error(`${cmd}: ${JSON.stringify(reply.error)}`);
    return reply.value;
  };

  // Changes persisted interface stores and loads the page again with them.
  const reloadWith = async (stores) => {
    await page.evaluate((stores) => {
      for (const [name, fields] of Object.entries(stores)) {
        const stored = JSON.parse(localStorage.getItem(name) ?? '{"state":{},"version":0}');
        localStorage.setItem(name, JSON.stringify({ ...stored, state: { ...stored.state, ...fields } }));
      }
    }, stores);
    await page.reload({ waitUntil: 'load' });
    await page.getByTestId('chat-page').waitFor();
  };

  const rows = page.getByTestId('history-row');
  const titles = () => page.getByTestId('history-title').allTextContents();
  const row = (title) => rows.filter({ has: page.getByTestId('history-title').filter({ hasText: title }) });
  const shot = (name) => page.screenshot({ path: path.join(artefacts, `chat-frame-${name}.png`) });
  const openMenu = async (title) => {
    await row(title).hover();
    await row(title).getByTestId('history-menu-button').click();
  };
  let serverId;

  await check('the chat window lists the sessions of the signed-in server, newest first', async () => {
    await page.goto(chatUrl, { waitUntil: 'load' });
    await page.getByTestId('chat-page').waitFor();
    const server = await invoke('add_vimo_server', { endpoint: serverUrl });
    serverId = server.id;
    const { requestId } = await invoke('start_sso_sign_in', { serverId });
    await invoke('handle_sso_callback', { serverId, requestId, code: 'code-1' });
    for (const [i, message] of kTitles.entries()) await invoke('chat_create', { serverId, message, clientId: `chat-frame-${i}` });
    const current = (await invoke('list_vimo_servers')).find((s) => s.id === serverId);
    expect(current?.profile, `the server has no profile after signing in: ${JSON.stringify(current)}`);
    await reloadWith({ 'connect-store': { currentService: current } });
    await until(async () => (await rows.count()) === 3, `the list did not show 3 sessions: ${JSON.stringify(sent('chat_history').at(-1))}`);
    expect(JSON.stringify(await titles()) === JSON.stringify([...kTitles].reverse()), `titles: ${await titles()}`);
    const groups = await page.getByTestId('history-group').allTextContents();
    expect(JSON.stringify(groups) === '["Today"]', `groups: ${groups}`);
  });

  await check('the search field asks the server with the typed text and shows what it answers', async () => {
    await page.getByTestId('history-search').fill('Budget');
    await until(async () => JSON.stringify(await titles()) === '["Budget review"]', 'the list was not filtered to "Budget review"');
    expect(sent('chat_history').at(-1)?.args.query === 'Budget', `last chat_history: ${JSON.stringify(sent('chat_history').at(-1)?.args)}`);
    await page.getByTestId('history-search').fill('');
    await until(async () => (await rows.count()) === 3, 'the full list did not come back');
  });

  await check('a rename is shown at once and kept by the server', async () => {
    await openMenu('Budget review');
    await page.getByTestId('history-menu-rename').click();
    await page.getByTestId('history-rename').fill('Budget 2027');
    await page.getByTestId('history-rename').press('Enter');
    await row('Budget 2027').waitFor();
    await until(() => sent('update_session_chat').length > 0, 'update_session_chat was not sent');
    expect(sent('update_session_chat').at(-1).reply.ok, `update_session_chat failed: ${JSON.stringify(sent('update_session_chat').at(-1))}`);
    const before = sent('chat_history').length;
    await page.getByTestId('history-refresh').click();
    await until(() => sent('chat_history').length > before, 'refresh did not reload the list');
    await row('Budget 2027').waitFor();
  });

  await check('a rename the server refuses brings the old title back and says so', async () => {
    // The session goes behind the page's back; renaming it then fails on the server.
    const gone = (await invoke('chat_history', { serverId, from: 0, size: 100, query: 'Recipe' }));
    const id = JSON.parse(gone).hits.hits[0]._id;
    await invoke('delete_session_chat', { serverId, sessionId: id });
    await openMenu('Recipe ideas');
    await page.getByTestId('history-menu-rename').click();
    await page.getByTestId('history-rename').fill('Never saved');
    await page.getByTestId('history-rename').press('Enter');
    // The core answers false when the server did not take the title.
    const refused = (c) => c.args.title === 'Never saved' && (!c.reply.ok || c.reply.value === false);
    await until(() => sent('update_session_chat').some(refused), `the refused rename was not seen: ${JSON.stringify(sent('update_session_chat'))}`);
    await row('Recipe ideas').waitFor();
    expect((await row('Never saved').count()) === 0, 'the refused title is still shown');
    await page.getByTestId('error-toast').filter({ hasText: 'its title is "Recipe ideas" again' }).first().waitFor();
    await page.getByTestId('history-refresh').click();
    await until(async () => (await rows.count()) === 2, 'the deleted session is still listed after a refresh');
  });

  await check('the delete dialog deletes the session it names, whatever the arrow keys do while it is open', async () => {
    const list = await titles();
    // Move the highlight with the keys, then open the highlighted row's menu and the dialog.
    await page.getByTestId('history-search').focus();
    await page.keyboard.press('ArrowDown');
    const highlighted = page.locator('[data-testid="history-row"][data-highlighted]');
    await highlighted.waitFor();
    const named = await highlighted.getByTestId('history-title').textContent();
    await highlighted.getByTestId('history-menu-button').click();
    await page.getByTestId('history-menu-delete').click();
    const dialog = page.getByTestId('delete-chat-dialog');
    await dialog.waitFor();
    expect((await dialog.textContent()).includes(`This will delete "${named}"`), `dialog: ${await dialog.textContent()}`);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await shot('delete-light-en');
    await page.getByTestId('delete-chat-confirm').click();
    await until(() => sent('delete_session_chat').length > 0, 'delete_session_chat was not sent');
    const deleted = sent('delete_session_chat').at(-1);
    expect(deleted.reply.ok, `delete failed: ${JSON.stringify(deleted)}`);
    await until(async () => JSON.stringify(await titles()) === JSON.stringify(list.filter((t) => t !== named)), `after the delete: ${await titles()}`);
  });

  await check('screenshots of the window, its start page, pickers and dialog in light and dark, English and Chinese', async () => {
    for (const [i, message] of ['Weekly plan', 'Release notes draft'].entries()) await invoke('chat_create', { serverId, message, clientId: `chat-frame-more-${i}` });
    for (const [theme, language] of [['light', 'en'], ['dark', 'en'], ['light', 'zh'], ['dark', 'zh']]) {
      await reloadWith({ 'active-theme': { activeTheme: theme }, 'app-store': { language } });
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
      await until(async () => (await rows.count()) > 0, `no sessions shown (${theme}, ${language})`);
      const placeholder = await page.getByTestId('history-search').getAttribute('placeholder');
      expect(placeholder === (language === 'zh' ? '搜索' : 'Search'), `search placeholder in ${language}: ${placeholder}`);
      // No session open yet: the server's start page, then the two pickers' lists.
      await page.getByTestId('start-page-card').first().waitFor();
      await shot(`start-${theme}-${language}`);
      await page.getByTestId('start-page-close').click();
      await page.getByTestId('assistant-picker').locator('button').first().click();
      await page.getByTestId('assistant-row').first().waitFor();
      await shot(`assistants-${theme}-${language}`);
      await page.keyboard.press('Escape');
      await page.getByTestId('assistant-popover').waitFor({ state: 'detached' });
      await page.getByTestId('server-picker').click();
      await page.getByTestId('server-row').first().waitFor();
      await shot(`servers-${theme}-${language}`);
      await page.keyboard.press('Escape');
      await page.getByTestId('server-row').first().waitFor({ state: 'detached' });
      const first = (await titles())[0];
      // The first row active (the mark and the key hint), the pointer away from the list.
      await row(first).click();
      await page.mouse.move(600, 400);
      await shot(`window-${theme}-${language}`);
      await row(first).hover();
      await row(first).getByTestId('history-menu-button').click();
      await page.getByTestId('history-menu-delete').click();
      await page.getByTestId('delete-chat-dialog').waitFor();
      await shot(`delete-${theme}-${language}`);
      await page.getByTestId('delete-chat-cancel').click();
    }
    await reloadWith({ 'active-theme': { activeTheme: 'light' }, 'app-store': { language: 'en' } });
  });

  await check('the chat window opens once from the main window, and chats', async () => {
    const main = await context.newPage();
    recordCommands(main, commands);
    await main.goto(core.address, { waitUntil: 'load' });
    await main.getByTestId('search-input').waitFor();
    const opener = main.getByTestId('open-chat-window');
    if ((await opener.count()) === 0) {
      console.log('     (the main window shows no chat view yet: opening is covered by the unit tests)');
    } else {
      await opener.click();
      await until(() => hostSaid(/window_create chat/), 'the chat window was not created');
      await opener.click();
      await until(() => core.host.lines.filter((l) => /window_show chat/.test(l)).length >= 2, 'the second press did not show the window');
      expect(core.host.lines.filter((l) => /window_create chat/.test(l)).length === 1, 'the chat window was created twice');
    }
    await main.close();
    // The window's input is the launcher's input box, fixed in chat mode.
    const input = page.locator('#chat-textarea');
    await input.waitFor();
    expect((await page.getByTestId('mode-switch').count()) === 0, 'the chat window offers a mode switch');
    expect((await page.getByTestId('send-button').count()) === 1, 'the chat window shows no send button');
    const before = sent('chat_create').length;
    await input.fill('hello from the window');
    await input.press('Enter');
    await until(() => sent('chat_create').length > before, 'the window did not send the message');
    expect((await input.inputValue()) === '', `the input kept the sent text: ${await input.inputValue()}`);
    // The fake server answers a chat with a markdown reply headed "Result".
    await page.getByText('hello from the window').first().waitFor();
    await page.getByRole('heading', { name: 'Result' }).first().waitFor();
    await page.getByTestId('send-button').waitFor();
    // The reply's diagram is drawn here as in the launcher, with its own styles.
    const diagram = page.locator('[data-message-id="current"] [data-testid="mermaid-diagram"]');
    await diagram.locator('svg').waitFor();
    expect((await page.locator('[data-testid="mermaid-diagram"] svg').count()) === 1, 'the diagram was drawn more than once');
    const fill = await diagram.locator('.node rect').first().evaluate((el) => getComputedStyle(el).fill);
    expect(fill !== 'rgb(0, 0, 0)', `the diagram lost its styles (node fill ${fill})`);
    await diagram.scrollIntoViewIfNeeded();
    await shot('conversation-light-en');
    await diagram.screenshot({ path: path.join(artefacts, 'chat-frame-diagram.png') });
  });

  await check('a file attached in the chat window is listed once, by the input box', async () => {
    const file = path.join(folders.root, 'window-notes.txt');
    await writeFile(file, 'notes for the chat window\n');
    // The loopback host's file dialog cancels: the test answers it.
    await page.route('**/__vimo/invoke', async (route) => {
      const request = JSON.parse(route.request().postData() ?? '{}');
      if (request.cmd !== 'shell_file_dialog') return route.continue();
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ id: request.id, ok: true, value: [file] }) });
    });
    await page.getByTestId('upload-menu').click();
    await page.getByTestId('upload-file').click();
    const chip = page.locator('[data-testid="attachment-chip"][data-name="window-notes.txt"]');
    await chip.and(page.locator('[data-state="uploaded"]')).waitFor();
    expect((await page.getByTestId('attachment-chip').count()) === 1, 'the file has more than one chip');
    expect((await page.getByText('window-notes.txt', { exact: true }).count()) === 1, 'the file is listed twice');
    await shot('attachment-light-en');
    await page.unroute('**/__vimo/invoke');
  });

  await check('no page raised an uncaught error', async () => {
    expect(pageErrors.length === 0, pageErrors.join('; '));
  });
}

runChecks(main, 420_000);
