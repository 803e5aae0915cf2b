import { describe, expect, it } from 'vitest';
import { askedByName, countRuns, durationText, followsConversation, groupRuns, isLive, isStaleRun, livesIn, mergeRuns, stageOf, workMarkOf, type LocalRun, type RunRow, type ServerRunRecord } from './runs';

describe('isLive', () => {
  it.each([
    ['starting', true],
    ['running', true],
    ['waiting', true],
    ['offline', true],
    ['paused', false],
    ['done', false],
    ['failed', false],
    ['cancelled', false],
  ])('%s: %s', (status, expected) => {
    expect(isLive({ status })).toBe(expected);
  });
});

describe('a flow begun for the run of a conversation goes on while the stored run is still followed there, or lives there', () => {
  it.each([
    ['running there', { status: 'running', conversation: 'c1' }, true, true],
    ['waiting for the person there', { status: 'waiting', conversation: 'c1' }, true, true],
    ['paused, its conversation closed', { status: 'paused', conversation: 'c1' }, true, false],
    ['ended there', { status: 'done', conversation: 'c1' }, false, false],
    ['cancelled there', { status: 'cancelled', conversation: 'c1' }, false, false],
    ['replaced by a run of another conversation', { status: 'running', conversation: 'c2' }, false, false],
    ['a start with no conversation yet', { status: 'starting', conversation: '' }, false, false],
    ['no run stored', undefined, false, false],
  ])('%s: followed %s, lives %s', (_name, stored, followed, lives) => {
    expect(followsConversation(stored, 'c1')).toBe(followed);
    expect(livesIn(stored, 'c1')).toBe(lives);
  });
});

describe('workMarkOf', () => {
  it.each([
    ['starting', { tone: 'running', icon: 'ring', label: 'Starting', spin: true }],
    ['running', { tone: 'running', icon: 'ring', label: 'Running', spin: true }],
    ['offline', { tone: 'running', icon: 'ring', label: 'Running', spin: true }],
    ['waiting', { tone: 'waiting', icon: 'hand', label: 'Needs you', spin: false }],
    ['done', { tone: 'done', icon: 'check', label: 'Done', spin: false }],
    ['failed', { tone: 'failed', icon: 'x', label: 'Failed', spin: false }],
    ['cancelled', { tone: 'stale', icon: 'x', label: 'Cancelled', spin: false }],
    ['paused', { tone: 'stale', icon: 'pause', label: 'Paused in TKH', spin: false }],
    ['queued', undefined],
    ['toString', undefined],
  ])('%s', (status, expected) => {
    expect(workMarkOf(status)).toEqual(expected);
  });
});

describe('countRuns', () => {
  const sessions = [
    { status: 'running', conversation: 'c1', server_conversation: 'c1', server_id: 101 },
    { status: 'waiting', conversation: 'c2', server_conversation: '', server_id: null },
    { status: 'done', conversation: 'c3', server_id: 103 },
  ];

  it('counts the live sessions and the open server runs that none of them stands for', () => {
    const remote = [
      { id: 201, status: 'running', conversation: 'other' },
      { id: 201, status: 'running', conversation: 'other' },
      { id: 202, status: 'waiting', conversation: 'c1' },
      { id: 203, status: 'running', conversation: 'c2' },
      { id: 101, status: 'running', conversation: 'x' },
      { id: 204, status: 'running', conversation: 'y', stale: true },
      { id: 205, status: 'done', conversation: 'z' },
      { id: 206, status: 'waiting', conversation: 'c3' },
    ];
    expect(countRuns(sessions, remote)).toBe(2 + 1);
  });

  it('counts a server run without a conversation', () => {
    expect(countRuns([], [{ id: 1, status: 'waiting' }])).toBe(1);
  });
});

