import { describe, expect, it } from 'vitest';
import { assigneeName, canManage, initials } from './people';

describe('initials', () => {
  it.each([
    ['night-shift crew', 'NC'],
    ['ada', 'A'],
    ['ada.lovelace@example.org', 'AL'],
    ['  grace_brewster hopper ', 'GH'],
    ['   ', '?'],
    ['', '?'],
    [null, '?'],
    ['@example.org', '?'],
  ])('of %j is %j', (name, expected) => {
    expect(initials(name)).toBe(expected);
  });
});

describe('canManage', () => {
  it.each([
    [{ quibb_permissions: ['vrel:read', 'vrel:manage'] }, true],
    [{ quibb_permissions: ['vrel:read'] }, false],
    [{}, false],
    [null, false],
  ])('%j: %s', (me, expected) => {
    expect(canManage(me)).toBe(expected);
  });
});

describe('assigneeName', () => {
  it.each([
    [{ display_name: 'Ada', email: 'a@x', username: 'ada' }, 'Ada'],
    [{ display_name: '', email: 'a@x', username: 'ada' }, 'a@x'],
    [{ display_name: '', email: '', username: 'ada' }, 'ada'],
    [{}, undefined],
    [null, undefined],
  ])('of %j is %j', (who, expected) => {
    expect(assigneeName({ assignee_detail: who })).toBe(expected);
  });
});
