import { describe, expect, it } from 'vitest';
import { ConversationRecords } from './conversation';
import type { Turn } from './sessions';

const turn = (text: string): Turn => ({ role: 'agent', blocks: [{ kind: 'text', text }] });

describe('how far a conversation was heard on a connection', () => {
  it('takes a told turn as the latest word on its index, and a read only where none was told', () => {
    const heard = new ConversationRecords();
    heard.told('c1', 1, turn('told'));
    heard.gave('c1', [turn('read 0'), turn('read 1'), turn('read 2')], heard.current);
    heard.told('c1', 2, turn('told again'));
    expect(heard.after('c1', -1)).toEqual([
      [0, turn('read 0')],
      [1, turn('told')],
      [2, turn('told again')],
    ]);
    expect(heard.after('c1', 1)).toEqual([[2, turn('told again')]]);
  });

  it('takes a later read in place of what an earlier read gave, never of a told turn', () => {
    const heard = new ConversationRecords();
    heard.gave('c1', [turn('read 0'), turn('writing 1')], heard.current);
    heard.told('c1', 0, turn('told 0'));
    heard.gave('c1', [turn('read 0 again'), turn('written 1')], heard.current);
    expect(heard.after('c1', -1)).toEqual([
      [0, turn('told 0')],
      [1, turn('written 1')],
    ]);
  });

  it('knows a conversation read empty, and none never heard', () => {
    const heard = new ConversationRecords();
    heard.gave('c1', [], heard.current);
    expect(heard.has('c1')).toBe(true);
    expect(heard.has('c2')).toBe(false);
    expect(heard.of('c2')).toEqual({ turns: new Map(), cancelAnswered: false, gone: false, cancelAskedHere: false, endedByAgentHere: false, readHere: false });
  });

  it('knows a conversation was read whole on this connection only from a read answered on it', () => {
    const heard = new ConversationRecords();
    heard.told('c1', 0, turn('told'));
    expect(heard.of('c1').readHere).toBe(false);
    const before = heard.current;
    heard.forget();
    heard.gave('c1', [turn('old read')], before);
    expect(heard.of('c1').readHere).toBe(false);
    heard.gave('c1', [turn('read')], heard.current);
    expect(heard.of('c1').readHere).toBe(true);
    heard.cancelAsked('c1');
    expect(heard.of('c1').readHere).toBe(true);
    heard.told('c1', 1, { ...turn('ended'), stopReason: 'end_turn' });
    expect(heard.of('c1').readHere).toBe(false);
  });

  it('starts afresh when TKH goes away, taking no word asked before', () => {
    const heard = new ConversationRecords();
    heard.told('c1', 0, turn('before'));
    const before = heard.current;
    heard.forget();
    heard.gave('c1', [turn('old read')], before);
    heard.cancelAnswered('c1', before);
    heard.gone('c1', before);
    expect(heard.has('c1')).toBe(false);
    expect(heard.of('c1')).toEqual({ turns: new Map(), cancelAnswered: false, gone: false, cancelAskedHere: false, endedByAgentHere: false, readHere: false });
  });

  it('keeps TKH’s word on a cancel and on the conversation gone, apart from its turns', () => {
    const heard = new ConversationRecords();
    heard.cancelAnswered('c1', heard.current);
    expect(heard.has('c1')).toBe(false);
    heard.gone('c1', heard.current);
    expect(heard.of('c1')).toMatchObject({ cancelAnswered: true, gone: true });
    heard.cancelAnswered('c1', heard.current);
    expect(heard.of('c1')).toMatchObject({ cancelAnswered: true, gone: true });
  });

  it('takes no answer of a cancel sent before the person asked one anew, as after they wrote on', () => {
    const heard = new ConversationRecords();
    heard.cancelAsked('c1');
    const sentAt = heard.asksOf('c1');
    heard.cancelAsked('c1');
    heard.cancelAnswered('c1', heard.current, sentAt);
    expect(heard.of('c1')).toMatchObject({ cancelAnswered: false, cancelAskedHere: true });
    heard.cancelAnswered('c1', heard.current, heard.asksOf('c1'));
    expect(heard.of('c1')).toMatchObject({ cancelAnswered: true });
  });

  it('takes no earlier answer for a cancel asked anew, and keeps the word on the conversation gone', () => {
    const heard = new ConversationRecords();
    heard.cancelAnswered('c1', heard.current);
    heard.gone('c1', heard.current);
    heard.cancelAsked('c1');
    heard.cancelAsked('c2');
    expect(heard.of('c1')).toMatchObject({ cancelAnswered: false, gone: true, cancelAskedHere: true });
    expect(heard.of('c2')).toEqual({ turns: new Map(), cancelAnswered: false, gone: false, cancelAskedHere: true, endedByAgentHere: false, readHere: false });
    // A new connection knows of no cancel asked on it.
    heard.forget();
    expect(heard.of('c2')).toMatchObject({ cancelAskedHere: false });
  });

  it.each([
    ['the agent ends a turn of its own accord', [0, { ...turn('Done.'), stopReason: 'end_turn' }], [], true],
    ['TKH cuts the turn short at a cancel', [0, { ...turn('Stopped.'), stopReason: 'cancelled' }], [], false],
    ['the agent still writes the turn', [0, turn('Writing')], [], false],
    ['the person writes', [0, { role: 'user', blocks: [{ kind: 'text', text: 'Go on.' }] }], [], false],
    ['a read gives a turn the agent ended before this connection', null, [{ ...turn('Done.'), stopReason: 'end_turn' }], false],
  ] as [string, [number, Turn] | null, Turn[], boolean][])('knows whether TKH told the agent end a turn of its own accord: %s', (_case, told, read, ended) => {
    const heard = new ConversationRecords();
    if (told) heard.told('c1', ...told);
    heard.gave('c1', read, heard.current);
    expect(heard.of('c1').endedByAgentHere).toBe(ended);
    heard.forget();
    expect(heard.of('c1').endedByAgentHere).toBe(false);
  });

  it('keeps TKH’s earlier word on a cancel and on the conversation gone when the agent ends a turn', () => {
    const heard = new ConversationRecords();
    heard.cancelAnswered('c1', heard.current);
    heard.gone('c1', heard.current);
    heard.told('c1', 0, { ...turn('Done.'), stopReason: 'end_turn' });
    expect(heard.of('c1')).toMatchObject({ cancelAnswered: true, gone: true, endedByAgentHere: true });
  });

  it.each([
    ['no read', [], false],
    ['one read answered', ['answered'], false],
    ['two reads answered', ['answered', 'answered'], true],
    ['two reads still out', ['out', 'out'], true],
    ['one answered, one out', ['answered', 'out'], true],
    ['one answered, one failed', ['answered', 'failed'], false],
    ['two failed', ['failed', 'failed'], false],
    ['one out, one answered after TKH went away', ['out', 'forgotten'], false],
    ['one out as TKH came back, one asked since', ['out', 'away', 'out'], true],
    ['one out as TKH came back and answered late, one asked since', ['out', 'away', 'back', 'answered late', 'out'], true],
    ['one out as TKH went away and answered before it came back, one asked since', ['out', 'away', 'answered late', 'back', 'out'], false],
    ['one out as TKH went away and answered before it came back, two asked since', ['out', 'away', 'answered late', 'back', 'out', 'out'], true],
    ['one out across two goings away, answered before TKH came back, one asked since', ['out', 'away', 'back', 'away', 'answered late', 'back', 'out'], false],
    ['one out as TKH came back that failed since, one asked since', ['out', 'away', 'failed late', 'out'], false],
    ['one answered before TKH came back, one asked since', ['answered', 'away', 'out'], false],
    ['two out of which one answered as TKH came back, one asked since', ['out', 'out', 'answered late', 'away', 'out'], true],
  ] as const)('is read whole enough on a connection: %s', (_, reads, enough) => {
    const heard = new ConversationRecords();
    let connection = heard.current;
    for (const read of reads) {
      if (read === 'away') heard.forget();
      if (read === 'back') heard.back();
      if (read === 'answered late') heard.gave('c1', [turn('brief')], connection);
      if (read === 'failed late') heard.readFailed('c1');
      if (read === 'away' || read === 'back' || read === 'answered late' || read === 'failed late') continue;
      connection = heard.reading('c1');
      if (read === 'answered') heard.gave('c1', [turn('brief')], connection);
      if (read === 'failed') heard.readFailed('c1');
      if (read === 'forgotten') {
        heard.forget();
        heard.readFailed('c1');
      }
    }
    expect(heard.readEnough('c1')).toBe(enough);
    expect(heard.readEnough('c2')).toBe(false);
  });

  it('counts no read of an earlier connection that fails late against the reads of this one', () => {
    const heard = new ConversationRecords();
    heard.reading('c1');
    heard.forget();
    heard.reading('c1');
    heard.reading('c1');
    heard.readFailed('c1');
    expect(heard.readEnough('c1')).toBe(true);
  });

  it.each([
    ['none heard', [], []],
    ['every turn from the first', [0, 1, 2], ['0', '1', '2']],
    ['up to the first not heard', [0, 1, 3], ['0', '1']],
    ['none when the first was not heard', [1, 2], []],
  ])('gives the turns heard from the first: %s', (_, indexes, texts) => {
    const heard = new ConversationRecords();
    for (const index of indexes) heard.told('c1', index, turn(String(index)));
    expect(heard.fromStart('c1')).toEqual(texts.map(turn));
  });

  it.each([
    ['a person’s turn, by its own time', [[0, 'person', '10:00'], [1, 'agent'], [2, 'person', '10:05']], 2, '10:05'],
    ['the agent’s reply, by the person’s turn it follows', [[0, 'person', '10:00'], [1, 'agent'], [2, 'person', '10:05'], [3, 'agent']], 3, '10:05'],
    ['the agent’s second turn in a row, by the nearest person’s turn before it', [[0, 'person', '10:00'], [1, 'agent'], [2, 'agent']], 2, '10:00'],
    ['the agent’s reply past a turn not heard, by the nearest heard', [[0, 'person', '10:00'], [2, 'agent']], 2, '10:00'],
    ['the agent’s reply with no person’s turn heard before it', [[1, 'agent'], [2, 'agent']], 2, null],
    ['a person’s turn with no time', [[0, 'person', '10:00'], [1, 'agent'], [2, 'person']], 2, null],
    ['the agent’s reply to a person’s turn with no time, never an earlier one’s', [[0, 'person', '10:00'], [1, 'person'], [2, 'agent']], 2, null],
  ] as [string, [number, 'person' | 'agent', string?][], number, string | null][])('tells when a turn was written: %s', (_, told, index, written) => {
    const heard = new ConversationRecords();
    const turnOf = (role: 'person' | 'agent', at?: string): Turn => ({ ...turn(role), role: role === 'person' ? 'user' : 'agent', at: at && `2026-01-01T${at}:00.000Z` });
    for (const [at, role, time] of told) heard.told('c1', at, turnOf(role, time));
    const asked = heard.of('c1').turns.get(index)!;
    expect(heard.writtenAt('c1', index, asked)).toBe(written === null ? NaN : Date.parse(`2026-01-01T${written}:00.000Z`));
  });

  it('tells no time of an agent’s turn of a conversation nothing was heard of on this connection', () => {
    const heard = new ConversationRecords();
    heard.forget();
    expect(heard.writtenAt('c1', 2, turn('2'))).toBeNaN();
  });

  it.each([
    ['nothing taken', [], undefined],
    ['the turn taken last, though an earlier index', [['took', 3], ['took', 1]], 1],
    ['a turn TKH told that no step took yet', [['took', 0], ['told', 1]], 0],
    ['the turn taken before TKH went away', [['took', 2], ['away']], 2],
  ] as [string, (['took' | 'told', number] | ['away'])[], number | undefined][])('keeps how far the conversation’s steps followed: %s', (_, events, index) => {
    const heard = new ConversationRecords();
    for (const [event, at] of events) {
      if (event === 'away') heard.forget();
      else if (event === 'told') heard.told('c1', at, turn(String(at)));
      else heard.took('c1', at, turn(String(at)));
    }
    expect(heard.cursor('c1')).toEqual(index === undefined ? undefined : { index, turn: turn(String(index)) });
    expect(heard.cursor('c2')).toBeUndefined();
  });

  describe('the last whole read of a conversation', () => {
    const row = { id: 'c1', status: 'busy', turns: 1 };
    const answered = () => Promise.resolve([turn('read 0')]);
    const failed = () => Promise.reject(new Error('unknown'));
    it.each([
      ['answered, nothing told since', answered, [], { row, old: false }],
      ['under way, nothing told since', () => new Promise<Turn[]>(() => {}), [], { row, old: false }],
      ['answered, a turn told since', answered, ['told'], { row, old: true }],
      ['failed', failed, [], undefined],
      ['answered before TKH went away', answered, ['away'], undefined],
    ] as [string, () => Promise<Turn[]>, ('told' | 'away')[], object | undefined][])('%s', async (_, ask, after, expected) => {
      const heard = new ConversationRecords();
      heard.gaveRow(row);
      heard.read('c1', ask).catch(() => {});
      // What an answer or a failure does is done by the next task.
      await new Promise((settle) => setTimeout(settle, 0));
      for (const event of after) {
        if (event === 'told') heard.told('c1', 1, turn('told 1'));
        else heard.forget();
      }
      const read = heard.lastRead('c1');
      expect(read && { row: read.row, old: read.old }).toEqual(expected);
      expect(heard.lastRead('c2')).toBeUndefined();
    });

    it('fills the record with what it gave on its own connection only, and counts as a read while under way', async () => {
      const heard = new ConversationRecords();
      let answer: (turns: Turn[]) => void = () => {};
      const late = heard.read('c1', () => new Promise<Turn[]>((resolve) => (answer = resolve)));
      await heard.read('c1', answered);
      expect(heard.readEnough('c1')).toBe(true);
      expect(heard.fromStart('c1')).toEqual([turn('read 0')]);
      heard.forget();
      heard.back();
      answer([turn('old 0'), turn('old 1')]);
      await late;
      expect(heard.has('c1')).toBe(false);
    });

    it('forgets a failed read only when no later one took its place', async () => {
      const heard = new ConversationRecords();
      let fail: (error: Error) => void = () => {};
      const first = heard.read('c1', () => new Promise<Turn[]>((_, reject) => (fail = reject)));
      const second = heard.read('c1', () => new Promise<Turn[]>(() => {}));
      fail(new Error('unknown'));
      await first.catch(() => {});
      expect(heard.lastRead('c1')?.turns).toBe(second);
    });
  });

  it.each([
    ['read once while listed closed', ['read'], [true], false],
    ['asked again after such a read', ['read', 'read'], [true, false], false],
    ['a read whose finding was not kept counts as none', ['read', 'lost', 'read'], [true, true], false],
    ['kept when TKH goes away and comes back', ['read', 'away', 'read'], [true, false], false],
    ['never read', [], [], true],
  ] as [string, ('read' | 'lost' | 'away')[], boolean[], boolean][])('reads an ended run’s closed conversation once: %s', (_, events, reads, unread) => {
    const heard = new ConversationRecords();
    const answers: boolean[] = [];
    for (const event of events) {
      if (event === 'read') answers.push(heard.readWhileClosed('c1'));
      else if (event === 'lost') heard.closedReadLost('c1');
      else heard.forget();
    }
    expect(answers).toEqual(reads);
    expect(heard.wasReadClosed('c1')).toBe(!unread);
    expect(heard.wasReadClosed('c2')).toBe(false);
  });

  describe('TKH’s row of a conversation', () => {
    const busy = { id: 'c1', status: 'busy', turns: 2 };
    const idle = { id: 'c1', status: 'idle', turns: 2 };

    it('is its latest word, taken as TKH’s word on this connection only once given on it', () => {
      const heard = new ConversationRecords();
      heard.gaveRow(busy);
      expect([heard.row('c1'), heard.rowHere('c1'), heard.toldOf('c1')]).toEqual([busy, busy, true]);
      heard.forget();
      expect([heard.row('c1'), heard.rowHere('c1'), heard.toldOf('c1')]).toEqual([busy, undefined, false]);
      heard.gaveRow(idle);
      expect([heard.row('c1'), heard.rowHere('c1'), heard.toldOf('c1')]).toEqual([idle, idle, true]);
      expect([heard.row('c2'), heard.toldOf('c2')]).toEqual([undefined, false]);
    });

    it('counts a turn told on this connection as word of the conversation, with no row', () => {
      const heard = new ConversationRecords();
      heard.told('c1', 0, turn('told'));
      expect(heard.toldOf('c1')).toBe(true);
    });

    it.each([
      ['no row before the list', undefined, undefined, 'listed'],
      ['the same row as before the list', busy, undefined, 'listed'],
      ['a row told while the list was read', undefined, idle, 'told'],
      ['a row told anew while the list was read', busy, idle, 'told'],
    ] as const)('keeps a listed row unless a status came while the list was read: %s', (_, before, during, kept) => {
      const heard = new ConversationRecords();
      const listed = { id: 'c1', status: 'busy', turns: 3 };
      if (before) heard.gaveRow(before);
      const snapshot = heard.rows();
      if (during) heard.gaveRow(during);
      const expected = kept === 'listed' ? listed : during;
      expect(heard.keepListed([listed], snapshot)).toEqual([expected]);
      expect(heard.row('c1')).toBe(kept === 'listed' ? listed : during);
    });
  });

  const ended = (text: string): Turn => ({ ...turn(text), stopReason: 'end_turn' });
  it.each([
    ['every turn its row counts, each final', { status: 'idle', turns: 2 }, [ended('0'), ended('1')], true],
    ['the last still written while the row says busy', { status: 'busy', turns: 2 }, [ended('0'), turn('1')], true],
    ['the last unfinished though the row says idle', { status: 'idle', turns: 2 }, [ended('0'), turn('1')], false],
    ['an unfinished turn before the last', { status: 'busy', turns: 2 }, [turn('0'), ended('1')], false],
    ['a gap where the last would be, the row busy', { status: 'busy', turns: 2 }, [ended('0'), undefined, ended('2')], false],
    ['fewer turns than the row counts', { status: 'idle', turns: 3 }, [ended('0'), ended('1')], false],
    ['a row that counts none', { status: 'idle' }, [ended('0')], false],
    ['no row', null, [ended('0')], false],
  ] as [string, { status: string; turns?: number } | null, (Turn | undefined)[], boolean][])('serves the turns heard as the whole conversation: %s', (_, row, turns, whole) => {
    const heard = new ConversationRecords();
    if (row) heard.gaveRow({ id: 'c1', ...row });
    turns.forEach((told, index) => told && heard.told('c1', index, told));
    expect(heard.whole('c1')).toEqual(whole ? turns : undefined);
  });

  it.each([
    ['no row came since', null, true],
    ['the row it was asked under came again', 'same', true],
    ['a row that counts as many turns and says the same', { status: 'busy', turns: 1 }, true],
    ['a row that counts more turns', { status: 'busy', turns: 2 }, false],
    ['a row that says the agent stopped', { status: 'idle', turns: 1 }, false],
    ['a row that counts no turns', { status: 'busy' }, false],
    ['a turn told since', 'told', false],
  ] as [string, { status: string; turns?: number } | 'same' | 'told' | null, boolean][])('serves the last read while TKH says nothing new: %s', async (_, after, serves) => {
    const heard = new ConversationRecords();
    const asked = { id: 'c1', status: 'busy', turns: 1 };
    heard.gaveRow(asked);
    const read = heard.read('c1', () => Promise.resolve([turn('0')]));
    if (after === 'same') heard.gaveRow(asked);
    else if (after === 'told') heard.told('c1', 1, turn('1'));
    else if (after) heard.gaveRow({ id: 'c1', ...after });
    expect(heard.servingRead('c1')).toBe(serves ? read : undefined);
    await read;
  });

  it.each([
    ['no turn taken', null, { status: 'idle', turns: 3 }, null],
    ['the row counts the turn taken last as its last', 2, { status: 'idle', turns: 3 }, 2],
    ['the row counts turns past the one taken last', 1, { status: 'idle', turns: 3 }, null],
    ['the row counts fewer turns than were taken', 3, { status: 'idle', turns: 3 }, null],
    ['the row counts none', 1, { status: 'idle' }, 1],
  ] as [string, number | null, { status: string; turns?: number }, number | null][])('gives the turn an idle may end: %s', (_, taken, row, last) => {
    const heard = new ConversationRecords();
    if (taken !== null) heard.took('c1', taken, turn(String(taken)));
    expect(heard.countedLast('c1', { id: 'c1', ...row })).toEqual(last === null ? null : { index: last, turn: turn(String(last)) });
  });

  it.each([
    ['no turn taken', null, 0, true],
    ['the last turn taken', 2, 2, false],
    ['a turn past it taken', 3, 2, false],
    ['a turn before it taken', 1, 2, true],
  ] as [string, number | null, number, boolean][])('knows whether the steps took the conversation’s turns as far as its last: %s', (_, taken, last, short) => {
    const heard = new ConversationRecords();
    if (taken !== null) heard.took('c1', taken, turn(String(taken)));
    expect(heard.tookShortOf('c1', last)).toBe(short);
  });
});
