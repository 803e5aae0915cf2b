import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeShell } from '../test/fakeShell';
import { engineInbox, flowWorld, workTicket } from '../test/workEngine';
import { cutStartReason, startedConversation } from './cutStartMatch';
import { cutStartStep } from './decide';
import { cancelWork } from './finish';
import { reconcile } from './follow';
import { cancelSession, newSession, type ConversationRow, type FollowUpOwed, type Turn } from './sessions';
import { startWork } from './start';
import { turnText } from './turns';

/** The sessions below begin at 500 ms and are taken up at 1000 ms. */
const begun = 500;
const written = (ms: number) => new Date(ms).toISOString();
/** The person's turn in the conversation, written at `ms`. */
const personAt = (ms: number): Turn => ({ role: 'user', blocks: [{ kind: 'text', text: 'Go on anyway.' }], at: written(ms) });
const briefOf = (key: string, prefix = '', at: string | null = written(700)): Turn => ({
  role: 'user',
  blocks: [{ kind: 'text', text: `${prefix}You are working Brindlewick ticket ${key}: "Fix login".\nProject: Web Shop` }],
  at,
});
const ownWords: Turn = { role: 'user', blocks: [{ kind: 'text', text: 'Why does ACME-7 fail? You are working Brindlewick ticket ACME-7: "Fix login".' }] };
const agentSays: Turn = { role: 'agent', blocks: [{ kind: 'text', text: 'You are working Brindlewick ticket ACME-7: "Fix login".' }] };

