import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeShell } from '../test/fakeShell';
import { flowWorld, workTicket } from '../test/workEngine';
import { cutStartReason, startedConversation } from './cutStart';
import { reconcile } from './follow';
import { newSession, type ConversationRow, type Turn } from './sessions';
import { startWork } from './start';

const briefOf = (key: string, prefix = ''): Turn => ({
  role: 'user',
  blocks: [{ kind: 'text', text: `${prefix}You are working Brindlewick ticket ${key}: "Fix login".\nProject: Web Shop` }],
});
const ownWords: Turn = { role: 'user', blocks: [{ kind: 'text', text: 'Why does ACME-7 fail? You are working Brindlewick ticket ACME-7: "Fix login".' }] };
const agentSays: Turn = { role: 'agent', blocks: [{ kind: 'text', text: 'You are working Brindlewick ticket ACME-7: "Fix login".' }] };

describe('the conversation started for a cut start', () => {
  const cut = { ...newSession({ task_id: 7, key: 'ACME-7', title: 'Fix login', project_id: 3, window_path: '/home/r/shop', agent: 'veldra' }), window: 'w1' };
  const windows = [
    { w: 'w1', path: '/home/r/shop/' },
    { w: 'w2', path: '/home/r/other' },
  ];
  type Case = [string, Record<string, string[]>, Record<string, Turn | null>, string[], string | null];

  it.each<Case>([
    ['the one conversation in its folder opening with its brief', { w1: ['c1'] }, { c1: briefOf('ACME-7') }, [], 'c1'],
    ['a brief sent with the lead agent’s prefix', { w1: ['c1'] }, { c1: briefOf('ACME-7', '/claude ') }, [], 'c1'],
    ['beside a person’s own conversation and another ticket’s run', { w1: ['c1', 'c2', 'c3'] }, { c1: ownWords, c2: briefOf('ACME-8'), c3: briefOf('ACME-7') }, [], 'c3'],
    ['beside the conversation of an earlier run of the ticket', { w1: ['c0', 'c1'] }, { c0: briefOf('ACME-7'), c1: briefOf('ACME-7') }, ['c0'], 'c1'],
    ['in another folder only', { w1: ['c1'], w2: ['c2'] }, { c1: ownWords, c2: briefOf('ACME-7') }, [], null],
    ['made before the session began, for an earlier run', { w1: ['c0'] }, { c0: briefOf('ACME-7') }, ['c0'], null],
    ['the key only later in a person’s words', { w1: ['c1'] }, { c1: ownWords }, [], null],
    ['the brief’s words written by the agent', { w1: ['c1'] }, { c1: agentSays }, [], null],
    ['a brief of a ticket whose key begins with this one', { w1: ['c1'] }, { c1: briefOf('ACME-70') }, [], null],
    ['no first turn', { w1: ['c1'] }, { c1: null }, [], null],
    ['two conversations opening with its brief', { w1: ['c1', 'c2'] }, { c1: briefOf('ACME-7'), c2: briefOf('ACME-7') }, [], null],
    ['a conversation whose first turn could not be read', { w1: ['c1', 'c2'] }, { c1: briefOf('ACME-7') }, [], null],
    ['no list read for its folder', { w2: ['c1'] }, { c1: briefOf('ACME-7') }, [], null],
  ])('%s', (_name, open, firstTurns, otherRuns, taken) => {
    const lists = { windows, open: new Map(Object.entries(open).map(([w, ids]) => [w, ids.map((id): ConversationRow => ({ id, status: 'busy' }))])) };
    const started = startedConversation(cut, lists, new Set(otherRuns), new Map(Object.entries(firstTurns)));
    expect(started?.conversation ?? null).toBe(taken);
    if (started) expect(started.w).toBe('w1');
  });

  it('is not told without a window on its folder', () => {
    const lists = { windows: windows.slice(1), open: new Map([['w2', [{ id: 'c1' }]]]) };
    expect(startedConversation(cut, lists, new Set(), new Map([['c1', briefOf('ACME-7')]]))).toBeNull();
  });
});

describe('a cut start after a connection', () => {
  let w: ReturnType<typeof flowWorld>;
  const brief = briefOf('ACME-7');
  const finalTurn: Turn = { role: 'agent', blocks: [{ kind: 'text', text: 'Done.' }], stopReason: 'end_turn' };
  const outcome = ['Fixed.', '```brindle-outcome', JSON.stringify({ status: 'done', result: 'Login works.', verified: ['npm test'] }), '```'].join('\n');
  const finishes = async () => {
    for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  };

  /** TKH's folder /w holds these conversations, each with these turns. */
  function tkhHolds(conversations: Record<string, { status: string; turns: Turn[] }>) {
    w.tkh['agent.conversations'] = () => ({
      conversations: Object.entries(conversations).map(([id, c]) => ({ id, status: c.status, turns: c.turns.length })),
    });
    w.tkh['agent.open'] = ({ conversation }) => ({ turns: conversations[conversation as string]?.turns ?? [] });
  }

  beforeEach(async () => {
    w = flowWorld(installFakeShell());
    const session = newSession({ task_id: 7, key: 'ACME-7', title: 'Fix login', project_id: 3, window_path: '/w', agent: 'veldra', agent_name: 'Veldra', now: 500 });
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

  it('goes on as a started run: one that ended meanwhile is finished from its last turn', async () => {
    tkhHolds({ c1: { status: 'idle', turns: [brief, finalTurn] } });
    w.tkh['agent.export'] = () => ({ text: outcome });
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', conversation: 'c1', summary: 'Login works.', moved_to: 'Done' });
    expect(w.queued.map((q) => q.label)).toEqual(['work record', 'stage move', 'outcome comment', 'move to Done', 'work status']);
    expect(w.asked('agent.export')).toEqual([{ w: 'w1', conversation: 'c1', turn: 1 }]);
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
    ['the ticket cannot be read', () => {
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

  it('leaves a session alone while its folder’s conversations cannot be read, and takes it up at the next connection', async () => {
    w.tkh['agent.conversations'] = () => Promise.reject({ kind: 'timeout', message: 'slow' });
    await reconcile(w.engine);
    expect(w.native()[0]).toMatchObject({ status: 'starting', conversation: '' });
    tkhHolds({ c1: { status: 'busy', turns: [brief] } });
    await reconcile(w.engine);
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c1' });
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
