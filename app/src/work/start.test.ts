import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, flush } from '../test/async';
import { ticket } from '../test/storeAndNav';
import { installFakeShell } from '../test/fakeShell';
import { connected, engineInbox, flowWorld, fullDisk, outcomeText, workTicket } from '../test/workEngine';
import { cancelWork } from './finish';
import { handleTkhEvent, reconcile } from './follow';
import { newSession, type WorkSession } from './sessions';
import { failedTake, findConversation, retry, startWork } from './start';

let w: ReturnType<typeof flowWorld>;
beforeEach(() => {
  w = flowWorld(installFakeShell());
});

describe('startWork', () => {
  it('opens the window, sends the brief, saves the running session and moves the ticket into progress', async () => {
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    const [newParams] = w.asked('agent.new');
    expect(newParams).toMatchObject({ w: 'w1', agentId: 'veldra', key: 'brindle-7-19700101000001' });
    expect(newParams.prompt).toContain('ACME-7');
    const [saved] = w.native();
    expect(saved).toMatchObject({ task_id: 7, status: 'running', conversation: 'c1', window: 'w1', agent_name: 'Veldra', window_path: '/w' });
    expect(w.queued.map((q) => [q.label, q.path, q.body.stage])).toEqual([
      ['work record', '/api/tickets/7/work/', undefined],
      ['stage move', '/api/tickets/7/', 11],
    ]);
    expect(w.world.upsert).toHaveBeenCalledWith(expect.objectContaining({ id: 7, stage: 11, stage_name: 'Doing' }));
    expect(w.shown.transcripts.c1).toEqual([expect.objectContaining({ id: 'brief', role: 'user' })]);
    expect(w.shown.transcriptTask).toEqual([7]);
    expect(w.shown.steps).toEqual([
      [7, 0],
      [7, 1],
      [7, 2],
      [7, null],
    ]);
    expect(w.asked('agent.rename')).toEqual([{ w: 'w1', conversation: 'c1', title: 'ACME-7: Fix login' }]);
    expect(w.engine.branches.get('c1')).toBe('acme-7-fix-login');
  });

  it('starts nothing while the store cannot list the stored sessions, whose run of the ticket it would replace, and starts once it can', async () => {
    const why = 'the work stored on this computer could not be read. Try again in a moment.';
    let unreadable = true;
    w.shell.answer('work_list', () => {
      if (unreadable) throw { kind: 'app', message: 'cannot read /data/work.json' };
      return [];
    });
    expect(await w.engine.readSessions()).toBe(false);
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: false, why, shown: true });
    expect(w.world.setBanner).toHaveBeenCalledWith(`ACME-7: ${why}`);
    expect(w.shell.calls.filter((c) => c.cmd === 'work_save' || (c.cmd === 'tkh_request' && c.args.method === 'agent.new'))).toEqual([]);
    unreadable = false;
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
  });

  const ended = { role: 'agent', blocks: [{ kind: 'text', text: outcomeText('done', ['npm test passed']) }], stopReason: 'end_turn' };
  const endedTurn = { method: 'agent.turn', payload: { conversation: 'c1', index: 1, turn: ended } };
  const idle = { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 2 } } };
  it.each([
    ['the idle before its last turn', [idle, endedTurn]],
    ['its last turn before the idle', [endedTurn, idle]],
  ])('finishes the run whose agent ended before the start took its conversation, TKH telling %s', async (_, events) => {
    w.tkh['agent.new'] = async () => {
      for (const event of events) await handleTkhEvent(w.engine, event);
      return { conversation: 'c1', status: 'busy' };
    };
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: 2 }] });
    w.tkh['agent.export'] = () => ({ text: outcomeText('done', ['npm test passed']) });
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    await flush(20);
    expect(w.native()[0]).toMatchObject({ status: 'done', conversation: 'c1', finished_turn: 1, summary: 'Login works.' });
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
  });

  it('holds the follow-up whose words its brief carries, stored as asked with the start’s key, until TKH took the brief, as a quit before may lose them', async () => {
    const followUp = { words: 'Also handle P3.', text: 'Also handle P3.\n[rules]', key: 'krv-desk-7-1000', conversation: 'c0', since: 2 };
    const heldAtAsk: unknown[] = [];
    const answer = w.tkh['agent.new'];
    w.tkh['agent.new'] = (params) => {
      heldAtAsk.push(w.native()[0].follow_up_owed);
      return answer(params);
    };
    const options = { request: { from: 'desk', text: followUp.words }, followUp, replaces: true };
    expect(await startWork(w.engine, workTicket, options)).toEqual({ ok: true });
    expect(heldAtAsk).toEqual([{ ...followUp, conversation: '', since: 0, asked: w.asked('agent.new')[0].key }]);
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c1', follow_up_owed: null });
  });

  it('starts waiting, with its question kept, when the agent asked before TKH answered the start', async () => {
    const gates = { commands: [{ command: 'rm -rf build' }] };
    w.tkh['agent.new'] = async () => {
      await handleTkhEvent(w.engine, { method: 'agent.gate.pending', payload: { conversation: 'c1', gates } });
      return { conversation: 'c1', status: 'busy' };
    };
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'busy', waiting: 1 }] });
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    expect(w.native()[0]).toMatchObject({ status: 'waiting', conversation: 'c1' });
    expect(w.shown.toasts.map((t) => t.kind)).toEqual(['needs-you']);
    expect(w.shown.gates.c1).toEqual(gates);
  });

  it('takes a status TKH sent while it listed the new conversation over the older row listed', async () => {
    w.tkh['agent.conversations'] = async () => {
      await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'busy', waiting: 1 } } });
      return { conversations: [{ id: 'c1', status: 'busy' }] };
    };
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    expect(w.native()[0]).toMatchObject({ status: 'waiting', conversation: 'c1' });
    expect(w.engine.heard.row('c1')).toMatchObject({ waiting: 1 });
  });

  it('saves the running session with its record and its move into progress in one call, while the service holds every answer', async () => {
    const held = new Promise(() => {});
    w.shell.answer('work_queue', () => held);
    w.shell.answer('work_flush', () => held);
    void startWork(w.engine, workTicket);
    await flush(20);
    const saves = w.shell.calls.filter((c) => c.cmd === 'work_save' && c.args.session.status === 'running');
    expect(saves.map((c) => c.args.writes.map((q: { label: string }) => q.label))).toEqual([['work record', 'stage move']]);
    expect(w.shell.calls.filter((c) => c.cmd === 'work_queue')).toEqual([]);
    expect(w.world.upsert).toHaveBeenCalledWith(expect.objectContaining({ id: 7, stage: 11 }));
  });

  it('keeps the turns that came while TKH was asked for the new conversation, under the brief', async () => {
    const step = { role: 'agent', blocks: [{ kind: 'text', text: 'Step 1.' }] };
    const list = w.tkh['agent.conversations'];
    w.tkh['agent.conversations'] = (params) => {
      void handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 1, turn: step } });
      return list(params);
    };
    await startWork(w.engine, workTicket);
    expect(w.shown.transcripts.c1).toEqual([expect.objectContaining({ id: 'brief', role: 'user' }), step]);
  });

  it('does not move a ticket already in its first in-progress stage', async () => {
    w.service['/api/tickets/7/'] = { ...workTicket, stage: 11 };
    await startWork(w.engine, workTicket);
    expect(w.queued.map((q) => q.label)).toEqual(['work record']);
  });

  it('refuses a project not open to agent work, with a banner when attended', async () => {
    const closed = ticket(8, { key: 'ACME-8', task_project_id: 99 });
    expect(await startWork(w.engine, closed)).toEqual({ ok: false, why: "its project isn't open to agent work.", shown: true });
    expect(w.world.setBanner).toHaveBeenCalledWith("ACME-8: this project isn't open to agent work.");
    expect(await startWork(w.engine, closed, { unattended: true })).toEqual({ ok: false, why: "its project isn't open to agent work." });
    expect(w.world.setBanner).toHaveBeenCalledTimes(1);
  });

  it('opens the setup when no folder is known, and matches one for an unattended start, remembering it', async () => {
    w.world.foldersFor = () => [];
    expect(await startWork(w.engine, workTicket)).toEqual({
      ok: false,
      why: "no folder on this computer is plainly Web Shop's. Refresh desks on the phone, choose the folder under “In”, and ask again.",
      shown: true,
    });
    expect(w.shown.setup).toEqual([workTicket]);

    w.shell.answer('tkh_recent_projects', () => []);
    w.tkh['projects.list'] = () => ({ projects: [{ name: 'web-shop', path: '/w', window: 'w1' }] });
    w.shell.answer('folder_checkouts', () => []);
    w.shell.answer('folder_remote', () => ({ is_git: true, url: null, normalized: null }));
    expect(await startWork(w.engine, workTicket, { unattended: true })).toEqual({ ok: true });
    expect(w.world.chooseFolder).toHaveBeenCalledWith(3, '/w');
    expect(w.shown.transcriptTask).toEqual([]);
  });

  it('gives TKH’s status as the reason when it cannot connect, and opens the setup', async () => {
    w.engine.tkh = { ...w.engine.tkh!, status: 'not-allowed' };
    expect(await startWork(w.engine, workTicket)).toEqual({
      ok: false,
      why: 'Brindlewick Desktop is not allowed in TKH on this computer (TKH → Settings → Phone Companion → Connected apps).',
      shown: true,
    });
    expect(w.shown.setup).toEqual([workTicket]);
    expect(w.shell.calls.some((c) => c.cmd === 'tkh_connect' || c.cmd === 'tkh_launch')).toBe(false);
    expect(w.native()).toEqual([]);
  });

  it('keeps the launch error when TKH does not start', async () => {
    w.engine.tkh = { ...w.engine.tkh!, status: 'disconnected' };
    w.shell.answer('tkh_launch', () => {
      throw { kind: 'failed', message: 'no display' };
    });
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: false, why: "TKH didn't start (no display)." });
    expect(w.shown.launchErrors).toEqual([
      [7, null],
      [7, 'no display'],
    ]);
  });

  const failures: [string, () => void, string, boolean][] = [
    [
      'the folder never opens',
      () => {
        w.tkh['projects.lookup'] = () => null;
        w.shell.answer('tkh_launch', () => ({ status: 'connected' }));
      },
      'TKH did not open /w.',
      false,
    ],
    [
      'the window never opens',
      () => {
        w.tkh['projects.lookup'] = () => ({ handle: 'p1', path: '/w', window: null });
        w.tkh['projects.open'] = () => ({});
      },
      'TKH opened no window for the folder.',
      false,
    ],
    ['no agent is offered', () => (w.tkh['agent.catalog'] = () => ({ agents: [] })), 'TKH offers no agent on this computer.', false],
    ['the catalogue cannot be read', () => delete w.tkh['agent.catalog'], 'TKH offers no agent on this computer.', false],
    ['agent.new starts nothing', () => (w.tkh['agent.new'] = () => ({})), 'TKH started no conversation.', false],
    ['agent.new refuses', () => (w.tkh['agent.new'] = () => ({ conversation: 'c1', status: 'failed' })), 'Veldra could not start in TKH.', false],
    [
      'the conversation is never listed',
      () => (w.tkh['agent.conversations'] = () => ({ conversations: [] })),
      'TKH said it started the conversation but never listed it, so nothing ran. Try again; if it repeats, restart TKH.',
      false,
    ],
    ['TKH refuses with its own words', () => (w.tkh['agent.new'] = () => Promise.reject({ kind: 'failed', message: 'TKH could not start the agent.' })), 'TKH could not start the agent.', false],
  ];
  it.each(failures)('fails the session when %s', async (_name, arrange, why, commented) => {
    arrange();
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: false, why, commented });
    expect(w.native()[0]).toMatchObject({ task_id: 7, status: 'failed', error: why });
    expect(w.shown.toasts).toEqual([expect.objectContaining({ kind: 'failed', body: why, taskId: 7 })]);
    expect(w.queued).toEqual([]);
    expect(w.shown.steps.at(-1)).toEqual([7, null]);
  });

  const lost = { kind: 'timeout', message: 'TKH did not answer in time.' };
  it.each([
    ['its answer to the first ask was lost', [lost], { ok: true }, 'running', 2],
    ['it answered neither ask', [lost, lost], { ok: true }, 'starting', 2],
    ['it refused the first ask', [{ kind: 'failed', message: 'No agent.' }], { ok: false, why: 'No agent.', commented: false }, 'failed', 1],
  ])('asks TKH for the agent again with the same key only when %s', async (_name, errors, result, status, asks) => {
    const answer = w.tkh['agent.new'];
    const failing = [...errors];
    w.tkh['agent.new'] = (params) => {
      const error = failing.shift();
      // TKH started the agent all the same: asked again with the key, it gives that one.
      const started = answer(params);
      return error ? Promise.reject(error) : started;
    };
    expect(await startWork(w.engine, workTicket)).toEqual(result);
    const keys = w.asked('agent.new').map((params) => params.key);
    expect(keys).toEqual(Array(asks).fill('brindle-7-19700101000001'));
    expect(w.native()[0]).toMatchObject({ task_id: 7, status });
  });

  it.each([
    ['answers neither ask', [lost, lost]],
    ['goes away as it is asked again', [lost, { kind: 'disconnected', message: 'TKH is not connected.' }]],
  ])('leaves a start starting when TKH %s, until a look at its folder takes the conversation TKH started for it', async (_name, errors) => {
    const failing = [...errors];
    w.tkh['agent.new'] = () => Promise.reject(failing.shift() ?? lost);
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    expect(w.native()).toEqual([expect.objectContaining({ task_id: 7, status: 'starting', conversation: '' })]);
    expect(w.shown.toasts).toEqual([]);
    const brief = { role: 'user', blocks: [{ kind: 'text', text: w.asked('agent.new')[0].prompt }], at: new Date(w.clock.at).toISOString() };
    w.tkh['agent.open'] = () => ({ turns: [brief] });
    await w.engine.retryOwed();
    await flush();
    expect(w.native()).toEqual([expect.objectContaining({ task_id: 7, status: 'running', conversation: 'c1' })]);
    expect(w.queued.map((q) => q.label)).toEqual(['work record', 'stage move']);
  });

  const notFollowed = 'while the agent was starting, so this run was not followed. If the agent started, its conversation is in TKH, in /w.';
  it.each([
    [
      'the application closed as it started',
      async () => {
        await w.engine.saveSession(newSession({ task_id: 7, key: 'ACME-7', title: 'Fix login', project_id: 3, window_path: '/w', agent: 'veldra', now: w.clock.at }));
      },
      `Brindlewick Desktop closed ${notFollowed}`,
    ],
    [
      'TKH answered neither ask for its agent',
      async () => {
        w.tkh['agent.new'] = () => Promise.reject(lost);
        expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
      },
      `TKH did not answer ${notFollowed}`,
    ],
  ])('ends a start cut short when %s, whose conversation a later connection cannot tell, saying what cut it', async (_name, cut, why) => {
    await cut();
    await w.reopen();
    w.tkh['agent.open'] = () => ({ turns: [] });
    await reconcile(w.engine);
    expect(w.native()).toEqual([expect.objectContaining({ task_id: 7, status: 'failed', conversation: '', error: why })]);
  });

  it.each([
    ['does not answer the list of it in time', lost],
    ['goes away before it lists it', { kind: 'disconnected', message: 'TKH is not connected.' }],
  ])('takes the conversation TKH started when TKH %s', async (_, failure) => {
    const list = w.tkh['agent.conversations'];
    w.tkh['agent.conversations'] = (params) => (w.asked('agent.new').length > 0 ? Promise.reject(failure) : list(params));
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    expect(w.native()).toEqual([expect.objectContaining({ task_id: 7, status: 'running', conversation: 'c1' })]);
    expect(w.queued.map((q) => q.label)).toEqual(['work record', 'stage move']);
  });

  it('stops right before the agent when the phone withdrew the request', async () => {
    const result = await startWork(w.engine, workTicket, { unattended: true, proceed: () => false });
    expect(result).toEqual({ ok: false, why: 'the request was withdrawn from the phone before it started.', commented: false });
    expect(w.asked('agent.new')).toEqual([]);
  });

  it('refuses a second start of the ticket while the first is under way, starting one conversation', async () => {
    const lookup = deferred<unknown>();
    w.tkh['projects.lookup'] = () => lookup.promise;
    const first = startWork(w.engine, workTicket);
    await Promise.resolve();
    const second = await startWork(w.engine, workTicket, { unattended: true });
    expect(second).toEqual({ ok: false, why: 'it is already being worked on this computer.' });
    lookup.resolve({ handle: 'p1', path: '/w', window: 'w1' });
    expect(await first).toEqual({ ok: true });
    expect(w.asked('agent.new')).toHaveLength(1);
    // Once started, the live session refuses further starts.
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: false, why: 'it is already being worked on this computer.', shown: true });
    expect(w.shown.transcriptTask).toEqual([7, 7]);
  });

  it.each([
    ['could not be read', false],
    ['are still being read', true],
  ])('starts nothing over a live run of the ticket the store holds, when the stored sessions %s', async (_name, stillOut) => {
    await startWork(w.engine, workTicket);
    const answered = deferred<unknown>();
    w.shell.answer('work_list', () => {
      if (stillOut) return answered.promise;
      throw { kind: 'app', message: 'cannot read /data/work.json: Input/output error' };
    });
    const reopened = w.reopen();
    if (!stillOut) await reopened;
    const stored = w.native();
    w.shell.answer('work_list', () => stored);
    const starting = startWork(w.engine, workTicket);
    answered.resolve(stored);
    expect(await starting).toEqual({ ok: false, why: 'it is already being worked on this computer.', shown: true });
    expect(w.asked('agent.new')).toHaveLength(1);
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c1' });
  });

  it('records who asked for a requested run, unless it was this person', async () => {
    await startWork(w.engine, workTicket, { unattended: true, fromRequest: { id: 4, requester: { id: 9, name: 'Ann', email: 'ann@x' } } });
    expect(w.native()[0]).toMatchObject({ request: 4, requester: { id: 9, name: 'Ann' } });
    expect(w.asked('agent.new')[0].approver).toEqual({ org: 'acme', email: 'ann@x', name: 'Ann' });
    expect(w.queued[0].body.request).toBe(4);
  });

  it('treats a request from the signed-in person as no request from anyone: no approver, no requester line', async () => {
    await startWork(w.engine, workTicket, { unattended: true, fromRequest: { id: 4, requester: { id: 1, name: 'Me', email: 'me@x' } } });
    expect(w.native()[0]).toMatchObject({ request: 4, requester: null });
    const [newParams] = w.asked('agent.new');
    expect(newParams.approver).toBeUndefined();
    expect(newParams.prompt).not.toContain('Requested by');
    expect(newParams.prompt).not.toContain('Requested-by');
  });

  it('reads the ticket again for a retry, or says why it could not', async () => {
    w.service['/api/tickets/8/'] = undefined;
    delete w.service['/api/tickets/8/'];
    expect(await retry(w.engine, 8)).toBeNull();
    expect(w.world.setBanner).toHaveBeenCalledWith(expect.stringMatching(/^The ticket could not be read, so work did not start\. /));
    expect(await retry(w.engine, 7)).toEqual({ ok: true });
    expect(w.native()[0]).toMatchObject({ status: 'running' });
  });
});