describe('the conversation started for a cut start', () => {
  const cut = { ...newSession({ task_id: 7, key: 'ACME-7', title: 'Fix login', project_id: 3, window_path: '/home/r/shop', agent: 'veldra', now: begun }), window: 'w1' };
  const windows = [
    { w: 'w1', path: '/home/r/shop/' },
    { w: 'w2', path: '/home/r/other' },
  ];
  /** Name, open conversations by window, first turns, conversations of other runs, what the look
   * tells (the conversation taken, surely none, or untold) and how TKH stands otherwise: the
   * conversations whose agent was stopped, the closed ones by window (null: not read) and whether
   * TKH answered neither ask of the start. */
  type Case = [string, Record<string, string[]>, Record<string, Turn | null>, string[], string, Look?];
  type Look = { stopped?: string[]; closed?: Record<string, string[]> | null; unanswered?: boolean };
  const before = briefOf('ACME-7', '', written(499));

  it.each<Case>([
    ['the one conversation in its folder opening with its brief', { w1: ['c1'] }, { c1: briefOf('ACME-7') }, [], 'c1'],
    ['a brief sent with the lead agent’s prefix', { w1: ['c1'] }, { c1: briefOf('ACME-7', '/claude ') }, [], 'c1'],
    ['beside a person’s own conversation and another ticket’s run', { w1: ['c1', 'c2', 'c3'] }, { c1: ownWords, c2: briefOf('ACME-8'), c3: briefOf('ACME-7') }, [], 'c3'],
    ['beside the conversation of an earlier run of the ticket', { w1: ['c0', 'c1'] }, { c0: briefOf('ACME-7'), c1: briefOf('ACME-7') }, ['c0'], 'c1'],
    ['in another folder only', { w1: ['c1'], w2: ['c2'] }, { c1: ownWords, c2: briefOf('ACME-7') }, [], 'none'],
    ['made before the session began, for an earlier run', { w1: ['c0'] }, { c0: briefOf('ACME-7') }, ['c0'], 'none'],
    ['no conversation in its folder', { w1: [] }, {}, [], 'none'],
    ['the key only later in a person’s words', { w1: ['c1'] }, { c1: ownWords }, [], 'none'],
    ['the brief’s words written by the agent', { w1: ['c1'] }, { c1: agentSays }, [], 'none'],
    ['a brief of a ticket whose key begins with this one', { w1: ['c1'] }, { c1: briefOf('ACME-70') }, [], 'none'],
    ['no first turn yet, as in one TKH is starting', { w1: ['c1'] }, { c1: null }, [], 'untold'],
    ['beside a person’s own conversation, one with no first turn yet', { w1: ['c1', 'c2'] }, { c1: ownWords, c2: null }, [], 'untold'],
    ['two conversations opening with its brief', { w1: ['c1', 'c2'] }, { c1: briefOf('ACME-7'), c2: briefOf('ACME-7') }, [], 'untold'],
    ['a conversation whose first turn could not be read', { w1: ['c1', 'c2'] }, { c1: briefOf('ACME-7') }, [], 'untold'],
    ['beside a person’s own conversation, one whose first turn could not be read', { w1: ['c1', 'c2'] }, { c1: ownWords }, [], 'untold'],
    ['no list read for its folder', { w2: ['c1'] }, { c1: briefOf('ACME-7') }, [], 'untold'],
    ['briefed, no record, written before the start', { w1: ['c0'] }, { c0: before }, [], 'none'],
    ['beside one briefed, with no record, before the start', { w1: ['c0', 'c1'] }, { c0: before, c1: briefOf('ACME-7') }, [], 'c1'],
    ['briefed at the very start', { w1: ['c1'] }, { c1: briefOf('ACME-7', '', written(begun)) }, [], 'c1'],
    ['no readable time', { w1: ['c1'] }, { c1: briefOf('ACME-7', '', null) }, [], 'untold'],
    ['a time that is no time', { w1: ['c1'] }, { c1: briefOf('ACME-7', '', 'yesterday') }, [], 'untold'],
    ['beside one briefed with no readable time', { w1: ['c0', 'c1'] }, { c0: briefOf('ACME-7', '', null), c1: briefOf('ACME-7') }, [], 'untold'],
    ['a time after now', { w1: ['c1'] }, { c1: briefOf('ACME-7', '', written(1001)) }, [], 'untold'],
    ['its agent stopped, as a start that could not save it stops it', { w1: ['c1'] }, { c1: briefOf('ACME-7') }, [], 'untold', { stopped: ['c1'] }],
    ['beside an earlier start’s stopped agent', { w1: ['c0', 'c1'] }, { c0: before, c1: briefOf('ACME-7') }, [], 'c1', { stopped: ['c0'] }],
    ['closed in its folder', { w1: ['c1'] }, { c1: ownWords, c2: briefOf('ACME-7') }, [], 'c2', { closed: { w1: ['c2'] } }],
    ['none open or closed opening with its brief', { w1: ['c1'] }, { c1: ownWords, c2: briefOf('ACME-8') }, [], 'none', { closed: { w1: ['c2'] } }],
    ['none open opening with its brief, the closed ones not read', { w1: ['c1'] }, { c1: ownWords }, [], 'untold', { closed: null }],
    ['the one opening with its brief, the closed ones not read', { w1: ['c1'] }, { c1: briefOf('ACME-7') }, [], 'c1', { closed: null }],
    ['none opening with its brief, TKH having answered neither ask', { w1: ['c1'] }, { c1: ownWords }, [], 'untold', { unanswered: true }],
    ['the one opening with its brief, TKH having answered neither ask', { w1: ['c1'] }, { c1: briefOf('ACME-7') }, [], 'c1', { unanswered: true }],
  ])('%s', (_name, open, firstTurns, otherRuns, told, { stopped = [], closed = {}, unanswered = false } = {}) => {
    const row = (id: string): ConversationRow => ({ id, status: stopped.includes(id) ? 'stopped' : 'busy' });
    const byWindow = (lists: Record<string, string[]>) => Object.entries(lists).map(([w, ids]) => [w, ids.map(row)] as const);
    const closedRead = closed && new Map(byWindow({ ...Object.fromEntries(Object.keys(open).map((w) => [w, []])), ...closed }));
    const lists = { windows, open: new Map(byWindow(open)), ...(closedRead ? { closed: closedRead } : {}) };
    const session = { ...cut, start_unanswered: unanswered };
    const found = startedConversation(session, lists, new Set(otherRuns), new Map(Object.entries(firstTurns)), 1000);
    expect(typeof found === 'string' ? found : found.conversation).toBe(told);
    if (typeof found !== 'string') expect(found.w).toBe('w1');
  });

  it('is not told without a window on its folder', () => {
    const lists = { windows: windows.slice(1), open: new Map([['w2', [{ id: 'c1' }]]]) };
    expect(startedConversation(cut, lists, new Set(), new Map([['c1', briefOf('ACME-7')]]), 1000)).toBe('untold');
  });
});