describe('durationText', () => {
  const start = '2026-01-01T10:00:00.000Z';
  const at = (seconds: number) => Date.parse(start) + seconds * 1000;
  it.each([
    [0, '0 s'],
    [59.4, '59 s'],
    [59.6, '1 min'],
    [3569, '59 min'],
    [3599, '1 h'],
    [3600, '1 h'],
    [5430, '1 h 31 min'],
    [7200 + 59 * 60 + 40, '3 h'],
    [-1, ''],
  ])('%s seconds: %j', (seconds, expected) => {
    expect(durationText(start, at(seconds))).toBe(expected);
  });

  it('reads an ISO end and gives nothing for an unreadable start', () => {
    expect(durationText(start, '2026-01-01T10:02:00.000Z')).toBe('2 min');
    expect(durationText('soon', at(5))).toBe('');
    expect(durationText(null, at(5))).toBe('');
  });
});

describe('askedByName', () => {
  it.each([
    [1, null, null],
    [1, { id: '2', name: 'Kim' }, null],
    [1, { id: 1, name: 'Me' }, null],
    [1, { id: 2, name: 'Kim', email: 'k@x' }, 'Kim'],
    [1, { id: 2, email: 'k@x' }, 'k@x'],
    [1, { id: 2 }, 'someone'],
  ])('%j %j', (starter, requester, expected) => {
    expect(askedByName(starter, requester)).toBe(expected);
  });
});

describe('isStaleRun', () => {
  it.each([
    [{ id: 1, stale: true, status: 'running' }, true],
    [{ id: 1, stale: true, status: 'waiting' }, true],
    [{ id: 1, stale: true, status: 'done' }, false],
    [{ id: 1, stale: 'yes', status: 'running' }, false],
  ])('%j', (run, expected) => {
    expect(isStaleRun(run)).toBe(expected);
  });
});

function local(fields: Partial<LocalRun>): LocalRun {
  return {
    task_id: 7, key: 'ACME-7', title: 'Fix', status: 'running', desk: 'Robin’s desk', agent: 'veldra', agent_name: '',
    started_at: '2026-01-01T10:00:00.000Z', ended_at: null, last_event_at: '2026-01-01T10:05:00.000Z', preview: 'p',
    conversation: 'c1', server_conversation: 'c1', server_id: 100, run_note: '', reliance: 4, model: 'opus', effort: 'high',
    ...fields,
  };
}

describe('mergeRuns', () => {
  const options = { desk: 'Robin’s desk', meId: 5 };

  it('lists sessions first, then the service’s runs that none of them stands for', () => {
    const runs: ServerRunRecord[] = [
      { id: 1, task: 9, task_key: 'ACME-9', title: 'Other', status: 'running', desk: 'Kim’s desk', agent: 'copilot', started_at: 's', started_by: 6, started_by_name: 'Kim', requested_by: { id: 5, name: 'Me' }, kind: 'mcp', stale: true, trigger: 'autopilot', run_note: 'n' },
      { id: 2, task: 7, conversation: 'c1' },
      { id: 100, task: 7 },
      { id: 4, task: null },
      { id: 5, task: 11, task_title: 'Eleven', status: 'done', desk: 'Robin’s desk', started_at: 's', last_event_at: 'l' },
    ];
    const rows = mergeRuns([local({ agent_name: 'Veldra', requester: { id: 6, name: 'Kim' }, trigger: 'autopilot', run_note: 'note' })], runs, options);
    expect(rows.map((r) => r.id)).toEqual(['local:7', 'server:1', 'server:5']);
    expect(rows[0]).toMatchObject({ agent: 'Veldra', local: { task_id: 7 }, remote: null, who: null, otherDesk: false, askedBy: 'Kim', run: 'Veldra · Claude · Opus · high', note: 'note', mcp: false, stale: false, autopilot: true });
    expect(rows[1]).toMatchObject({ task_id: 9, key: 'ACME-9', title: 'Other', agent: 'copilot', last_event_at: 's', preview: null, local: null, who: 'Kim', otherDesk: true, askedBy: 'Me', run: 'copilot', note: 'n', mcp: true, stale: true, autopilot: true });
    expect(rows[2]).toMatchObject({ key: '#11', title: 'Eleven', agent: 'agent', last_event_at: 'l', who: null, otherDesk: false, askedBy: null, note: null, mcp: false, stale: false });
  });

  it.each([
    [{ mine: true }, ['server:1', 'server:2']],
    [{ mine: true, meId: null }, []],
    [{ thisMachine: true }, ['server:2', 'server:3']],
    [{}, ['server:1', 'server:2', 'server:3']],
  ])('filters %j', (filters, expected) => {
    const runs: ServerRunRecord[] = [
      { id: 1, task: 1, started_by: 5, desk: 'Kim’s desk' },
      { id: 2, task: 2, started_by: 6, requested_by: { id: 5 }, desk: 'Robin’s desk' },
      { id: 3, task: 3, started_by: 6, desk: 'Robin’s desk' },
    ];
    expect(mergeRuns([], runs, { ...options, ...filters }).map((r) => r.id)).toEqual(expected);
  });
});