describe('a start over a run TKH has not told of since it came back', () => {
  const owedWhy = "its last run's outcome is not on the ticket yet. Try again once TKH gives it.";
  const brief = { role: 'user', blocks: [{ kind: 'text', text: 'Work ACME-7.' }] };
  const ended = (verified: string) => ({ role: 'agent', blocks: [{ kind: 'text', text: outcomeText('done', [verified]) }], stopReason: 'end_turn' });
  const person = { role: 'user', blocks: [{ kind: 'text', text: 'Also handle receipts.' }] };
  const held = [brief, ended('npm test passed'), person, ended('receipts print')];
  const outcomes = () => w.queued.filter((q) => q.label === 'outcome comment').map((q) => q.body.body as string);
  const newRun = { id: 'c2', status: 'busy' };

  /** The run of c1 as the store holds it when TKH went away, and TKH's word on c1 once back. */
  const closedWhileAway = async () => {
    await w.engine.saveSession({ ...w.native()[0], status: 'paused' });
    w.tkh['agent.conversations'] = () => ({ conversations: [newRun] });
    w.tkh['agent.closedList'] = () => ({ conversations: [{ id: 'c1' }] });
    w.tkh['agent.open'] = () => ({ turns: held.slice(0, 2) });
  };
  const takenUpWhileAway = async () => {
    await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 1, turn: held[1] } });
    await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 2 }, w: 'w1' } });
    await flush(20);
    expect(w.native()[0]).toMatchObject({ status: 'done', conversation: 'c1' });
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: 4 }, newRun] });
    w.tkh['agent.open'] = () => ({ turns: held });
  };

  it.each([
    ['its agent ended while TKH was away, in a conversation closed since', closedWhileAway, ['npm test passed']],
    ['the person took up the ended run while TKH was away, and its agent ended again', takenUpWhileAway, ['npm test passed', 'receipts print']],
  ])('records what the run owes before it replaces it when %s', async (_name, arrange, verified) => {
    w.tkh['agent.export'] = ({ turn }) => ({ text: (held[turn as number] ?? held[1]).blocks[0].text });
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    await arrange();
    w.engine.setTkh({ ...connected, status: 'disconnected' });
    w.engine.setTkh(connected);
    w.tkh['agent.new'] = () => ({ conversation: 'c2', status: 'starting' });
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    await flush(20);
    expect(outcomes()).toEqual(verified.map((v) => expect.stringContaining(v)));
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c2' });
  });

  /** The first run started, `arrange` done, and TKH away and back. */
  const backAfter = async (arrange: () => Promise<void>) => {
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    await arrange();
    w.engine.setTkh({ ...connected, status: 'disconnected' });
    w.engine.setTkh(connected);
  };
  const exportsHeld = () => (w.tkh['agent.export'] = ({ turn }) => ({ text: held[turn as number].blocks[0].text }));

  it('looks at a paused run in TKH before it replaces it, though its conversation was read on this connection', async () => {
    exportsHeld();
    await backAfter(closedWhileAway);
    await w.engine.readConversation('w1', 'c1');
    w.tkh['agent.new'] = () => ({ conversation: 'c2', status: 'starting' });
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    await flush(20);
    expect(outcomes()).toEqual([expect.stringContaining('npm test passed')]);
  });

  it('starts nothing when TKH goes away while it looks at that run, which the next connection finishes', async () => {
    await backAfter(closedWhileAway);
    w.tkh['agent.export'] = () => {
      w.engine.setTkh({ ...connected, status: 'disconnected' });
      throw { kind: 'disconnected', message: 'TKH went away' };
    };
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: false, why: owedWhy, shown: true });
    expect(w.asked('agent.new')).toHaveLength(1);
    expect(w.native()[0]).toMatchObject({ status: 'paused', conversation: 'c1' });
  });

  it('waits for the look under way at the ended run, which finds the person took it up before TKH closed it', async () => {
    exportsHeld();
    await backAfter(takenUpWhileAway);
    w.tkh['agent.conversations'] = () => ({ conversations: [newRun] });
    w.tkh['agent.closedList'] = () => ({ conversations: [{ id: 'c1' }] });
    const read = deferred<unknown>();
    w.tkh['agent.open'] = () => read.promise;
    const looking = reconcile(w.engine);
    await flush(20);
    w.tkh['agent.new'] = () => ({ conversation: 'c2', status: 'starting' });
    const starting = startWork(w.engine, workTicket);
    await flush(20);
    read.resolve({ turns: held });
    await looking;
    expect(await starting).toEqual({ ok: true });
    expect(outcomes()).toEqual([expect.stringContaining('npm test passed'), expect.stringContaining('receipts print')]);
  });

  it('owes the stop of the run the person cancelled while the start looked at it until TKH takes it', async () => {
    exportsHeld();
    await backAfter(closedWhileAway);
    let clicked: Promise<void> | null = null;
    const read = w.tkh['agent.open'];
    w.tkh['agent.open'] = (params) => {
      clicked ??= cancelWork(w.engine, w.native()[0]);
      return read(params);
    };
    // TKH does not take the first stop: the start stored over the cancelled run owes it on.
    w.tkh['agent.cancel'] = () => {
      if (w.asked('agent.cancel').length === 1) throw { kind: 'app', message: 'Busy.' };
      return {};
    };
    w.tkh['agent.new'] = () => ({ conversation: 'c2', status: 'busy' });
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    await clicked;
    await flush(20);
    await w.engine.retryOwed();
    await flush(20);
    expect(w.asked('agent.cancel')).toEqual([1, 2].map(() => ({ w: 'w1', conversation: 'c1' })));
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c2', cancel_owed: null });
  });

  it('records the outcome of a cancelled run the person took up, read on this connection before TKH listed it, before replacing it', async () => {
    w.tkh['agent.export'] = ({ turn }) => ({ text: (held[turn as number] ?? held[1]).blocks[0].text });
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    await cancelWork(w.engine, w.native()[0]);
    expect(w.native()[0]).toMatchObject({ status: 'cancelled', conversation: 'c1' });
    // Reopened, the page reads the turns the run's record owes: the person took the run up again.
    await w.reopen();
    w.tkh['agent.open'] = () => ({ turns: held });
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: 4 }, newRun] });
    await w.engine.readConversation('w1', 'c1');
    w.tkh['agent.new'] = () => ({ conversation: 'c2', status: 'starting' });
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    await flush(20);
    expect(outcomes()).toEqual([expect.stringContaining('receipts print')]);
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c2' });
  });

  /** The run of c1 cancelled, the person's take-up of it written in TKH, and a new start stored over
   * it before TKH told the take-up: its events, handed in as the application gets them once the
   * start took the ticket. */
  async function takenUpAsAStartReplacedIt(): Promise<(count?: number) => Promise<void[]>> {
    w.tkh['agent.export'] = ({ turn }) => ({ text: held[turn as number].blocks[0].text });
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    await cancelWork(w.engine, w.native()[0]);
    w.clock.at += 60_000;
    const takeUp = { ...person, at: new Date(w.clock.at).toISOString() };
    w.clock.at += 60_000;
    w.tkh['agent.new'] = () => ({ conversation: 'c2', status: 'starting' });
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: 2 }, newRun] });
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    w.tkh['agent.open'] = ({ conversation }) => ({ turns: conversation === 'c1' ? [...held.slice(0, 2), takeUp, held[3]] : [brief] });
    const told: [string, Record<string, unknown>][] = [
      ['agent.turn', { conversation: 'c1', index: 2, turn: takeUp }],
      ['agent.status', { conversation: { id: 'c1', status: 'busy', turns: 3 }, w: 'w1' }],
      ['agent.turn', { conversation: 'c1', index: 3, turn: held[3] }],
      ['agent.status', { conversation: { id: 'c1', status: 'idle', turns: 4 }, w: 'w1' }],
    ];
    return (count = told.length) => Promise.all(told.slice(0, count).map(([method, payload]) => handleTkhEvent(w.engine, { method, payload })));
  }
  const moves = () => w.queued.filter((q) => q.label === 'stage move');

  it("comments the outcome of the person's take-up of the run a start replaced, told after it, once, and leaves the new run as it is", async () => {
    const tell = await takenUpAsAStartReplacedIt();
    const moved = moves();
    await tell();
    await flush(20);
    expect(outcomes()).toEqual([expect.stringContaining('receipts print')]);
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c2' });
    expect(moves()).toEqual(moved);
    await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 4 }, w: 'w1' } });
    await flush(20);
    expect(outcomes()).toHaveLength(1);
  });

  const commentSave = (session: WorkSession) => session.conversation === 'c2' && !session.replaced_run;
  it.each([
    ['right after the start was stored, TKH telling the take-up only while it is closed', 0, () => false, 1],
    ["once TKH told the person's take-up, before the agent's reply", 2, () => false, 1],
    ['once TKH told the outcome, before the store took its comment', 4, commentSave, 1],
    ['once the store took the comment', 4, () => false, 0],
  ])('comments that outcome once when the application quit %s', async (_name, toldBeforeQuit, lost, reads) => {
    const tell = await takenUpAsAStartReplacedIt();
    w.disk.refuses = lost;
    await tell(toldBeforeQuit);
    await flush(20);
    w.disk.refuses = () => false;
    await w.reopen();
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: 4 }, newRun] });
    const readsOfC1 = () => w.asked('agent.open').filter((p) => p?.conversation === 'c1').length;
    const readBefore = readsOfC1();
    for (let connection = 0; connection < 2; connection += 1) {
      await reconcile(w.engine);
      await flush(20);
    }
    expect(outcomes()).toEqual([expect.stringContaining('receipts print')]);
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c2', replaced_run: null });
    expect(readsOfC1() - readBefore).toBe(reads);
  });

  it('reads the replaced conversation in the window TKH gives its folder after a restart of TKH, the new run ended meanwhile', async () => {
    await takenUpAsAStartReplacedIt();
    await w.engine.saveSession({ ...w.native()[0], status: 'cancelled', ended_at: new Date(w.clock.at).toISOString() });
    await w.reopen();
    const held = w.tkh['agent.open'];
    w.tkh['projects.list'] = () => ({ projects: [{ handle: 'p1', path: '/w', name: 'w', window: 'w9' }] });
    w.tkh['agent.open'] = (params) => {
      if (params.w !== 'w9') throw { kind: 'unknown', message: 'no such conversation' };
      return held(params);
    };
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: 4 }, newRun] });
    await reconcile(w.engine);
    await flush(20);
    expect(outcomes()).toEqual([expect.stringContaining('receipts print')]);
    expect(w.native()[0]).toMatchObject({ status: 'cancelled', conversation: 'c2', replaced_run: null });
  });

  it('reads no replaced conversation for a start stored without the run it replaced, as an older store holds it', async () => {
    await takenUpAsAStartReplacedIt();
    delete w.native()[0].replaced_run;
    await w.reopen();
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: 4 }, newRun] });
    await reconcile(w.engine);
    await flush(20);
    expect(w.asked('agent.open').filter((p) => p?.conversation === 'c1')).toEqual([]);
    expect(outcomes()).toEqual([]);
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c2' });
  });

  it('watches the replaced run on while its agent still answers the take-up, and stops once TKH no longer knows it', async () => {
    await takenUpAsAStartReplacedIt();
    await w.reopen();
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'busy', turns: 3 }, newRun] });
    await reconcile(w.engine);
    await flush(20);
    expect(w.native()[0].replaced_run).toMatchObject({ conversation: 'c1', status: 'cancelled' });
    w.tkh['agent.conversations'] = () => ({ conversations: [newRun] });
    w.tkh['agent.open'] = ({ conversation }) => {
      if (conversation === 'c1') throw { kind: 'unknown', message: 'no such conversation' };
      return { turns: [brief] };
    };
    w.engine.setTkh({ ...connected, status: 'disconnected' });
    w.engine.setTkh(connected);
    await reconcile(w.engine);
    await flush(20);
    expect(outcomes()).toEqual([]);
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c2', replaced_run: null });
  });

  it('owes that comment while the store refuses it, and writes it once saving works again', async () => {
    let refusing = true;
    const tell = await takenUpAsAStartReplacedIt();
    w.disk.refuses = (session) => refusing && session.conversation === 'c2';
    await tell();
    await flush(20);
    expect(outcomes()).toEqual([]);
    refusing = false;
    await w.engine.retryOwed();
    await flush(20);
    expect(outcomes()).toEqual([expect.stringContaining('receipts print')]);
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c2' });
    await w.engine.retryOwed();
    await flush(20);
    expect(outcomes()).toHaveLength(1);
  });

  it('starts nothing while TKH does not list the folder of that run', async () => {
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    await closedWhileAway();
    w.engine.setTkh({ ...connected, status: 'disconnected' });
    w.engine.setTkh(connected);
    w.tkh['projects.list'] = () => {
      throw { kind: 'timeout', message: 'TKH did not answer projects.list within 10 s' };
    };
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: false, why: owedWhy, shown: true });
    expect(w.asked('agent.new')).toHaveLength(1);
    expect(w.native()[0]).toMatchObject({ status: 'paused', conversation: 'c1' });
  });
});