describe('what the look for a cut start does with the session stored once it ends', () => {
  const cut = { ...newSession({ task_id: 7, key: 'ACME-7', title: 'Fix login', project_id: 3, window_path: '/w', agent: 'veldra', now: begun }), window: 'w1' };
  const cancelled = cancelSession(cut, 800);
  const later = { ...cut, started_at: written(900) };
  const running = { ...cut, status: 'running' as const, conversation: 'c1' };
  it.each([
    ['a cut start still starting, its conversation found', cut, cut, true, 'take'],
    ['a cut start still starting, none found', cut, cut, false, 'fail'],
    ['a cut start cancelled while it was looked for, its conversation found', cut, cancelled, true, 'stop'],
    ['a cut start cancelled while it was looked for, none found', cut, cancelled, false, 'keep'],
    ['a cancelled start, its conversation found', cancelled, cancelled, true, 'stop'],
    ['a cancelled start, none found', cancelled, cancelled, false, 'keep'],
    ['a cut start taken up meanwhile', cut, running, true, 'changed'],
    ['a cut start a new start replaced', cut, later, true, 'changed'],
    ['a cancelled start a new start replaced', cancelled, later, true, 'changed'],
    ['a cancelled start a new start of the same moment replaced', cancelled, cut, true, 'changed'],
    ['a session gone', cut, undefined, true, 'changed'],
  ] as const)('%s', (_name, looked, current, found, step) => {
    expect(cutStartStep(looked, current, found)).toBe(step);
  });
});

