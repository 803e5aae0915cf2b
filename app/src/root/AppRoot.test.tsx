import { fireEvent, render, screen, within } from '@testing-library/preact';
import { options, render as renderWithoutAct, type VNode } from 'preact';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { AuthStatus } from '../api';
import { deferred, flush } from '../test/async';
import { authStatus, orgEntry } from '../test/auth';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { themeStorageKey } from '../theme';
import { AppRoot, askStartReads } from './AppRoot';

let shell: FakeShell;
/** What auth_status answers: a status, or a function giving the answer (a status, a promise, or a throw). */
let status: AuthStatus | (() => unknown);
/** What GET /api/auth/me/ answers. */
let me: () => unknown;
/** The access checks sent: GET /api/auth/me/ while no workspace is shown, as the workspace's store asks for the person itself. */
let accessChecks: number;

// The workspace's code loads once a sign-in is known; compiled ahead here, a test's few rounds
// of replies see it drawn, as the window does once the code is in memory.
beforeAll(() => import('./SignedIn'));

beforeEach(() => {
  shell = installFakeShell();
  status = authStatus();
  me = () => ({ id: 7, email: 'ada@mxv.test' });
  // A fresh object at every read, as the bridge gives.
  shell.answer('auth_status', () => (typeof status === 'function' ? status() : { ...status }));
  shell.answer('settings_get', () => ({ poll_seconds: 30 }));
  accessChecks = 0;
  shell.answer('api_get', ({ path }) => {
    if (path !== '/api/auth/me/') return [];
    if (!document.querySelector('.workspace')) accessChecks++;
    return me();
  });
  shell.answer('orgs_list', () => []);
  shell.answer('plugin:window|is_maximized', () => false);
});

afterEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
});

const sent = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const httpError = (status: number) => ({ kind: 'http', status, message: `HTTP ${status}` });
const notSignedIn = { kind: 'auth', status: 0, message: 'not signed in: the Quibb sign-in for this organisation expired' };

/** The screen under the title bar, told from what is drawn. */
function shownScreen(): string {
  const app = document.querySelector('.app')!;
  const card = app.querySelector('.signin-card');
  if (card) return card.querySelector('h1')!.textContent === 'No access' ? 'no-access' : 'signin';
  if (app.querySelector('.workspace')) return 'workspace';
  if (app.querySelector('.page .error-note')) return 'startup-error';
  const spinner = app.querySelector('.spinner-row')?.textContent;
  if (spinner === 'Starting…') return 'starting';
  if (spinner === 'Checking your access…') return 'checking';
  return 'nothing';
}

async function start() {
  render(<AppRoot />);
  await flush();
}

