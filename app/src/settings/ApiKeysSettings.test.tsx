import { act, fireEvent, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AuthStatus } from '../api';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { renderInWorkspace, storeValue } from '../test/storeAndNav';
import { ApiKeysSettings } from './ApiKeysSettings';
import type { ApiKey } from './apiKeys';

let shell: FakeShell;
let mine: ApiKey[];
/** The organisation's keys, or the status the service refuses them with. */
let workspace: ApiKey[] | number;

const forbidden = { kind: 'http', status: 403, message: 'HTTP 403' };
const ana = { email: 'ana@example.org', username: 'ana' };
const newKey = 'vrel_k3y_5ecret_0123456789abcdef';

const key = (id: number, fields: Partial<ApiKey> = {}): ApiKey => ({
  id,
  name: `Key ${id}`,
  key_prefix: `vrel_${id}`,
  kind: 'personal',
  owner: ana,
  scope: 'all',
  read_only: false,
  permissions: ['vrel:access'],
  is_active: true,
  created_at: `2026-03-0${id}T10:00:00Z`,
  last_used_at: '',
  ...fields,
});

beforeEach(() => {
  shell = installFakeShell();
  mine = [];
  workspace = 403;
  shell.answer('api_get', ({ path }) => {
    if (path === '/api/auth/my-api-keys/') return mine;
    if (typeof workspace === 'number') throw { ...forbidden, status: workspace };
    return workspace;
  });
  shell.answer('api_write', ({ path, body }) => ({ ...key(9, { name: body.name }), key: newKey, path }));
  shell.answer('api_delete', () => null);
});

afterEach(() => vi.restoreAllMocks());

const settle = () => act(() => new Promise<void>((done) => setTimeout(done, 0)));

async function showKeys(kind: AuthStatus['kind'] = 'quibb') {
  const store = storeValue();
  renderInWorkspace(<ApiKeysSettings />, { store: storeValue({ auth: { ...store.auth, kind, org: 'acme' } }) });
  await settle();
}