describe('a cut start after a connection', () => {
  let w: ReturnType<typeof flowWorld>;
  const brief = briefOf('ACME-7');
  const finalTurn: Turn = { role: 'agent', blocks: [{ kind: 'text', text: 'Done.' }], stopReason: 'end_turn', at: written(900) };
  const outcome = ['Fixed.', '```brindle-outcome', JSON.stringify({ status: 'done', result: 'Login works.', verified: ['npm test'] }), '```'].join('\n');
  const finishes = async () => {
    for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  };
  const agentLooks: Turn = { role: 'agent', blocks: [{ kind: 'text', text: 'Looking.' }], at: written(750) };
  const agentReads: Turn = { role: 'agent', blocks: [{ kind: 'text', text: 'Reading the login form.' }], at: written(950) };

  /** TKH's folder /w holds these conversations, each with these turns. */
  function tkhHolds(conversations: Record<string, { status: string; turns: Turn[] }>) {
    w.tkh['agent.conversations'] = () => ({
      conversations: Object.entries(conversations).map(([id, c]) => ({ id, status: c.status, turns: c.turns.length })),
    });
    w.tkh['agent.open'] = ({ conversation }) => ({ turns: conversations[conversation as string]?.turns ?? [] });
  }

  beforeEach(async () => {
    w = flowWorld(installFakeShell());
    const session = newSession({ task_id: 7, key: 'ACME-7', title: 'Fix login', project_id: 3, window_path: '/w', agent: 'veldra', agent_name: 'Veldra', now: begun });
    await w.engine.saveSession({ ...session, window: 'w1' });
    w.queued.length = 0;
  });

  it('takes the conversation started for it and is saved running with its record and the move into progress', async () => {
    tkhHolds({ c1: { status: 'busy', turns: [brief] } });
    await reconcile(w.engine);
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c1', window: 'w1', error: null });
    expect(w.queued.map((q) => [q.label, q.path])).toEqual([
      ['work record', '/api/tickets/7/work/'],
      ['stage move', '/api/tickets/7/'],
    ]);
    expect(w.queued[0].body).toMatchObject({ conversation: 'c1', agent: 'Veldra' });
    expect(w.queued[1].body).toEqual({ stage: 11 });
    expect(w.world.upsert).toHaveBeenCalledWith(expect.objectContaining({ id: 7, stage: 11, stage_category: 'in_progress' }));
    expect(w.asked('agent.rename')).toEqual([{ w: 'w1', conversation: 'c1', title: 'ACME-7: Fix login' }]);
    expect(w.shown.transcripts.c1).toEqual([brief]);
    expect(w.shown.toasts).toEqual([]);
  });

  it('leaves cancelled the run the person cancels while its take-up is saved', async () => {
    const writing: Turn = { role: 'agent', blocks: [{ kind: 'text', text: 'Reading the login form.' }] };
    tkhHolds({ c1: { status: 'busy', turns: [brief, writing] } });
    w.tkh['agent.rename'] = () => {
      void cancelWork(w.engine, w.engine.sessionFor(7)!);
      return {};
    };
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'cancelled', conversation: 'c1' });
    expect(w.asked('agent.cancel')).toEqual([{ w: 'w1', conversation: 'c1' }]);
  });

  it('owes TKH the stop of the agent found for it when the person cancels while its conversation is looked for', async () => {
    tkhHolds({ c1: { status: 'busy', turns: [brief] } });
    const read = w.tkh['agent.open'];
    w.tkh['agent.open'] = (params) => {
      void cancelWork(w.engine, w.engine.sessionFor(7)!);
      return read(params);
    };
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'cancelled', conversation: 'c1', window: 'w1' });
    expect(w.asked('agent.cancel')).toEqual([{ w: 'w1', conversation: 'c1' }]);
  });

  it.each<[string, Turn[], Record<string, unknown>, boolean]>([
    ['is looked at as an ended run: its turns since caught up, the stop of its agent owed', [], { status: 'cancelled', last_turn: 2, cancel_owed: 'c1' }, true],
    ['is followed as taken up when the person wrote there after the cancel', [personAt(1100)], { status: 'running', last_turn: 3 }, false],
  ])('cancelled while its conversation is looked for, %s', async (_name, after, stored, stopAsked) => {
    const turns = [brief, agentLooks, agentReads, ...after];
    tkhHolds({ c1: { status: 'busy', turns } });
    const read = w.tkh['agent.open'];
    w.tkh['agent.open'] = (params) => {
      if (w.asked('agent.open').length === 1) void cancelWork(w.engine, w.engine.sessionFor(7)!);
      return read(params);
    };
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0]).toMatchObject({ ...stored, conversation: 'c1', window: 'w1' });
    expect(w.asked('agent.cancel')).toEqual(stopAsked ? [{ w: 'w1', conversation: 'c1' }] : []);
    // Caught up, it is not read again until TKH lists more of it.
    const reads = w.asked('agent.open').length;
    await reconcile(w.engine);
    await finishes();
    expect(w.asked('agent.open')).toHaveLength(reads);
  });

  const wholeText = turnText(briefOf('ACME-7'));
  const clippedText = wholeText.slice(0, 50);
  it.each([
    ['whole, as its export gives it', () => ({ text: wholeText }), wholeText],
    ['as read, while its export fails', () => Promise.reject({ kind: 'app', message: 'The export failed.' }), clippedText],
  ])('takes a brief its read clipped %s', async (_name, exported, text) => {
    const clipped: Turn = { ...brief, blocks: [{ kind: 'text', text: clippedText, clipped: true }] };
    tkhHolds({ c1: { status: 'busy', turns: [clipped] } });
    w.tkh['agent.export'] = exported;
    await reconcile(w.engine);
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c1' });
    expect(w.asked('agent.export')).toEqual([{ w: 'w1', conversation: 'c1', turn: 0 }]);
    expect(w.shown.transcripts.c1?.[0]?.blocks?.[0]?.text).toBe(text);
  });

  it('goes on as a started run: one that ended meanwhile is finished from its last turn', async () => {
    tkhHolds({ c1: { status: 'idle', turns: [brief, finalTurn] } });
    w.tkh['agent.export'] = () => ({ text: outcome });
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', conversation: 'c1', summary: 'Login works.', moved_to: 'Done' });
    expect(w.queued.map((q) => q.label)).toEqual(['work record', 'stage move', 'outcome comment', 'move to Done', 'work status']);
    expect(w.asked('agent.export')).toEqual([{ w: 'w1', conversation: 'c1', turn: 1 }]);
  });

  it('gives way to the Cancel the person clicks once it took its conversation', async () => {
    tkhHolds({ c1: { status: 'busy', turns: [brief] } });
    let clicked: Promise<void> | null = null;
    w.tkh['agent.rename'] = () => {
      clicked = cancelWork(w.engine, w.native()[0]);
      return {};
    };
    await reconcile(w.engine);
    await clicked;
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'cancelled', conversation: 'c1' });
    expect(w.asked('agent.cancel')).toEqual([{ w: 'w1', conversation: 'c1' }]);
  });

  it('leaves out the conversations of earlier runs on the ticket’s record', async () => {
    w.service['/api/tickets/7/'] = { ...workTicket, work_sessions: [{ id: 4, status: 'done', conversation: 'c0', started_at: '2024-01-01T00:00:00Z' }] };
    tkhHolds({ c0: { status: 'idle', turns: [brief, finalTurn] }, c1: { status: 'busy', turns: [brief] } });
    await reconcile(w.engine);
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c1' });
  });

  it.each([
    ['two conversations open with its brief', () => tkhHolds({ c1: { status: 'busy', turns: [brief] }, c2: { status: 'busy', turns: [brief] } })],
    ['none does', () => tkhHolds({ c1: { status: 'busy', turns: [briefOf('ACME-8')] } })],
    ['TKH has no window on its folder', () => (w.tkh['projects.list'] = () => ({ projects: [{ handle: 'p1', path: '/w', name: 'w', window: null }] }))],
    ['the one opening with its brief was written before it began', () => tkhHolds({ c0: { status: 'idle', turns: [{ ...brief, at: written(begun - 1) }, finalTurn] } })],
    ['TKH tells no time for its brief', () => tkhHolds({ c1: { status: 'busy', turns: [{ ...brief, at: null }] } })],
    ['its agent was stopped, as a start that could not save it stops it', () => tkhHolds({ c1: { status: 'stopped', turns: [brief] } })],
    ['its ticket was deleted', () => {
      tkhHolds({ c1: { status: 'busy', turns: [brief] } });
      delete w.service['/api/tickets/7/'];
    }],
  ])('ends with why when it cannot be told: %s', async (_name, arrange) => {
    arrange();
    await reconcile(w.engine);
    const ended = w.native()[0];
    expect(ended).toMatchObject({ status: 'failed', conversation: '', error: cutStartReason(ended) });
    expect(ended.error).toBe(
      'Brindlewick Desktop closed while the agent was starting, so this run was not followed. If the agent started, its conversation is in TKH, in /w.',
    );
    expect(w.queued).toEqual([]);
    expect(w.shown.toasts).toEqual([]);
    expect(w.asked('agent.rename')).toEqual([]);
  });

  it.each([
    ['its folder’s conversations', () => (w.tkh['agent.conversations'] = () => Promise.reject({ kind: 'timeout', message: 'slow' }))],
    ['its ticket', () => {
      tkhHolds({ c1: { status: 'busy', turns: [brief] } });
      w.service['/api/tickets/7/'] = { then: (_: unknown, fail: (error: unknown) => void) => fail({ kind: 'network', message: 'offline' }) };
    }],
    ['its folder’s closed conversations', () => {
      tkhHolds({ c1: { status: 'idle', turns: [brief, finalTurn] } });
      w.tkh['agent.conversations'] = () => ({ conversations: [] });
      w.tkh['agent.closedList'] = () => Promise.reject({ kind: 'timeout', message: 'TKH did not answer agent.closedList within 10 s' });
    }],
    ['the first turn of a conversation in its folder', () => {
      tkhHolds({ c1: { status: 'busy', turns: [brief] } });
      w.tkh['agent.open'] = () => Promise.reject({ kind: 'timeout', message: 'TKH did not answer agent.open within 10 s' });
    }],
  ])('leaves a session alone while %s cannot be read, and takes it up at the next connection', async (_name, arrange) => {
    const ticket = w.service['/api/tickets/7/'];
    arrange();
    await reconcile(w.engine);
    expect(w.native()[0]).toMatchObject({ status: 'starting', conversation: '', error: null });
    expect(w.queued).toEqual([]);
    w.service['/api/tickets/7/'] = ticket;
    tkhHolds({ c1: { status: 'busy', turns: [brief] } });
    w.tkh['agent.closedList'] = () => ({ conversations: [] });
    await reconcile(w.engine);
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c1' });
  });

  it('takes the conversation started for it that TKH lists closed, and finishes it from its last turn', async () => {
    tkhHolds({ c1: { status: 'idle', turns: [brief, finalTurn] } });
    w.tkh['agent.conversations'] = () => ({ conversations: [] });
    w.tkh['agent.closedList'] = () => ({ conversations: [{ id: 'c1' }] });
    w.tkh['agent.export'] = () => ({ text: outcome });
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', conversation: 'c1', summary: 'Login works.' });
    expect(w.queued.map((q) => q.label)).toEqual(['work record', 'stage move', 'outcome comment', 'move to Done', 'work status']);
  });

  it.each([
    ['its ticket', () => {
      w.service['/api/tickets/7/'] = { then: (_: unknown, fail: (error: unknown) => void) => fail({ kind: 'network', message: 'offline' }) };
    }],
    ['its folder’s conversations', () => (w.tkh['agent.conversations'] = () => Promise.reject({ kind: 'timeout', message: 'slow' }))],
    ['its folder’s closed conversations', () => {
      w.tkh['agent.closedList'] = () => Promise.reject({ kind: 'timeout', message: 'TKH did not answer agent.closedList within 10 s' });
    }],
  ])('is taken up by the timer once %s read again, when the connection could not read them', async (_name, arrange) => {
    const ticket = w.service['/api/tickets/7/'];
    tkhHolds({ c1: { status: 'busy', turns: [brief] } });
    arrange();
    await reconcile(w.engine);
    expect(w.native()[0]).toMatchObject({ status: 'starting', conversation: '' });
    w.service['/api/tickets/7/'] = ticket;
    tkhHolds({ c1: { status: 'busy', turns: [brief] } });
    w.tkh['agent.closedList'] = () => ({ conversations: [] });
    await w.engine.retryOwed();
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c1' });
    expect(w.queued.map((q) => q.label)).toEqual(['work record', 'stage move']);
  });

  it('leaves a start under way to itself', async () => {
    await w.engine.saveSession({ ...w.native()[0], status: 'failed' });
    let answer: (reply: unknown) => void = () => {};
    w.tkh['agent.new'] = () => new Promise((resolve) => (answer = resolve));
    tkhHolds({ c1: { status: 'busy', turns: [brief] } });
    const started = startWork(w.engine, workTicket);
    await finishes();
    await reconcile(w.engine);
    expect(w.native()[0]).toMatchObject({ status: 'starting', conversation: '', error: null });
    answer({ conversation: 'c1', status: 'starting' });
    expect(await started).toEqual({ ok: true });
    expect(w.queued.filter((q) => q.label === 'work record')).toHaveLength(1);
  });
});

