import { describe, expect, it } from 'vitest';
import { tkhBadge } from './badge';
import { isHostedAgent, tkhConversationLink } from './links';
import { folderName, nameKey, pathKey } from './paths';

describe('pathKey', () => {
  it.each([
    ['C:\\Work\\Repo\\', 'C:/Work/Repo'],
    ['/home/r/Acme//', '/home/r/Acme'],
    ['///', ''],
    ['/home/r/acme', '/home/r/acme'],
  ])('%s', (path, key) => {
    expect(pathKey(path)).toBe(key);
  });

  it('keeps two folders that differ only in case apart', () => {
    expect(pathKey('/home/r/Acme')).not.toBe(pathKey('/home/r/acme'));
  });
});

describe('folderName and nameKey', () => {
  it.each([
    ['/home/r/My App/', 'My App'],
    ['C:\\Work\\repo', 'repo'],
    ['/', '/'],
  ])('folderName %s', (path, name) => {
    expect(folderName(path)).toBe(name);
  });

  it('nameKey keeps lower-case letters and digits', () => {
    expect(nameKey('My-App 2 (Ünï)')).toBe('myapp2n');
  });
});

describe('isHostedAgent', () => {
  it.each([
    ['GPT-5', true],
    ['claude-code', true],
    ['Copilot', true],
    ['my-openai-bridge', true],
    ['veldra', false],
    ['', false],
    [undefined, false],
  ])('%s', (id, expected) => {
    expect(isHostedAgent(id)).toBe(expected);
  });
});

describe('tkhConversationLink', () => {
  it.each([
    ['conv-1', 'tinkerhaw://conversation?id=conv-1'],
    ['  c.2_x  ', 'tinkerhaw://conversation?id=c.2_x'],
    ['a:b', 'tinkerhaw://conversation?id=a%3Ab'],
    ['a'.repeat(128), `tinkerhaw://conversation?id=${'a'.repeat(128)}`],
    ['a'.repeat(129), null],
    ['', null],
    [null, null],
    ['.c', null],
    ['-c', null],
    ['a b', null],
    ['cé', null],
  ])('%j', (conversation, expected) => {
    expect(tkhConversationLink({ conversation })).toBe(expected);
  });
});

describe('tkhBadge', () => {
  it.each([
    ['connected', null, 'TKH connected', 'good'],
    ['waiting-consent', null, 'Allow Brindlewick in TKH', 'warn'],
    ['not-allowed', null, 'TKH: not allowed', 'bad'],
    ['starting', null, 'Starting TKH…', 'muted'],
    ['connecting', null, 'Connecting to TKH…', 'muted'],
    ['disconnected', null, 'TKH closed', 'muted'],
    ['not-found', '/opt/tkh', 'TKH not running', 'muted'],
    ['not-found', '', 'TKH not found', 'muted'],
    ['not-found', null, 'TKH not found', 'muted'],
    ['rebooting', null, 'rebooting', 'muted'],
  ])('%s %j', (status, path, label, tone) => {
    expect(tkhBadge({ status, tkh_path: path })).toEqual({ label, tone });
  });
});
