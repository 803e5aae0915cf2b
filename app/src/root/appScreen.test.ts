import { describe, expect, it } from 'vitest';
import { authStatus } from '../test/auth';
import { accessKeyOf, chooseScreen, type AppScreen, type ScreenInputs } from './appScreen';

const quibb = authStatus({ kind: 'quibb' });
const check = { key: 'mxv:quibb' };
const granted = { check, why: null };
const refused = { check, why: 'Brindlewick no longer accepts this sign-in for Marsh Vale. Sign out and sign in again.' };
const base: ScreenInputs = { auth: undefined, error: '', adding: false, check, access: null };

describe('chooseScreen', () => {
  const rows: [name: string, inputs: Partial<ScreenInputs>, screen: AppScreen][] = [
    ['no status yet', {}, 'starting'],
    ['no status and a failure', { error: 'keychain: locked' }, 'startup-error'],
    ['signed out', { auth: authStatus() }, 'signin'],
    ['signed out with an error from a later reload', { auth: authStatus(), error: 'keychain: locked' }, 'signin'],
    ['signed in, not checked yet', { auth: quibb }, 'checking'],
    ['signed in and granted', { auth: quibb, access: granted }, 'workspace'],
    ['signed in and refused', { auth: quibb, access: refused }, 'no-access'],
    ['granted for another organisation', { auth: quibb, access: { check: { key: 'kestrel:quibb' }, why: null } }, 'checking'],
    ['granted for another sign-in kind', { auth: authStatus({ kind: 'key' }), check: { key: 'mxv:key' }, access: granted }, 'checking'],
    ['granted by an earlier check of the same key', { auth: quibb, check: { key: 'mxv:quibb' }, access: granted }, 'checking'],
    ['refused by an earlier check of the same key', { auth: quibb, check: { key: 'mxv:quibb' }, access: refused }, 'checking'],
    ['adding while signed in', { auth: quibb, access: granted, adding: true }, 'adding'],
    ['adding while signed out', { auth: authStatus(), adding: true }, 'adding'],
    ['adding before any status', { adding: true }, 'starting'],
  ];

  it.each(rows)('%s', (_name, inputs, screen) => {
    expect(chooseScreen({ ...base, ...inputs })).toBe(screen);
  });
});

describe('accessKeyOf', () => {
  it.each([
    [undefined, ''],
    [authStatus(), ''],
    [quibb, 'mxv:quibb'],
    [authStatus({ kind: 'key', org: 'kestrel' }), 'kestrel:key'],
  ])('%o gives "%s"', (auth, key) => {
    expect(accessKeyOf(auth)).toBe(key);
  });
});
