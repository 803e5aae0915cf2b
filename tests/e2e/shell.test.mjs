import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { useAppSession } from './webdriver.mjs';

const app = useAppSession();

test('the window opens centred at its size, on the page', async () => {
  const rect = await app.windowRect();
  assert.deepEqual([rect.width, rect.height], [1280, 820]);
  const { value } = await app.run('return document.getElementById("root").childElementCount;');
  assert.ok(value > 0, 'the page rendered into #root');
  await app.screenshot('shell-window');
});

test('an unknown command is refused with the shell text', async () => {
  assert.deepEqual(await app.invoke('no_such_command'), { error: 'Command no_such_command not found' });
});

test('a shell command the capability does not grant is refused', async () => {
  for (const name of ['plugin:opener|open_url', 'plugin:dialog|save', 'plugin:window|set_size']) {
    assert.deepEqual(await app.invoke(name, { url: 'https://example.org' }), {
      error: `Command ${name} not allowed by ACL`,
    });
  }
});

test('a reply reaches the page with its members in the order the native side wrote them', async () => {
  const { value } = await app.run('return Object.keys(await window.__BRINDLE_IPC__.invoke("auth_status", {}));');
  assert.deepEqual(value, [
    'kind',
    'quibb_available',
    'redirect_uri',
    'org',
    'org_name',
    'dev_build',
    'dev_sign_in',
    'dev_problem',
  ]);
});

test('a reply reaches the page with its text beyond ASCII as the native side wrote it', async () => {
  const name = 'Zoë & Søn · 東京 😀 “quoted”';
  const { value: settings } = await app.invoke('settings_get');
  await app.invoke('settings_set', { settings: { ...settings, org_name: name } });
  const { value } = await app.invoke('settings_get');
  assert.equal(value.org_name, name);
  await app.invoke('settings_set', { settings });
});

test('the application version comes from the shell', async () => {
  assert.deepEqual(await app.invoke('plugin:app|version'), { value: '0.4.1' });
});

test('the page cannot reach a network address', async () => {
  let reached = false;
  const server = createServer((_req, res) => {
    reached = true;
    res.end('{}');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  try {
    const url = `http://127.0.0.1:${server.address().port}/`;
    const { value } = await app.run('try { await fetch(args[0]); return "fetched"; } catch { return "blocked"; }', url);
    assert.equal(value, 'blocked');
    assert.equal(reached, false);
  } finally {
    server.close();
  }
});

test('an event emitted through the native side reaches a listener until it unsubscribes', async () => {
  const { value } = await app.run(`
    const ipc = window.__BRINDLE_IPC__;
    const seen = [];
    const handler = ipc.transformCallback((e) => seen.push(e.payload));
    const eventId = await ipc.invoke('plugin:event|listen', { event: 'test:ping', target: { kind: 'Any' }, handler });
    const arrived = () => new Promise((r) => setTimeout(r, 200));
    await ipc.invoke('plugin:event|emit', { event: 'test:ping', payload: { n: 1 } });
    await arrived();
    ipc.unregisterCallback(handler);
    await ipc.invoke('plugin:event|unlisten', { event: 'test:ping', eventId });
    await ipc.invoke('plugin:event|emit', { event: 'test:ping', payload: { n: 2 } });
    await arrived();
    return seen;`);
  assert.deepEqual(value, [{ n: 1 }]);
});

test('a link that would open a new window opens nothing in the web view', async () => {
  const { value } = await app.run(`
    const link = Object.assign(document.createElement('a'), { href: 'https://example.org/', target: '_blank' });
    document.body.append(link);
    const click = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
    link.dispatchEvent(click);
    link.remove();
    return { cancelled: click.defaultPrevented, at: location.href };`);
  assert.deepEqual(value, { cancelled: true, at: 'brindle://localhost/index.html' });
});

test('the window can be maximised and restored by command', async () => {
  const maximized = () => app.invoke('plugin:window|is_maximized', { label: 'main' });
  assert.deepEqual(await maximized(), { value: false });
  const toggled = async (expected) => {
    await app.invoke('plugin:window|toggle_maximize', { label: 'main' });
    for (let i = 0; i < 50 && (await maximized()).value !== expected; i++) await new Promise((r) => setTimeout(r, 100));
    return (await maximized()).value;
  };
  assert.equal(await toggled(true), true);
  const { value: size } = await app.invoke('plugin:window|outer_size', { label: 'main' });
  assert.ok(size.width > 1280 && size.height > 820, `maximised to ${JSON.stringify(size)}`);
  assert.equal(await toggled(false), false);
});