describe('a ticket worked again', () => {
  // The session keeps the ticket's latest record until the new run's own is made.
  const first: ServerRunRecord = { id: 100, task: 7, status: 'done', conversation: 'c1' };
  it.each<[string, Partial<LocalRun>, ServerRunRecord[], string[], number]>([
    ['waiting for its record: the first run stays', { conversation: 'c2' }, [first], ['local:7', 'server:100'], 1],
    ['waiting for its record: a still open first record counts too', { conversation: 'c2' }, [{ ...first, status: 'running' }], ['local:7', 'server:100'], 2],
    ['starting, before its conversation is known', { conversation: '', status: 'starting' }, [{ ...first, status: 'waiting' }], ['local:7', 'server:100'], 2],
    ['with its own record: both runs, each once', { conversation: 'c2', server_conversation: 'c2', server_id: 101 }, [{ ...first, status: 'running' }, { id: 101, task: 7, status: 'running' }], ['local:7', 'server:100'], 2],
    ['the first run itself: its record is its own', {}, [{ ...first, status: 'running' }], ['local:7'], 1],
  ])('%s', (_case, fields, runs, rows, count) => {
    const session = local({ server_conversation: 'c1', server_id: 100, ...fields });
    expect(mergeRuns([session], runs, { desk: 'Robin’s desk' }).map((r) => r.id)).toEqual(rows);
    expect(countRuns([session], runs)).toBe(count);
  });
});

describe('groupRuns', () => {
  const now = new Date(2026, 0, 2, 15, 0).getTime();
  const today = (h: number) => new Date(2026, 0, 2, h).toISOString();
  const yesterday = new Date(2026, 0, 1, 23, 59).toISOString();
  const row = (id: string, status: string, startedAt: string, fields: Partial<RunRow> = {}) =>
    ({ id, status, started_at: startedAt, ended_at: null, last_event_at: startedAt, stale: false, ...fields }) as RunRow;

  it('groups by status, newest first, and keeps today’s ended runs by their end', () => {
    const rows = [
      row('a', 'waiting', today(1)),
      row('b', 'running', today(3)),
      row('c', 'paused', today(2)),
      row('d', 'running', today(4), { stale: true }),
      row('e', 'done', today(5), { ended_at: today(6) }),
      row('f', 'failed', today(7), { ended_at: today(8) }),
      row('g', 'cancelled', today(9), { ended_at: yesterday }),
      row('h', 'done', yesterday, { last_event_at: today(10) }),
      row('i', 'starting', today(0)),
    ];
    const groups = groupRuns(rows, now);
    expect(Object.fromEntries(Object.entries(groups).map(([k, v]) => [k, v.map((r: RunRow) => r.id)]))).toEqual({
      needsYou: ['a'],
      running: ['b', 'c', 'i'],
      stale: ['d'],
      doneToday: ['h', 'f', 'e'],
    });
  });
});

describe('stageOf', () => {
  const stages = [
    { id: 1, category: 'review', position: 5, workflow: 1 },
    { id: 2, category: 'review', position: 3, workflow: 1 },
    { id: 3, category: 'review', position: 1, workflow: 2 },
    { id: 4, category: 'done', position: 0, workflow: 1 },
  ];
  it.each([
    [1, 'review', 2],
    [null, 'review', 3],
    [2, 'done', undefined],
  ])('workflow %s, %s', (workflow, category, expected) => {
    expect(stageOf(stages, workflow, category)?.id).toBe(expected);
  });
});