const nameField = () => screen.getByPlaceholderText('The app that will use it') as HTMLInputElement;
const typeName = (name: string) => fireEvent.input(nameField(), { target: { value: name } });
const makeButton = () => screen.getByRole('button', { name: /^(Make key|Making…)$/ }) as HTMLButtonElement;
const problemText = () => document.querySelector('.field-error')?.textContent ?? null;
/** Each choice's own words, without the line beside it. */
const choiceLabels = () =>
  [...document.querySelectorAll('input[name=key-choice]')].map((input) =>
    [...input.closest('label')!.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join(''),
  );
const listed = () => [...document.querySelectorAll('.key-list > *')].map((line) => line.querySelector('.faint')!.textContent);
const writes = () => shell.calls.filter((c) => c.cmd === 'api_write').map((c) => c.args);

describe('ApiKeysSettings: the form', () => {
  it.each([
    ['a'.repeat(100), null, false],
    ['🙂'.repeat(100), null, false],
    ['   ', 'Give the key a name: the app that uses it.', true],
    ['', null, true],
  ])('a name of %j shows %j', async (name, problem, disabled) => {
    await showKeys();
    typeName(name);
    expect(problemText()).toBe(problem);
    expect(makeButton().disabled).toBe(disabled);
  });

  it('stops a typed name at 100 characters', async () => {
    await showKeys();
    typeName('a'.repeat(101));
    expect((screen.getByPlaceholderText('The app that will use it') as HTMLInputElement).value).toBe('a'.repeat(100));
    expect(problemText()).toBeNull();
  });

  it('is not offered to a personal key, while the list still loads', async () => {
    mine = [key(1)];
    await showKeys('key');
    expect(screen.queryByPlaceholderText('The app that will use it')).toBeNull();
    expect(screen.getByText('To make a key, sign in with your organisation’s Quibb sign-in. A key can’t make another key.')).toBeTruthy();
    expect(listed()).toHaveLength(1);
  });

  it('makes a personal key with the permissions of the choice', async () => {
    await showKeys();
    expect(screen.queryByText(/Personal: acts as you/)).toBeNull();
    typeName(' Build bot ');
    fireEvent.click(screen.getByRole('radio', { name: /Read, write and manage/ }));
    fireEvent.click(makeButton());
    await settle();
    expect(writes()).toEqual([
      { method: 'POST', path: '/api/auth/my-api-keys/', body: { name: 'Build bot', read_only: false, permissions: ['vrel:access', 'vrel:manage'] } },
    ]);
  });

  it('drops "manage" for a workspace key and sends neither permissions nor read only', async () => {
    workspace = [];
    await showKeys();
    expect(screen.getByText(/As an admin you can also make workspace keys/)).toBeTruthy();
    fireEvent.click(screen.getByRole('radio', { name: /Read, write and manage/ }));
    fireEvent.click(screen.getByRole('radio', { name: /Workspace: for a server integration, not tied to you/ }));
    expect(choiceLabels()).toEqual([' Read only', ' Do everything (full)']);
    expect(screen.getByText('Every permission the organisation has.')).toBeTruthy();
    typeName('Deploys');
    fireEvent.keyDown(nameField(), { key: 'Enter' });
    await settle();
    expect(writes()).toEqual([{ method: 'POST', path: '/api/auth/api-keys/', body: { name: 'Deploys', read_only: false } }]);
  });

  it('keeps "Read only" and leaves no hidden "manage" to come back when the kind changes', async () => {
    workspace = [];
    await showKeys();
    const kind = (name: RegExp) => fireEvent.click(screen.getByRole('radio', { name }));
    const checkedChoice = () => {
      const inputs = [...document.querySelectorAll<HTMLInputElement>('input[name=key-choice]')];
      return choiceLabels()[inputs.findIndex((input) => input.checked)];
    };
    fireEvent.click(screen.getByRole('radio', { name: /Read only/ }));
    kind(/Workspace:/);
    expect(checkedChoice()).toBe(' Read only');
    kind(/Personal:/);
    fireEvent.click(screen.getByRole('radio', { name: /Read, write and manage/ }));
    kind(/Workspace:/);
    expect(checkedChoice()).toBe(' Do everything (full)');
    kind(/Personal:/);
    expect(checkedChoice()).toBe(' Read and write');
  });

  it.each([
    ['the name has a problem', () => typeName('   ')],
    [
      'a make is in flight',
      () => {
        shell.answer('api_write', () => new Promise(() => {}));
        typeName('Bot');
        fireEvent.keyDown(nameField(), { key: 'Enter' });
      },
    ],
  ])('does nothing on Enter while %s', async (_while, arrange) => {
    await showKeys();
    arrange();
    const before = writes().length;
    fireEvent.keyDown(nameField(), { key: 'Enter' });
    await settle();
    expect(writes()).toHaveLength(before);
  });

  it('makes a personal key once a failed reload of the organisation’s keys hides the kind', async () => {
    workspace = [];
    await showKeys();
    fireEvent.click(screen.getByRole('radio', { name: /Workspace:/ }));
    typeName('Deploys');
    workspace = 500;
    fireEvent.click(makeButton());
    await settle();
    expect(screen.queryByRole('radio', { name: /Workspace:/ })).toBeNull();
    expect(screen.queryByText(/As an admin/)).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    typeName('Bot');
    fireEvent.click(makeButton());
    await settle();
    expect(writes().map((w) => w.path)).toEqual(['/api/auth/api-keys/', '/api/auth/my-api-keys/']);
    expect(writes()[1].body).toEqual({ name: 'Bot', read_only: false, permissions: ['vrel:access'] });
  });

  it('shows the failure of a make', async () => {
    shell.answer('api_write', () => {
      throw { kind: 'http', status: 400, message: 'HTTP 400', detail: { name: ['Too long.'] } };
    });
    await showKeys();
    typeName('Bot');
    fireEvent.click(makeButton());
    await settle();
    expect(screen.getByRole('alert').textContent).toBe("Brindlewick didn't accept that: name: Too long.");
    expect(nameField().value).toBe('Bot');
  });
});

describe('ApiKeysSettings: a new key', () => {
  async function makeOne() {
    await showKeys();
    typeName('Bot');
    fireEvent.click(makeButton());
    await settle();
  }

  it('is shown once with its usage, and kept nowhere else', async () => {
    await makeOne();
    expect(screen.getByRole('status').querySelector('p')!.textContent).toBe('“Bot” is ready. Copy the key now: it is not shown again.');
    expect((screen.getByLabelText('The new key') as HTMLInputElement).value).toBe(newKey);
    expect(document.querySelector('.key-usage')!.textContent).toContain('  X-Brindle-Org: acme');
    expect(nameField().value).toBe('');
    expect(shell.calls.filter((c) => c.args.path === '/api/auth/my-api-keys/' && c.cmd === 'api_get')).toHaveLength(2);
    const storage = JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage });
    expect(storage).not.toContain(newKey);

    fireEvent.click(screen.getByRole('button', { name: 'Done, I have it' }));
    expect(document.body.textContent).not.toContain(newKey);
  });

  it.each([
    ['copies', () => Promise.resolve(), 'Copied', null],
    ['says so when it cannot copy', () => Promise.reject(new Error('denied')), 'Copy', 'Could not copy; select the key and copy it.'],
  ])('%s', async (_what, writeText, button, error) => {
    const clipboard = { writeText: vi.fn(writeText) };
    vi.stubGlobal('navigator', { ...navigator, clipboard });
    await makeOne();
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await settle();
    expect(clipboard.writeText).toHaveBeenCalledWith(newKey);
    expect(screen.getByRole('button', { name: button })).toBeTruthy();
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(error);
    vi.unstubAllGlobals();
  });
});