describe('AppRoot: the first screen', () => {
  const rows: [name: string, first: AuthStatus | (() => unknown), answer: () => unknown, screen: string][] = [
    ['signed out', authStatus(), me, 'signin'],
    ['a personal key the service accepts', authStatus({ kind: 'key' }), () => ({ id: 7 }), 'workspace'],
    ['an organisation sign-in the service accepts', authStatus({ kind: 'quibb' }), () => ({ id: 7 }), 'workspace'],
    ['access not answered yet', authStatus({ kind: 'quibb' }), () => new Promise(() => {}), 'checking'],
    ['access refused with 401', authStatus({ kind: 'quibb' }), () => Promise.reject(httpError(401)), 'no-access'],
    ['access refused with 403', authStatus({ kind: 'key' }), () => Promise.reject(httpError(403)), 'no-access'],
    ['a 404 from the check', authStatus({ kind: 'key' }), () => Promise.reject(httpError(404)), 'workspace'],
    ['a 500 from the check', authStatus({ kind: 'key' }), () => Promise.reject(httpError(500)), 'workspace'],
    ['a network failure of the check', authStatus({ kind: 'quibb' }), () => Promise.reject({ kind: 'network', status: 0, message: 'timed out' }), 'workspace'],
    ['an unreadable reply to the check', authStatus({ kind: 'quibb' }), () => Promise.reject({ kind: 'reply', status: 200, message: 'not JSON' }), 'workspace'],
    ['a failed status', () => Promise.reject('keychain: the secret service is locked'), me, 'startup-error'],
    ['a status not answered yet', () => new Promise(() => {}), me, 'starting'],
  ];

  it.each(rows)('%s', async (_name, first, answer, expected) => {
    status = first;
    me = answer;
    await start();
    expect(shownScreen()).toBe(expected);
  });

  it.each([
    ['its name', 'Marsh Vale', 'mxv', 'Brindlewick no longer accepts this sign-in for Marsh Vale. Sign out and sign in again.'],
    ['its slug when it has no name', '', 'mxv', 'Brindlewick no longer accepts this sign-in for mxv. Sign out and sign in again.'],
    ['"This organisation" when both are blank', '', '', 'Brindlewick no longer accepts this sign-in for This organisation. Sign out and sign in again.'],
  ])('explains a 401 with the organisation by %s', async (_name, org_name, org, text) => {
    status = authStatus({ kind: 'quibb', org, org_name });
    shell.answer('org_choose', () => Promise.reject('no such organisation'));
    me = () => Promise.reject(httpError(401));
    await start();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('follows the reads asked before its first render, asking neither again', async () => {
    render(<AppRoot firstReads={askStartReads()} />);
    await flush();
    expect([sent('auth_status'), sent('settings_get')].map((calls) => calls.length)).toEqual([1, 1]);
    expect(shownScreen()).toBe('signin');
  });

  it.each([
    ['the status first', ['auth_status', 'settings_get'], true],
    ['the settings first', ['settings_get', 'auth_status'], true],
    ['the status first, with the settings failing', ['auth_status', 'settings_get'], false],
  ] as const)('draws "Starting…" and then the sign-in screen, once for the two start replies: %s', async (_name, order, settingsRead) => {
    const replies = { auth_status: deferred<unknown>(), settings_get: deferred<unknown>() };
    shell.answer('auth_status', () => replies.auth_status.promise);
    shell.answer('settings_get', () => replies.settings_get.promise);
    let draws = 0;
    const before = options.diffed;
    options.diffed = (vnode: VNode) => {
      if (vnode.type === AppRoot) draws++;
      before?.(vnode);
    };
    try {
      await start();
      expect(shownScreen()).toBe('starting');
      draws = 0;
      for (const cmd of order) {
        if (cmd === 'auth_status') replies.auth_status.resolve(authStatus());
        else if (settingsRead) replies.settings_get.resolve({ poll_seconds: 30 });
        else replies.settings_get.reject('settings: unreadable');
        await flush();
      }
    } finally {
      options.diffed = before;
    }
    expect(shownScreen()).toBe('signin');
    expect(draws).toBe(1);
  });

  it('explains a 401 with the name learned while the check was under way', async () => {
    const check = deferred<unknown>();
    me = () => check.promise;
    status = authStatus({ kind: 'quibb', org_name: '' });
    shell.answer('org_choose', () => {
      status = authStatus({ kind: 'quibb' });
      return null;
    });
    await start();
    expect(sent('auth_status')).toHaveLength(2);
    check.reject(httpError(401));
    await flush();
    expect(screen.getByText('Brindlewick no longer accepts this sign-in for Marsh Vale. Sign out and sign in again.')).toBeTruthy();
  });

  it('shows the start-up failure with "Try again", which reads the status again', async () => {
    status = () => Promise.reject('keychain: the secret service is locked');
    await start();
    expect(document.querySelector('.page .error-note')!.textContent).toContain('keychain: the secret service is locked');
    status = authStatus();
    fireEvent.click(button('Try again'));
    await flush();
    expect(shownScreen()).toBe('signin');
  });

  it('asks for the sign-in state and the settings as it mounts, without waiting for a frame', () => {
    // The first frame of a web view painting in software can take a tenth of a second.
    const root = document.body.appendChild(document.createElement('div'));
    renderWithoutAct(<AppRoot />, root);
    expect(shell.calls.map((c) => c.cmd)).toEqual(expect.arrayContaining(['auth_status', 'settings_get']));
    renderWithoutAct(null, root);
    root.remove();
  });

  it('applies the stored theme once at start', async () => {
    localStorage.setItem(themeStorageKey, 'light');
    await start();
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
  });
});

describe('AppRoot: the organisation name', () => {
  it('asks org_choose once for a nameless organisation, and not again when it stays nameless', async () => {
    status = authStatus({ kind: 'quibb', org_name: '' });
    shell.answer('org_choose', () => null);
    await start();
    await flush();
    expect(sent('org_choose')).toEqual([{ org: 'mxv' }]);
    expect(sent('auth_status')).toHaveLength(2);
  });

  it('reads the status again after the name was stored', async () => {
    status = authStatus({ kind: 'key', org_name: '' });
    shell.answer('org_choose', () => {
      status = authStatus({ kind: 'key' });
      return null;
    });
    await start();
    await flush();
    expect(sent('org_choose')).toHaveLength(1);
    expect(document.querySelector('.org-name')!.textContent).toBe('Marsh Vale');
  });

  it('ignores a failed name lookup', async () => {
    status = authStatus({ kind: 'quibb', org_name: '' });
    shell.answer('org_choose', () => Promise.reject('Quibb is unreachable'));
    await start();
    await flush();
    expect(sent('org_choose')).toHaveLength(1);
    expect(sent('auth_status')).toHaveLength(1);
    expect(shownScreen()).toBe('workspace');
  });

  it.each([
    ['signed out', authStatus({ org_name: '' })],
    ['without an organisation', authStatus({ kind: 'key', org: '', org_name: '' })],
    ['with a name', authStatus({ kind: 'key' })],
  ])('does not look the name up %s', async (_name, first) => {
    status = first;
    await start();
    expect(sent('org_choose')).toEqual([]);
  });
});

describe('AppRoot: stale replies', () => {
  it('drops an access reply for an organisation that is no longer current', async () => {
    const forMxv = deferred<unknown>();
    const forKestrel = deferred<unknown>();
    const checks = [forMxv, forKestrel];
    me = () => checks.shift()!.promise;
    status = authStatus({ kind: 'quibb', org_name: '' });
    shell.answer('org_choose', () => {
      status = authStatus({ kind: 'quibb', org: 'kestrel', org_name: 'Kestrel' });
      return null;
    });
    await start();
    expect(accessChecks).toBe(2);
    forKestrel.resolve({ id: 7 });
    await flush();
    expect(shownScreen()).toBe('workspace');
    forMxv.reject(httpError(401));
    await flush();
    expect(shownScreen()).toBe('workspace');
    expect(document.querySelector('.org-name')!.textContent).toBe('Kestrel');
  });

  it('drops an access reply that arrives after it is gone', async () => {
    const check = deferred<unknown>();
    me = () => check.promise;
    status = authStatus({ kind: 'quibb' });
    const { unmount } = render(<AppRoot />);
    await flush();
    unmount();
    check.reject(notSignedIn);
    await flush();
    expect(sent('auth_status')).toHaveLength(1);
  });

  it('lets the status reply that arrives last win, whatever the order of the reads', async () => {
    const first = deferred<AuthStatus>();
    const second = deferred<AuthStatus>();
    const replies = [() => Promise.reject('keychain: locked'), () => first.promise, () => second.promise];
    status = () => replies.shift()!();
    await start();
    fireEvent.click(button('Try again'));
    fireEvent.click(button('Try again'));
    await flush();
    expect(sent('auth_status')).toHaveLength(3);
    second.resolve(authStatus({ kind: 'key' }));
    await flush();
    expect(shownScreen()).toBe('workspace');
    first.resolve(authStatus());
    await flush();
    expect(shownScreen()).toBe('signin');
  });
});

describe('AppRoot: a new sign-in is checked afresh', () => {
  const signOutFrom: Record<string, () => void> = {
    'no-access': () => fireEvent.click(button('Sign out')),
    workspace: () => fireEvent.click(screen.getByTitle('Sign out of Marsh Vale')),
  };
  const rows: [name: string, kind: 'quibb' | 'key', first: () => unknown, firstScreen: string, second: unknown, secondScreen: string][] = [
    ['a refusal is not shown again', 'quibb', () => Promise.reject(httpError(403)), 'no-access', { id: 7 }, 'workspace'],
    ['a grant does not open the workspace', 'quibb', () => ({ id: 7 }), 'workspace', httpError(401), 'no-access'],
    ['a refusal of a personal key is not shown again', 'key', () => Promise.reject(httpError(401)), 'no-access', { id: 7 }, 'workspace'],
  ];

  it.each(rows)('after signing out and in again to the same organisation: %s', async (_name, kind, first, firstScreen, second, secondScreen) => {
    status = authStatus({ kind });
    me = first;
    shell.answer('auth_sign_out', () => {
      status = authStatus();
      return null;
    });
    const signedIn = () => {
      status = authStatus({ kind });
      return null;
    };
    shell.answer('auth_sign_in', signedIn);
    shell.answer('auth_use_key', signedIn);
    await start();
    expect(shownScreen()).toBe(firstScreen);
    signOutFrom[firstScreen]();
    await flush();
    expect(shownScreen()).toBe('signin');

    const check = deferred<unknown>();
    me = () => check.promise;
    if (kind === 'quibb') fireEvent.click(button('Sign in with Marsh Vale'));
    else {
      fireEvent.input(screen.getByLabelText(/Personal Brindlewick key/), { target: { value: 'vrel_k3y' } });
      fireEvent.click(button('Use this key'));
    }
    await flush();
    expect(accessChecks).toBe(2);
    expect(shownScreen()).toBe('checking');
    if (secondScreen === 'no-access') check.reject(second);
    else check.resolve(second);
    await flush();
    expect(shownScreen()).toBe(secondScreen);
  });
});

describe('AppRoot: flows', () => {
  it('signs in with a personal key and reaches the workspace', async () => {
    shell.answer('auth_use_key', ({ key }) => {
      status = authStatus({ kind: 'key' });
      return key;
    });
    await start();
    fireEvent.input(screen.getByLabelText(/Personal Brindlewick key/), { target: { value: 'vrel_k3y' } });
    fireEvent.click(button('Use this key'));
    await flush();
    expect(sent('auth_use_key')).toEqual([{ key: 'vrel_k3y' }]);
    expect(accessChecks).toBe(1);
    expect(shownScreen()).toBe('workspace');
  });

  it('starts the organisation sign-in by itself after the check found the sign-in gone', async () => {
    status = authStatus({ kind: 'quibb' });
    me = () => {
      status = authStatus();
      return Promise.reject(notSignedIn);
    };
    shell.answer('auth_sign_in', () => new Promise(() => {}));
    await start();
    await flush();
    expect(shownScreen()).toBe('signin');
    expect(sent('auth_sign_in')).toHaveLength(1);
    expect(button('Waiting for the browser…').disabled).toBe(true);
  });

  it('"Choose another organisation" signs out and opens the organisation step, empty and without starting a sign-in', async () => {
    status = authStatus({ kind: 'quibb' });
    me = () => Promise.reject(httpError(403));
    shell.answer('auth_sign_out', () => {
      status = authStatus();
      return null;
    });
    await start();
    fireEvent.click(button('Choose another organisation'));
    await flush();
    expect(sent('auth_sign_out')).toEqual([{}]);
    const field = screen.getByRole('textbox', { name: /Your organisation/ }) as HTMLInputElement;
    expect(field.value).toBe('');
    expect(sent('auth_sign_in')).toEqual([]);
  });

  it('shows a failed sign-out on the no-access screen and stays there; "Sign out" then opens the sign-in step', async () => {
    status = authStatus({ kind: 'key' });
    me = () => Promise.reject(httpError(401));
    shell.answer('auth_sign_out', () => Promise.reject('cannot remove the credential: busy'));
    await start();
    fireEvent.click(button('Sign out'));
    await flush();
    expect(shownScreen()).toBe('no-access');
    expect(document.querySelector('.signin-card .error-note')!.textContent).toBe('cannot remove the credential: busy');
    shell.answer('auth_sign_out', () => {
      status = authStatus();
      return null;
    });
    fireEvent.click(button('Sign out'));
    await flush();
    expect(shownScreen()).toBe('signin');
    expect(button('Sign in with Marsh Vale')).toBeTruthy();
  });

  it('signs out from the workspace', async () => {
    status = authStatus({ kind: 'quibb' });
    shell.answer('auth_sign_out', () => {
      status = authStatus();
      return null;
    });
    await start();
    fireEvent.click(screen.getByTitle('Sign out of Marsh Vale'));
    await flush();
    expect(shownScreen()).toBe('signin');
  });

  it('switches organisation from the workspace and checks the new one', async () => {
    status = authStatus({ kind: 'quibb' });
    shell.answer('orgs_list', () => [orgEntry('mxv', { name: 'Marsh Vale', current: true }), orgEntry('kestrel', { name: 'Kestrel' })]);
    shell.answer('org_choose', ({ org }) => {
      status = authStatus({ kind: 'quibb', org, org_name: 'Kestrel' });
      return null;
    });
    await start();
    fireEvent.click(document.querySelector('.org')!);
    await flush();
    fireEvent.click(screen.getByRole('menuitem', { name: /^Kestrel/ }));
    await flush();
    expect(sent('org_choose')).toEqual([{ org: 'kestrel' }]);
    expect(accessChecks).toBe(2);
    expect(shownScreen()).toBe('workspace');
    expect(document.querySelector('.org-name')!.textContent).toBe('Kestrel');
  });

  it('"Add an organization" then "Cancel" brings back a fresh workspace without a new check', async () => {
    status = authStatus({ kind: 'quibb' });
    await start();
    fireEvent.click(document.querySelector('.org')!);
    await flush();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Add an organization' }));
    await flush();
    expect(shownScreen()).toBe('signin');
    expect((screen.getByRole('textbox', { name: /Your organisation/ }) as HTMLInputElement).value).toBe('');
    fireEvent.click(button('Cancel'));
    await flush();
    expect(shownScreen()).toBe('workspace');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(accessChecks).toBe(1);
  });

  it('adding a new organisation leads to its sign-in', async () => {
    status = authStatus({ kind: 'quibb' });
    shell.answer('org_choose', ({ org }) => {
      status = authStatus({ org: org.trim(), org_name: 'Tern' });
      return null;
    });
    await start();
    fireEvent.click(document.querySelector('.org')!);
    await flush();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Add an organization' }));
    await flush();
    fireEvent.input(screen.getByRole('textbox', { name: /Your organisation/ }), { target: { value: 'tern' } });
    fireEvent.click(button('Continue'));
    await flush();
    expect(shownScreen()).toBe('signin');
    expect(button('Sign in with Tern')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
  });

  it('opens an organisation already signed in here from the sign-in screen', async () => {
    shell.answer('orgs_list', () => [orgEntry('kestrel', { name: 'Kestrel' })]);
    shell.answer('org_choose', ({ org }) => {
      status = authStatus({ kind: 'key', org, org_name: 'Kestrel' });
      return null;
    });
    await start();
    fireEvent.click(button('Open Kestrel'));
    await flush();
    expect(sent('org_choose')).toEqual([{ org: 'kestrel' }]);
    expect(shownScreen()).toBe('workspace');
  });

  it('opens the About box from the title bar on every screen, also while starting, with the DEV flag', async () => {
    status = () => new Promise(() => {});
    shell.answer('plugin:app|version', () => '0.4.1');
    await start();
    fireEvent.click(document.querySelector('button[title="About Brindlewick"]')!);
    await flush();
    expect(screen.getByRole('dialog', { name: 'About Brindlewick' }).textContent).toContain('Brindlewick Desktop 0.4.1');
    expect(shownScreen()).toBe('starting');
    // Drawn beside the page, so the page behind it can be blurred and the dialog not.
    expect(screen.getByRole('dialog').closest('.app > .dialog-layer')).not.toBeNull();
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('marks a development build in the title bar and the About box', async () => {
    status = authStatus({ dev_build: true });
    shell.answer('plugin:app|version', () => '0.4.1');
    await start();
    expect(document.querySelector('.titlebar .dev-badge')).not.toBeNull();
    fireEvent.click(document.querySelector('button[title="About Brindlewick"]')!);
    await flush();
    expect(document.querySelector('.about-version')!.textContent).toBe('Brindlewick Desktop 0.4.1 (development build)');
  });

  it('keeps the screen when a later status read fails', async () => {
    status = authStatus({ kind: 'key' });
    me = () => Promise.reject(httpError(403));
    shell.answer('auth_sign_out', () => {
      status = () => Promise.reject('keychain: locked');
      return null;
    });
    await start();
    fireEvent.click(button('Sign out'));
    await flush();
    expect(shownScreen()).toBe('no-access');
    expect(document.querySelector('.signin-card .error-note')!.textContent).toBe('keychain: locked');
  });
});