describe('the words of a follow-up whose start a quit cut short', () => {
  let w: ReturnType<typeof flowWorld>;
  const words = 'Also handle the password reset.';
  const settles = async () => {
    for (let i = 0; i < 30; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  };
  /** The brief of each start TKH was asked for. */
  const briefsAsked = () => w.asked('agent.new').map((params) => String(params.prompt));

  beforeEach(async () => {
    w = flowWorld(installFakeShell());
    engineInbox(w.engine, () => w.clock.at);
    const session = newSession({ task_id: 7, key: 'ACME-7', title: 'Fix login', project_id: 3, window_path: '/w', agent: 'veldra', agent_name: 'Veldra', now: begun });
    // Stored asked, as before the ask for the agent; the quit came before TKH answered it.
    const owed: FollowUpOwed = { words, text: `${words}\n[rules]`, key: 'krv-desk-7-400', conversation: '', since: 0, asked: session.idem_key };
    await w.engine.saveSession({ ...session, window: 'w1', follow_up_owed: owed });
    w.queued.length = 0;
  });

  it('go to TKH once more, in a new start, when TKH surely started nothing for the cut one', async () => {
    const conversations: ConversationRow[] = [{ id: 'c0', status: 'idle', turns: 1 }];
    w.tkh['agent.conversations'] = () => ({ conversations });
    w.tkh['agent.open'] = ({ conversation }) => ({ turns: conversation === 'c0' ? [briefOf('ACME-8')] : [] });
    w.tkh['agent.new'] = () => {
      conversations.push({ id: 'c1', status: 'busy', turns: 1 });
      return { conversation: 'c1', status: 'busy' };
    };
    await reconcile(w.engine);
    await settles();
    expect(briefsAsked()).toEqual([expect.stringContaining(words)]);
    await reconcile(w.engine);
    await settles();
    expect(briefsAsked()).toHaveLength(1);
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c1', follow_up_owed: null });
  });

  it.each([
    ['a conversation in its folder could not be read', 'starting', () => Promise.reject({ kind: 'timeout', message: 'TKH did not answer agent.open within 10 s' })],
    ['a conversation in its folder holds no turn yet', 'failed', () => ({ turns: [] })],
    ['TKH tells no time for a brief of its ticket there', 'failed', () => ({ turns: [{ ...briefOf('ACME-7'), at: null }] })],
  ])('are not sent again when %s, as TKH may have them', async (_name, status, read) => {
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c0', status: 'idle', turns: 1 }] });
    w.tkh['agent.open'] = read;
    await reconcile(w.engine);
    await settles();
    expect(briefsAsked()).toEqual([]);
    expect(w.native()[0]).toMatchObject({ status, conversation: '' });
  });
});

describe('a start cancelled before it stored its conversation, after a connection', () => {
  let w: ReturnType<typeof flowWorld>;
  const brief = briefOf('ACME-7');
  const agentTurn: Turn = { role: 'agent', blocks: [{ kind: 'text', text: 'Looking.' }], at: written(750) };
  const settles = async () => {
    for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  };

  beforeEach(async () => {
    w = flowWorld(installFakeShell());
    const session = newSession({ task_id: 7, key: 'ACME-7', title: 'Fix login', project_id: 3, window_path: '/w', agent: 'veldra', agent_name: 'Veldra', now: begun });
    // Cancelled at 800 ms, as TKH started the conversation; the quit came before it was stored.
    await w.engine.saveSession(cancelSession({ ...session, window: 'w1' }, 800));
    w.queued.length = 0;
  });

  it.each<[string, Turn[], Record<string, unknown>, boolean]>([
    ['holds the conversation TKH started for it and owes TKH the stop', [brief, agentTurn], { status: 'cancelled', conversation: 'c1', cancel_owed: 'c1' }, true],
    ['is followed as taken up when the person wrote there after the cancel', [brief, agentTurn, personAt(900)], { status: 'running', conversation: 'c1' }, false],
  ])('%s', async (_name, turns, stored, stopAsked) => {
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'busy', turns: turns.length }] });
    w.tkh['agent.open'] = () => ({ turns });
    await reconcile(w.engine);
    await settles();
    expect(w.native()[0]).toMatchObject({ ...stored, window: 'w1' });
    expect(w.asked('agent.cancel')).toEqual(stopAsked ? [{ w: 'w1', conversation: 'c1' }] : []);
  });

  it('is looked at again by the timer once its ticket reads again, when the connection could not read it', async () => {
    const ticket = w.service['/api/tickets/7/'];
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'busy', turns: 2 }] });
    w.tkh['agent.open'] = () => ({ turns: [brief, agentTurn] });
    w.service['/api/tickets/7/'] = { then: (_: unknown, fail: (error: unknown) => void) => fail({ kind: 'network', message: 'offline' }) };
    await reconcile(w.engine);
    expect(w.native()[0]).toMatchObject({ status: 'cancelled', conversation: '' });
    w.service['/api/tickets/7/'] = ticket;
    await w.engine.retryOwed();
    await settles();
    expect(w.native()[0]).toMatchObject({ status: 'cancelled', conversation: 'c1', cancel_owed: 'c1' });
  });

  it('is looked for by a new start of the ticket before that replaces it, which leaves the stop of its agent owed', async () => {
    const conversations: ConversationRow[] = [{ id: 'c1', status: 'busy', turns: 2 }];
    w.tkh['agent.conversations'] = () => ({ conversations });
    w.tkh['agent.open'] = ({ conversation }) => ({ turns: conversation === 'c1' ? [brief, agentTurn] : [] });
    w.tkh['agent.cancel'] = () => new Promise(() => {});
    w.tkh['agent.new'] = () => {
      conversations.push({ id: 'c2', status: 'busy', turns: 1 });
      return { conversation: 'c2', status: 'busy' };
    };
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    await settles();
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c2', cancel_owed: 'c1' });
    expect(w.asked('agent.cancel')).toEqual([{ w: 'w1', conversation: 'c1' }]);
  });

  it('stays as it is when TKH holds no conversation of its start', async () => {
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'busy', turns: 1 }] });
    w.tkh['agent.open'] = () => ({ turns: [briefOf('ACME-8')] });
    await reconcile(w.engine);
    await settles();
    expect(w.native()[0]).toMatchObject({ status: 'cancelled', conversation: '', cancel_owed: null });
    expect(w.asked('agent.cancel')).toEqual([]);
    expect(w.queued).toEqual([]);
  });
});
