import { describe, expect, it } from 'vitest';
import { addAsked, askErrorText, defaultDesk, deskChoices, deskHint, orList, readAskedList, type AskedEntry, type ListedDesk } from './deskChoices';

const desk = (id: number, name: string, fields: Partial<ListedDesk> = {}): ListedDesk => ({
  id,
  name,
  mine: true,
  accepts_requests: true,
  online: true,
  last_seen: '2026-05-01T10:00:00Z',
  ...fields,
});

const http = (status: number, detail?: unknown) => ({ kind: 'http', status, message: `HTTP ${status}`, detail });

describe('deskChoices', () => {
  it('drops desks without a name or numeric id and says why each other cannot be asked', () => {
    const choices = deskChoices([
      desk(1, 'Studio'),
      desk(2, 'Laptop', { online: false }),
      desk(3, 'Tower', { accepts_requests: false }),
      desk(4, 'Shared', { mine: false, accepts_requests: false, maintainer: { name: '', email: 'ann@x.org' } }),
      desk(5, '  '),
      { id: '6', name: 'Text id' },
    ]);
    expect(choices.map((c) => [c.key, c.label, c.why])).toEqual([
      ['#1', 'Studio', null],
      ['#2', 'Laptop', 'not running now'],
      ['#3', 'Tower', '“Accept work requests from my phone” is off on it'],
      ['#4', 'Shared · ann@x.org', 'its maintainer has not switched on accepting requests'],
    ]);
  });

  it('treats every desk as mine, not named by id, when the service does not say whose it is', () => {
    const [choice] = deskChoices([{ id: 1, name: 'Old', accepts_requests: true, online: true }]);
    expect(choice).toMatchObject({ mine: true, byId: false, maintainer: null, last_seen: '' });
  });

  it('orders mine first, then usable, then latest seen, then by label', () => {
    const choices = deskChoices([
      desk(1, 'Theirs', { mine: false, maintainer: { name: 'Bo' } }),
      desk(2, 'Offline, seen a minute ago', { online: false, last_seen: '2026-05-01T10:59:00Z' }),
      desk(3, 'Online, seen an hour ago', { last_seen: '2026-05-01T10:00:00Z' }),
      desk(4, 'B', { last_seen: '2026-05-01T09:00:00Z' }),
      desk(5, 'A', { last_seen: '2026-05-01T09:00:00Z' }),
    ]);
    expect(choices.map((c) => c.id)).toEqual([3, 5, 4, 2, 1]);
  });
});

describe('deskHint', () => {
  it.each<[string, ListedDesk[], string | null]>([
    ['none when a desk can be asked', [desk(1, 'A'), desk(2, 'B', { online: false })], null],
    ['none without desks', [], null],
    [
      'my desks with requests off, three named',
      [desk(1, 'A', { accepts_requests: false }), desk(2, 'B', { accepts_requests: false }), desk(3, 'C', { accepts_requests: false })],
      'To use A, B or C, open Brindlewick Desktop on it and switch on “Accept work requests from my phone” in Settings → Work in TKH. Then Refresh desks.',
    ],
    [
      'only desks of others with requests off',
      [desk(1, 'A', { mine: false, accepts_requests: false, maintainer: { name: 'Bo' } })],
      'To use A · Bo, ask its maintainer to switch on accepting requests there. Then Refresh desks.',
    ],
    [
      'my desks not running',
      [desk(1, 'A', { online: false })],
      'Your desks are not running now. Open Brindlewick Desktop on one, then Refresh desks. A manager can also offer a desk to everyone in the organization, from Brindlewick Desktop’s Settings → Work in TKH.',
    ],
  ])('%s', (_, desks, hint) => {
    expect(deskHint(deskChoices(desks))).toBe(hint);
  });

  it('joins two names with " or "', () => {
    expect(orList(['A', 'B'])).toBe('A or B');
    expect(orList(['A'])).toBe('A');
  });
});

describe('defaultDesk', () => {
  const choices = deskChoices([
    desk(1, 'Studio', { last_seen: '2026-05-01T11:00:00Z' }),
    desk(2, 'Laptop'),
    desk(3, 'Tower', { online: false }),
    desk(4, 'Shared', { mine: false, maintainer: { name: 'Bo' } }),
  ]);

  it.each<[string | null, string | null]>([
    ['#2', '#2'],
    ['Laptop', '#2'],
    ['#3', '#1'],
    ['Shared', '#1'],
    [null, '#1'],
  ])('remembering %s picks %s', (remembered, picked) => {
    expect(defaultDesk(choices, remembered)).toBe(picked);
  });

  it('picks nothing when no desk is usable', () => {
    expect(defaultDesk(deskChoices([desk(3, 'Tower', { online: false })]), null)).toBeNull();
  });
});

describe('the asked list', () => {
  it('keeps one entry per ticket, the newest first, at most 50', () => {
    let list: AskedEntry[] = Array.from({ length: 50 }, (_, i) => ({ task: i + 1, desk: 'A', at: 'x', id: i }));
    list = addAsked(list, { task: 7, desk: 'B', at: 'y', id: 99 });
    expect(list).toHaveLength(50);
    expect(list[0]).toEqual({ task: 7, desk: 'B', at: 'y', id: 99 });
    expect(list.filter((e) => e.task === 7)).toHaveLength(1);
    expect(addAsked(list, { task: 100, desk: 'C', at: 'z' }).map((e) => e.task).slice(-1)).toEqual([49]);
  });

  it('reads only well-formed entries; anything unreadable is an empty list', () => {
    const stored = JSON.stringify([{ task: 1, desk: 'A', at: 'x', id: 3 }, { task: '2', desk: 'A', at: 'x' }, null]);
    expect(readAskedList(stored)).toEqual([{ task: 1, desk: 'A', at: 'x', id: 3 }]);
    expect(readAskedList('{')).toEqual([]);
    expect(readAskedList(null)).toEqual([]);
    expect(readAskedList('{"task":1}')).toEqual([]);
  });
});

describe('askErrorText', () => {
  it.each<[unknown, string]>([
    [http(403, { detail: 'no' }), 'Asking a desk needs the manage permission in Brindlewick, or a personal key that has it.'],
    [http(409, { detail: 'Project closed.' }), 'Project closed.'],
    [http(409), 'Brindlewick refused: the project is not open to agent work, or the desk does not accept requests.'],
    [http(400), 'That desk is not one of yours.'],
    [http(400, { desk: ['Unknown desk.'] }), 'desk: Unknown desk.'],
    [http(404, { detail: 'No such API endpoint: /x' }), 'This Brindlewick does not take work requests yet.'],
    [http(404), 'The ticket is not there any more.'],
    [http(500), 'Brindlewick had a problem (500). Try again in a moment.'],
    [{ kind: 'network', message: 'down' }, "Can't reach Brindlewick. Check the connection; the app keeps trying."],
  ])('%j', (failure, text) => {
    expect(askErrorText(failure)).toBe(text);
  });
});
