import { describe, expect, it } from 'vitest';
import { keyAccessText, keyDetailsText, keyNameProblem, keyUsageText, personalKeyBody, sortKeys, type ApiKey } from './apiKeys';

const key = (fields: Partial<ApiKey> = {}): ApiKey => ({
  id: 1,
  name: 'Bot',
  key_prefix: 'vrel_ab12',
  is_active: true,
  created_at: '2026-03-01T10:00:00Z',
  ...fields,
});

describe('keyNameProblem', () => {
  it.each([
    ['a'.repeat(100), null],
    ['a'.repeat(101), 'At most 100 characters.'],
    [`  ${'é'.repeat(100)}  `, null],
    ['🙂'.repeat(100), null],
    ['🙂'.repeat(101), 'At most 100 characters.'],
    ['', 'Give the key a name: the app that uses it.'],
    ['   ', 'Give the key a name: the app that uses it.'],
  ])('%j gives %j', (name, problem) => {
    expect(keyNameProblem(name)).toBe(problem);
  });
});

describe('personalKeyBody', () => {
  it.each([
    ['read', { name: 'CI', read_only: true, permissions: ['vrel:access'] }],
    ['access', { name: 'CI', read_only: false, permissions: ['vrel:access'] }],
    ['manage', { name: 'CI', read_only: false, permissions: ['vrel:access', 'vrel:manage'] }],
  ] as const)('%s', (choice, body) => {
    expect(personalKeyBody('  CI ', choice)).toEqual(body);
  });
});

describe('keyAccessText', () => {
  it.each([
    [{ scope: 'HBR', permissions: ['vrel:access', 'vrel:manage'] }, 'only HBR, read only'],
    [{ scope: 'all', read_only: true }, 'read only'],
    [{ scope: null, kind: 'workspace' }, 'full (workspace)'],
    [{ kind: 'workspace', read_only: true }, 'read only'],
    [{ permissions: ['vrel:access', 'vrel:manage'] }, 'read, write and manage'],
    [{ permissions: ['vrel:access'] }, 'read and write'],
    [{}, 'read and write'],
  ])('%j reads %j', (fields, text) => {
    expect(keyAccessText(key(fields))).toBe(text);
  });
});

describe('sortKeys', () => {
  it('lists active keys newest first, then the revoked ones, even the newest', () => {
    const keys = [
      key({ id: 1, created_at: '2026-01-01T00:00:00Z' }),
      key({ id: 2, created_at: '2026-05-01T00:00:00Z', is_active: false }),
      key({ id: 3, created_at: '2026-02-01T00:00:00Z' }),
      key({ id: 4, created_at: '2025-12-01T00:00:00Z', is_active: false }),
    ];
    expect(sortKeys(keys).map((k) => k.id)).toEqual([3, 1, 2, 4]);
  });
});

describe('keyDetailsText', () => {
  const now = new Date('2026-03-02T10:00:00Z');
  const owner = { email: 'ana@example.org', username: 'ana' };
  it.each([
    [key({ owner, last_used_at: '2026-03-02T09:00:00Z' }), false, 'vrel_ab12… · personal · read and write · last used 1 h ago'],
    [key({ owner }), true, 'vrel_ab12… · ana@example.org · read and write · never used'],
    [key({ owner: { username: 'ana' } }), true, 'vrel_ab12… · ana · read and write · never used'],
    [key({ kind: 'workspace', owner, is_active: false }), true, 'vrel_ab12… · workspace · full (workspace) · revoked'],
  ])('%#', (k, admin, text) => {
    expect(keyDetailsText(k, admin, now)).toBe(text);
  });
});

it('keyUsageText names the fixed API address, the key and the organisation', () => {
  expect(keyUsageText('acme').split('\n')).toEqual([
    'Base: https://brindle.fenwharf.cloud/app/api/',
    'Headers:',
    '  Authorization: Bearer <the key>',
    '  X-Brindle-Org: acme',
    '  Accept: application/json',
    'Example: GET https://brindle.fenwharf.cloud/app/api/tickets/?page_size=20',
  ]);
});
