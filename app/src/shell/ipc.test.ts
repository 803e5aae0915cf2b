// The shell's injected internals as the page runs them: the native side answers with the JSON
// text of an envelope, and the caller gets the reply with its members in the order written.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { beforeAll, expect, it } from 'vitest';
import { invoke } from './ipc';

const sent: unknown[] = [];
const answers = new Map<string, string>();

beforeAll(() => {
  const postMessage = (message: { cmd: string }) => {
    sent.push(message);
    return Promise.resolve(answers.get(message.cmd));
  };
  Object.assign(window, { webkit: { messageHandlers: { ipc: { postMessage } } } });
  const script = fileURLToPath(import.meta.resolve('../../../src/shell/scripts/ipc.js'));
  new Function(readFileSync(script, 'utf8'))();
});

it('resolves with the reply, its members in the order the native side wrote them', async () => {
  answers.set(
    'auth_status',
    '{"ok":{"kind":"none","quibb_available":false,"redirect_uri":"http://127.0.0.1:47613/callback",' +
      '"org":"","org_name":"","dev_build":false,"dev_sign_in":false,"dev_problem":null}}',
  );
  const reply = await invoke<Record<string, unknown>>('auth_status');
  expect(Object.keys(reply)).toEqual([
    'kind',
    'quibb_available',
    'redirect_uri',
    'org',
    'org_name',
    'dev_build',
    'dev_sign_in',
    'dev_problem',
  ]);
  expect(sent.at(-1)).toEqual({ cmd: 'auth_status', args: {} });
});

it.each([
  ['a text', '{"err":"switch to another organisation before removing this one"}'],
  ['an ApiError', '{"err":{"kind":"http","status":404,"message":"Not found","detail":{"zeta":1,"alpha":2}}}'],
])('rejects with %s as written', async (_name, text) => {
  answers.set('org_forget', text);
  const error = await invoke('org_forget', { org: 'mxv' }).catch((e: unknown) => e);
  expect(JSON.stringify(error)).toBe(JSON.stringify(JSON.parse(text).err));
});

it('resolves with null for a command that answers nothing', async () => {
  answers.set('settings_set', '{"ok":null}');
  await expect(invoke('settings_set', { settings: {} })).resolves.toBeNull();
});
