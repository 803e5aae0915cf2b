import { fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, flush } from '../test/async';
import { authStatus, orgEntry } from '../test/auth';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { SignInScreen, type SignInScreenProps } from './SignInScreen';

let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
  shell.answer('orgs_list', () => []);
});

const sent = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const orgField = () => screen.queryByRole('textbox', { name: /Your organisation/ }) as HTMLInputElement | null;
const keyField = () => screen.getByLabelText(/Personal Brindlewick key/) as HTMLInputElement;
const type = (field: HTMLInputElement, text: string) => fireEvent.input(field, { target: { value: text } });
const error = () => screen.queryByRole('alert')?.textContent ?? null;

function show(props: Partial<SignInScreenProps> = {}) {
  const onDone = vi.fn();
  const view = render(<SignInScreen auth={authStatus()} onDone={onDone} {...props} />);
  return { onDone, ...view };
}

describe('SignInScreen', () => {
  it.each([
    ['with pickOrg, empty even when an organisation is set', { pickOrg: true }, 'mxv', ''],
    ['without an organisation, empty', {}, '', ''],
  ])('opens at the organisation step %s', (_name, props, org, value) => {
    show({ ...props, auth: authStatus({ org, org_name: '' }) });
    expect(orgField()!.value).toBe(value);
    expect(orgField()).toBe(document.activeElement);
    expect(screen.getByText('.id.fenwharf.cloud')).toBeTruthy();
    expect(orgField()!.placeholder).toBe('e.g. mxv');
  });

  it('opens at the sign-in step for the current organisation', () => {
    const { container } = show();
    expect(orgField()).toBeNull();
    expect(container.querySelector('.org-line')!.textContent).toBe('Marsh Vale · mxv.id.fenwharf.cloud · change');
    expect(button('Sign in with Marsh Vale').disabled).toBe(false);
    expect(keyField().type).toBe('password');
    expect(keyField().placeholder).toBe('vrel_…');
    expect(screen.getByText('Opens your organisation’s sign-in page in the browser.')).toBeTruthy();
  });

  it('names the organisation by its slug while it has no name', () => {
    show({ auth: authStatus({ org_name: '' }) });
    expect(button('Sign in with mxv')).toBeTruthy();
  });

  it('keeps "Continue" disabled and Enter idle for a blank organisation', async () => {
    show({ pickOrg: true });
    type(orgField()!, '   ');
    expect(button('Continue').disabled).toBe(true);
    fireEvent.keyDown(orgField()!, { key: 'Enter' });
    await flush();
    expect(sent('org_choose')).toEqual([]);
  });

  it('checks the organisation as typed, then closes the field and reports done', async () => {
    const reply = deferred<null>();
    shell.answer('org_choose', () => reply.promise);
    const { onDone } = show({ pickOrg: true });
    type(orgField()!, ' Acme ');
    fireEvent.click(button('Continue'));
    expect(sent('org_choose')).toEqual([{ org: ' Acme ' }]);
    expect(button('Checking…').disabled).toBe(true);
    reply.resolve(null);
    await flush();
    expect(onDone).toHaveBeenCalledOnce();
    expect(orgField()).toBeNull();
  });

  it('shows a refused organisation word for word and keeps the field open', async () => {
    shell.answer('org_choose', () => Promise.reject('no organisation "acme" on Quibb'));
    const { onDone } = show({ pickOrg: true });
    type(orgField()!, 'acme');
    fireEvent.keyDown(orgField()!, { key: 'Enter' });
    await flush();
    expect(error()).toBe('no organisation "acme" on Quibb');
    expect(orgField()!.value).toBe('acme');
    expect(button('Continue').disabled).toBe(false);
    expect(onDone).not.toHaveBeenCalled();
  });

  it('"change" opens the field on the current slug, and "Continue" still checks it', async () => {
    shell.answer('org_choose', () => null);
    show();
    fireEvent.click(button('change'));
    expect(orgField()!.value).toBe('mxv');
    fireEvent.click(button('Continue'));
    await flush();
    expect(sent('org_choose')).toEqual([{ org: 'mxv' }]);
  });

  it('disables every button but "change" while the browser sign-in runs; Enter in a field is not held back', async () => {
    const signIn = deferred<null>();
    shell.answer('auth_sign_in', () => signIn.promise);
    shell.answer('orgs_list', () => [orgEntry('kestrel', { name: 'Kestrel' })]);
    shell.answer('auth_use_key', () => null);
    shell.answer('org_choose', () => new Promise(() => {}));
    const onDone = vi.fn();
    render(<SignInScreen auth={authStatus()} onDone={onDone} onSwitch={() => {}} onCancel={() => {}} />);
    await flush();
    type(keyField(), 'vrel_abc');
    fireEvent.click(button('Sign in with Marsh Vale'));
    expect(sent('auth_sign_in')).toEqual([{}]);
    for (const name of ['Waiting for the browser…', 'Use this key', 'Open Kestrel', 'Cancel']) {
      expect(button(name).disabled).toBe(true);
    }
    fireEvent.keyDown(keyField(), { key: 'Enter' });
    expect(sent('auth_use_key')).toEqual([{ key: 'vrel_abc' }]);
    expect(button('change').disabled).toBe(false);
    fireEvent.click(button('change'));
    expect(button(/Continue|Checking…/).disabled).toBe(true);
    signIn.resolve(null);
    await flush();
    expect(button('Continue').disabled).toBe(false);
  });

  it('cannot start the browser sign-in when Quibb is not available', () => {
    show({ auth: authStatus({ quibb_available: false }) });
    expect(button('Sign in with Marsh Vale').disabled).toBe(true);
  });

  it('uses a key as typed and reports done', async () => {
    shell.answer('auth_use_key', () => null);
    const { onDone } = show();
    expect(button('Use this key').disabled).toBe(true);
    type(keyField(), ' vrel_k3y');
    fireEvent.click(button('Use this key'));
    expect(button('Checking…').disabled).toBe(true);
    await flush();
    expect(sent('auth_use_key')).toEqual([{ key: ' vrel_k3y' }]);
    expect(onDone).toHaveBeenCalledOnce();
  });

  it('shows the text of a refused key', async () => {
    shell.answer('auth_use_key', () => Promise.reject('Brindlewick refused this key (401)'));
    const { onDone } = show();
    type(keyField(), 'vrel_bad');
    fireEvent.keyDown(keyField(), { key: 'Enter' });
    await flush();
    expect(error()).toBe('Brindlewick refused this key (401)');
    expect(button('Use this key').disabled).toBe(false);
    expect(onDone).not.toHaveBeenCalled();
  });

  it('offers the other organisations signed in here and reads them again for another organisation', async () => {
    shell.answer('orgs_list', () => [
      orgEntry('mxv', { name: 'Marsh Vale', current: true }),
      orgEntry('kestrel', { name: 'Kestrel' }),
      orgEntry('tern', { signed_in: false }),
    ]);
    const onSwitch = vi.fn();
    const { rerender } = render(<SignInScreen auth={authStatus()} onDone={() => {}} onSwitch={onSwitch} />);
    await flush();
    expect(screen.getByText('Already signed in here:')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /^Open/ })!.textContent).toBe('Open Kestrel');
    fireEvent.click(button('Open Kestrel'));
    expect(onSwitch).toHaveBeenCalledWith('kestrel');

    rerender(<SignInScreen auth={authStatus()} onDone={() => {}} onSwitch={onSwitch} />);
    await flush();
    expect(sent('orgs_list')).toHaveLength(1);
    rerender(<SignInScreen auth={authStatus({ org: 'tern', org_name: '' })} onDone={() => {}} onSwitch={onSwitch} />);
    await flush();
    expect(sent('orgs_list')).toHaveLength(2);
  });

  it('keeps quiet about the organisations without onSwitch, and when the list fails', async () => {
    show();
    await flush();
    expect(sent('orgs_list')).toEqual([]);
    shell.answer('orgs_list', () => Promise.reject('cannot read the settings'));
    show({ onSwitch: () => {} });
    await flush();
    expect(error()).toBeNull();
    expect(screen.queryByText('Already signed in here:')).toBeNull();
  });

  it('starts the browser sign-in by itself once, and not again after it failed', async () => {
    shell.answer('auth_sign_in', () => Promise.reject('the browser sign-in timed out'));
    const onDone = vi.fn();
    const { rerender } = render(<SignInScreen auth={authStatus()} onDone={onDone} autoStart />);
    await flush();
    expect(sent('auth_sign_in')).toHaveLength(1);
    expect(error()).toBe('the browser sign-in timed out');
    rerender(<SignInScreen auth={authStatus({ quibb_available: false })} onDone={onDone} autoStart />);
    rerender(<SignInScreen auth={authStatus()} onDone={onDone} autoStart />);
    await flush();
    expect(sent('auth_sign_in')).toHaveLength(1);
  });

  it.each([
    ['while the organisation field is open', { pickOrg: true }],
    ['without an organisation', { auth: authStatus({ org: '' }) }],
    ['while Quibb is not available', { auth: authStatus({ quibb_available: false }) }],
  ])('does not start by itself %s', async (_name, props) => {
    show({ autoStart: true, ...props });
    await flush();
    expect(sent('auth_sign_in')).toEqual([]);
  });

  it('starts by itself once Quibb becomes available', async () => {
    shell.answer('auth_sign_in', () => new Promise(() => {}));
    const { rerender } = render(<SignInScreen auth={authStatus({ quibb_available: false })} onDone={() => {}} autoStart />);
    await flush();
    rerender(<SignInScreen auth={authStatus()} onDone={() => {}} autoStart />);
    await flush();
    expect(sent('auth_sign_in')).toHaveLength(1);
    expect(button('Waiting for the browser…').disabled).toBe(true);
  });

  it('"Cancel" calls back', () => {
    const onCancel = vi.fn();
    show({ onCancel });
    fireEvent.click(button('Cancel'));
    expect(onCancel).toHaveBeenCalledOnce();
  });
});