describe('a start whose save the store refuses', () => {
  const diskBanner = `The work state could not be saved. ${fullDisk}`;

  it('asks TKH for nothing when the starting session is refused, however often it is asked again', async () => {
    w.disk.refuses = () => true;
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: false, why: fullDisk, shown: true });
    expect(await startWork(w.engine, workTicket, { unattended: true })).toEqual({ ok: false, why: fullDisk });
    expect(w.shell.calls.filter((c) => c.cmd === 'tkh_request')).toEqual([]);
    expect(w.world.setBanner).toHaveBeenCalledWith(diskBanner);
    expect(w.engine.sessionFor(7)).toBeUndefined();
    expect(w.shown.toasts).toEqual([]);
    expect(w.shown.steps.at(-1)).toEqual([7, null]);
  });

  it('stops the agent it started when the running session is refused, showing the ticket where it was', async () => {
    w.disk.refuses = (session) => session.status === 'running';
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: false, why: fullDisk, commented: false });
    expect(w.asked('agent.new')).toHaveLength(1);
    expect(w.asked('agent.cancel')).toEqual([{ w: 'w1', conversation: 'c1' }]);
    expect(w.queued).toEqual([]);
    expect(vi.mocked(w.world.upsert).mock.calls.at(-1)).toEqual([workTicket]);
    expect(w.native()).toEqual([expect.objectContaining({ task_id: 7, status: 'failed', conversation: '', error: fullDisk })]);
    expect(w.shown.toasts).toEqual([expect.objectContaining({ kind: 'failed', body: fullDisk, taskId: 7 })]);
    expect(w.shown.transcriptTask).toEqual([]);
    // Nothing runs for the ticket, so it can be started again.
    w.disk.refuses = () => false;
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c1' });
  });

  it('keeps the agent it started when the store refused the running session once, with its record and its move', async () => {
    let refusals = 1;
    w.disk.refuses = (session) => session.status === 'running' && refusals-- > 0;
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    expect(w.asked('agent.cancel')).toEqual([]);
    expect(w.native()).toEqual([expect.objectContaining({ task_id: 7, status: 'running', conversation: 'c1' })]);
    expect(w.queued.map((q) => q.label)).toEqual(['work record', 'stage move']);
  });

  it('keeps the agent it started when the store refused the running session but kept a save of its conversation made meanwhile, with its move', async () => {
    let turnSaved: Promise<unknown> | null = null;
    w.disk.refuses = (session) => {
      if (session.status !== 'running' || turnSaved) return false;
      // A turn TKH told meanwhile saves the run as shown, and the store keeps that save.
      turnSaved = Promise.resolve().then(() => w.engine.saveSession({ ...session, last_turn: 1 }));
      return true;
    };
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    await turnSaved;
    await flush();
    expect(w.asked('agent.cancel')).toEqual([]);
    expect(w.native()).toEqual([expect.objectContaining({ task_id: 7, status: 'running', conversation: 'c1', last_turn: 1 })]);
    expect(w.queued.map((q) => q.label)).toEqual(['work record', 'stage move']);
  });

  it('keeps asking TKH to stop the agent it started when the running session is refused, until TKH says it stopped', async () => {
    w.disk.refuses = (session) => session.status === 'running';
    w.tkh['agent.cancel'] = () => Promise.reject({ kind: 'timeout', message: 'TKH did not answer in time.' });
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: false, why: fullDisk, commented: false });
    await flush(20);
    expect(w.native()).toEqual([expect.objectContaining({ status: 'failed', conversation: '', window: 'w1', cancel_owed: 'c1' })]);
    const refused = w.asked('agent.cancel').length;
    w.tkh['agent.cancel'] = () => ({});
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle' }] });
    await w.engine.retryOwed();
    await flush(20);
    expect(w.asked('agent.cancel').slice(refused)).toEqual([{ w: 'w1', conversation: 'c1' }]);
    await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle' } } });
    await w.engine.retryOwed();
    await flush(20);
    expect(w.native()[0]).toMatchObject({ status: 'failed', cancel_owed: null });
    expect(w.queued).toEqual([]);
  });

  it.each([
    ['owes the stop of the agent it started while TKH has not answered it', null, '', false, { cancel_owed: 'c2' }, true],
    ['owes no stop TKH answered', null, '', true, {}, false],
    ['leaves owed first the stop a run before it still owes', 'c1', '', false, {}, false],
    ['fails as the run another flow saved meanwhile', null, 'c2', false, { conversation: 'c2' }, false],
  ])('a start whose run the store refused to take %s', (_case, owedBefore, shownConversation, stopAnswered, fails, stopOwed) => {
    const started = { ...newSession({ task_id: 7, key: 'ACME-7', title: 'Fix login', project_id: 3, window_path: '/w', desk: 'this computer', agent: 'veldra' }), window: 'w1', cancel_owed: owedBefore };
    const current = { ...started, conversation: shownConversation, status: shownConversation ? 'running' : 'starting' };
    expect(failedTake(started, current, 'c2', stopAnswered)).toEqual({ session: { ...(shownConversation ? current : started), ...fails }, stopOwed });
  });

  it.each([
    ['before TKH starts its conversation', 'agent.catalog', 0, '', ['cancel comment']],
    ['while TKH lists the conversation it started', 'agent.conversations', 1, 'c1', ['cancel comment', 'work record', 'work status']],
  ])('goes no further once the person cancels it %s, stopping any agent it started', async (_when, method, started, conversation, writes) => {
    const answer = w.tkh[method];
    w.tkh[method] = async (params) => {
      if (w.asked('agent.new').length === started) await cancelWork(w.engine, w.native()[0]);
      return answer(params);
    };
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: false, why: 'it was cancelled.' });
    await flush();
    expect(w.asked('agent.new')).toHaveLength(started);
    expect(w.asked('agent.cancel')).toEqual(started ? [{ w: 'w1', conversation: 'c1' }] : []);
    // The cancelled run holds the conversation TKH started, so the person taking it up in TKH is followed.
    expect(w.native()).toEqual([expect.objectContaining({ task_id: 7, status: 'cancelled', conversation })]);
    expect(w.queued.map((q) => q.label)).toEqual(writes);
    expect(w.shown.toasts).toEqual([]);
  });

  it('leaves cancelled a start the person cancels while the store refuses its running session', async () => {
    let clicked: Promise<void> | null = null;
    w.disk.refuses = (session) => {
      if (session.status !== 'running') return false;
      clicked ??= cancelWork(w.engine, session);
      return true;
    };
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: false, why: 'it was cancelled.' });
    await clicked;
    await flush();
    expect(w.native()).toEqual([expect.objectContaining({ task_id: 7, status: 'cancelled', conversation: 'c1' })]);
    expect(w.queued.map((q) => q.label)).not.toContain('failure comment');
    expect(w.queued.filter((q) => q.label === 'cancel comment')).toHaveLength(1);
  });

  it('stops the agent of a start the person cancels as shown starting once the store refused its running session', async () => {
    let refused = false;
    let clicked: Promise<void> | null = null;
    w.disk.refuses = (session) => session.status === 'running' && !refused && (refused = true);
    // The store's list read after the refusal shows the start still starting: the person cancels that.
    const list = w.native;
    w.shell.answer('work_list', () => {
      if (refused) clicked ??= cancelWork(w.engine, w.engine.sessionFor(7)!);
      return list();
    });
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: false, why: 'it was cancelled.' });
    await clicked;
    await flush();
    expect(w.asked('agent.cancel')).toEqual([{ w: 'w1', conversation: 'c1' }]);
    expect(w.native()).toEqual([expect.objectContaining({ task_id: 7, status: 'cancelled', conversation: '' })]);
    expect(w.queued.map((q) => q.label)).toEqual(['cancel comment']);
  });

  it('follows the person taking up in TKH the conversation of a start they cancelled while TKH started it', async () => {
    const list = w.tkh['agent.conversations'];
    w.tkh['agent.conversations'] = async (params) => {
      if (w.asked('agent.new').length === 1) await cancelWork(w.engine, w.native()[0]);
      return list(params);
    };
    await startWork(w.engine, workTicket);
    const stopped = { role: 'agent', stopReason: 'cancelled', blocks: [{ kind: 'text', text: 'Stopped.' }] };
    await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 1, turn: stopped } });
    w.clock.at += 60_000;
    const words = { role: 'user', at: new Date(w.clock.at).toISOString(), blocks: [{ kind: 'text', text: 'Go on after all.' }] };
    await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 2, turn: words } });
    expect(w.native()[0]).toMatchObject({ task_id: 7, status: 'running', conversation: 'c1', last_turn: 2 });
  });

  it('leaves the stop of a run cancelled before it owed to TKH, and asks it from the new run', async () => {
    await startWork(w.engine, workTicket);
    w.engine.setTkh({ ...connected, status: 'disconnected' });
    await cancelWork(w.engine, w.native()[0]);
    expect(w.asked('agent.cancel')).toEqual([]);
    w.engine.setTkh(connected);
    w.tkh['agent.new'] = () => ({ conversation: 'c2', status: 'busy' });
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c2', status: 'busy' }] });
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c2', cancel_owed: 'c1' });
    await w.engine.retryOwed();
    await flush(20);
    expect(w.asked('agent.cancel')).toEqual([{ w: 'w1', conversation: 'c1' }]);
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c2' });
  });

  it('asks at once the stop of a new run the person cancels while the stop of one before is owed, and owes it once that one is done', async () => {
    await startWork(w.engine, workTicket);
    w.engine.setTkh({ ...connected, status: 'disconnected' });
    await cancelWork(w.engine, w.native()[0]);
    w.engine.setTkh(connected);
    w.tkh['agent.new'] = () => ({ conversation: 'c2', status: 'busy' });
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c2', status: 'busy' }] });
    await startWork(w.engine, workTicket);
    // TKH does not take the first stop of the new run's agent.
    w.tkh['agent.cancel'] = ({ conversation }) => {
      if (conversation === 'c2' && w.asked('agent.cancel').length === 1) throw { kind: 'app', message: 'Busy.' };
      return {};
    };
    await cancelWork(w.engine, w.native()[0]);
    await flush(20);
    // TKH lists no row of the first run's conversation once it answered its stop: that one is done.
    const stops = ['c2', 'c1', 'c2'].map((conversation) => ({ w: 'w1', conversation }));
    expect(w.asked('agent.cancel')).toEqual(stops);
    expect(w.native()[0]).toMatchObject({ status: 'cancelled', conversation: 'c2', cancel_owed: 'c2' });
    await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c2', status: 'idle' }, w: 'w1' } });
    await flush(20);
    expect(w.asked('agent.cancel')).toEqual(stops);
    expect(w.native()[0]).toMatchObject({ status: 'cancelled', conversation: 'c2', cancel_owed: null });
  });

  it("asks the stop of a run cancelled before from that run's window when the new run is cancelled before it opens its own", async () => {
    await startWork(w.engine, workTicket);
    w.engine.setTkh({ ...connected, status: 'disconnected' });
    await cancelWork(w.engine, w.native()[0]);
    w.engine.setTkh(connected);
    const lookup = w.tkh['projects.lookup'];
    w.tkh['projects.lookup'] = async (params) => {
      w.tkh['projects.lookup'] = lookup;
      await cancelWork(w.engine, w.native()[0]);
      return lookup(params);
    };
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: false, why: 'it was cancelled.' });
    await w.engine.retryOwed();
    await flush(20);
    expect(w.asked('agent.new')).toHaveLength(1);
    expect(w.asked('agent.cancel')).toEqual([{ w: 'w1', conversation: 'c1' }]);
  });

  it('fails a start that the store still holds as starting once saving works again, showing it failed meanwhile', async () => {
    w.disk.refuses = (session) => session.status !== 'starting';
    await startWork(w.engine, workTicket);
    expect(w.native()[0]).toMatchObject({ task_id: 7, status: 'starting', window: 'w1' });
    const failedAtOnce = expect.objectContaining({ task_id: 7, status: 'failed', conversation: '', error: fullDisk });
    expect(w.shown.sessions.at(-1)).toEqual([failedAtOnce]);
    expect(w.shown.steps.at(-1)).toEqual([7, null]);
    await w.engine.retryOwed();
    expect(w.native()[0].status).toBe('starting');
    expect(w.shown.sessions.at(-1)).toEqual([failedAtOnce]);
    w.disk.refuses = () => false;
    await w.engine.retryOwed();
    expect(w.native()[0]).toMatchObject({ task_id: 7, status: 'failed', error: fullDisk });
    expect(w.shown.toasts.map((t) => t.kind)).toEqual(['failed']);
    expect(w.world.clearBanner).toHaveBeenCalledWith(diskBanner);
  });

  it('writes nothing for a start that stopped its agent, also when TKH is connected again before its failure is saved', async () => {
    w.disk.refuses = (session) => session.status !== 'starting';
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: false, why: fullDisk, commented: false });
    const [{ prompt }] = w.asked('agent.new');
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'stopped' }] });
    w.tkh['agent.open'] = () => ({ turns: [{ role: 'user', blocks: [{ kind: 'text', text: prompt }], at: new Date(w.clock.at).toISOString() }] });
    w.disk.refuses = () => false;
    await reconcile(w.engine);
    await w.engine.retryOwed();
    expect(w.native()).toEqual([expect.objectContaining({ task_id: 7, status: 'failed', conversation: '', error: fullDisk })]);
    expect(w.queued).toEqual([]);
    expect(vi.mocked(w.world.upsert).mock.calls.at(-1)).toEqual([workTicket]);
    expect(w.asked('agent.rename')).toEqual([]);
  });

  it('a new start while the failure of the last one waits for the disk is not undone by that failure', async () => {
    w.disk.refuses = (session) => session.status !== 'starting';
    await startWork(w.engine, workTicket);
    w.disk.refuses = () => false;
    w.tkh['agent.new'] = () => ({ conversation: 'c2', status: 'busy' });
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c2', status: 'busy' }] });
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    await w.engine.retryOwed();
    expect(w.native()).toEqual([expect.objectContaining({ task_id: 7, status: 'running', conversation: 'c2', error: null })]);
    expect(w.asked('agent.cancel')).toEqual([{ w: 'w1', conversation: 'c1' }]);
  });

  const declinedOnce = () => {
    let asked = 0;
    return () => {
      if (asked++ === 0) throw { kind: 'failed', message: 'Veldra is not available.' };
    };
  };
  it.each([
    ['once, when the store refused the run of the start that carried them', () => () => {}, (s: WorkSession) => s.status === 'running', 1, 'failed'],
    ['again with a new start, when TKH declined the one that carried them', declinedOnce, () => false, 2, 'running'],
  ])('hands TKH the words of a follow-up whose conversation it deleted, after a reopening, %s', async (_name, declines, refuses, asks, status) => {
    const owed = { words: 'Also handle P3.', text: 'Also handle P3.\n[rules]', key: 'krv-desk-7-900', conversation: 'c0', since: 2 };
    const begun = newSession({ task_id: 7, key: 'ACME-7', title: 'Fix login', project_id: 3, window_path: '/w', agent: 'veldra', now: 500 });
    // The application stored the follow-up and quit; TKH deleted its conversation meanwhile.
    await w.engine.saveSession({ ...begun, status: 'done', conversation: 'c0', window: 'w1', last_turn: 1, ended_at: begun.started_at, follow_up_owed: owed });
    await w.reopen();
    const listed: { id: string; status: string }[] = [];
    w.tkh['agent.conversations'] = () => ({ conversations: listed });
    w.tkh['agent.open'] = ({ conversation }) => {
      if (conversation === 'c0') throw { kind: 'unknown', message: 'No such conversation.' };
      return { turns: [] };
    };
    const decline = declines();
    w.tkh['agent.new'] = () => {
      decline();
      listed.push({ id: 'c1', status: 'busy' });
      return { conversation: 'c1', status: 'busy' };
    };
    w.disk.refuses = refuses;
    const inbox = engineInbox(w.engine, () => w.clock.at);
    for (let settling = 0; settling < 3; settling++) {
      await inbox.settleFollowUps();
      await flush(20);
    }
    expect(w.asked('agent.new').filter((params) => String(params.prompt).includes(owed.words))).toHaveLength(asks);
    expect(w.native()[0]).toMatchObject({ status, follow_up_owed: null });
  });
});

describe('findConversation', () => {
  const session = () => ({ ...w.native()[0] });

  it('finds a live conversation in the session’s window', async () => {
    await startWork(w.engine, workTicket);
    expect(await findConversation(w.engine, session())).toEqual({ w: 'w1', row: { id: 'c1', status: 'busy' }, reopened: false });
  });

  it('reopens a conversation TKH closed, and gives none for one it no longer has', async () => {
    await startWork(w.engine, workTicket);
    w.tkh['agent.conversations'] = () => ({ conversations: [] });
    w.tkh['agent.closedList'] = () => ({ conversations: [{ id: 'c1' }] });
    w.tkh['agent.reopen'] = () => {
      w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle' }] });
      return {};
    };
    expect(await findConversation(w.engine, session())).toEqual({ w: 'w1', row: { id: 'c1', status: 'idle' }, reopened: true });
    w.tkh['agent.conversations'] = () => ({ conversations: [] });
    w.tkh['agent.closedList'] = () => ({ conversations: [] });
    expect(await findConversation(w.engine, session())).toEqual({ w: 'w1', row: null, reopened: false });
  });
});