describe('ApiKeysSettings: the list', () => {
  it('lists the own keys, active newest first and revoked last, with what each may do', async () => {
    mine = [
      key(1, { read_only: true }),
      key(2, { scope: 'HBR', permissions: ['vrel:access', 'vrel:manage'] }),
      key(3, { is_active: false }),
      key(4, { permissions: ['vrel:access', 'vrel:manage'] }),
    ];
    await showKeys();
    expect(listed()).toEqual([
      'vrel_4… · personal · read, write and manage · never used',
      'vrel_2… · personal · only HBR, read only · never used',
      'vrel_1… · personal · read only · never used',
      'vrel_3… · personal · read and write · revoked',
    ]);
    const revoked = document.querySelector('.key-list > .revoked')!;
    expect(revoked.textContent).toContain('Key 3');
    expect(screen.getAllByRole('button', { name: 'Revoke' })).toHaveLength(3);
  });

  it('lists every key of the organisation to an administrator, with the owners', async () => {
    mine = [key(1)];
    workspace = [key(1), key(2, { kind: 'workspace', owner: null }), key(3, { owner: { username: 'bo' } })];
    await showKeys();
    expect(listed()).toEqual([
      'vrel_3… · bo · read and write · never used',
      'vrel_2… · workspace · full (workspace) · never used',
      'vrel_1… · ana@example.org · read and write · never used',
    ]);
  });

  it.each([
    ['while the own keys load', () => new Promise(() => {}), 'Loading…'],
    ['with no keys', () => [], 'No keys yet.'],
  ])('says so %s', async (_when, answer, text) => {
    shell.answer('api_get', ({ path }) => (path === '/api/auth/my-api-keys/' ? answer() : Promise.reject(forbidden)));
    await showKeys();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it.each([
    [false, []],
    [true, [{ path: '/api/auth/my-api-keys/1/' }]],
  ])('revokes a key only when confirmed (%s)', async (confirmed, deletes) => {
    mine = [key(1, { name: 'Bot' })];
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(confirmed);
    await showKeys();
    fireEvent.click(screen.getByRole('button', { name: 'Revoke' }));
    await settle();
    expect(confirm).toHaveBeenCalledWith('Revoke “Bot”? Any app using it stops working at once.');
    expect(shell.calls.filter((c) => c.cmd === 'api_delete').map((c) => c.args)).toEqual(deletes);
  });
});
