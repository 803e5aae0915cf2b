import { describe, expect, it } from 'vitest';
import { autopilotMove } from './autopilot';
import {
  lastFencedBlock,
  outcomeComment,
  outcomeMove,
  parseOutcome,
  parseSummaryBlocks,
  proposalsComment,
  spinOffDescription,
  summaryComment,
  type Outcome,
} from './outcome';

const block = (body: string, fence = '```') => `${fence}brindle-outcome\n${body}\n${fence}`;

describe('lastFencedBlock', () => {
  it.each([
    ['one block', 'text\n```brindle-outcome\n{"a":1}\n```\nafter', '{"a":1}'],
    ['the last of two', `${block('first')}\n${block('second')}`, 'second'],
    ['tildes and spaces around the tag', '~~~ \tbrindle-outcome \n x\ny\n~~~  ', ' x\ny'],
    ['four backticks are not closed by three', '````brindle-outcome\na\n```\nb\n````', 'a\n```\nb'],
    ['a fence right after the opening does not close', '```brindle-outcome\n```\nbody\n```', '```\nbody'],
    ['an indented opening is no block', ' ```brindle-outcome\nx\n```', null],
    ['another tag', '```brindle-outcomes\nx\n```', null],
    ['a closing line with more after the fence', '```brindle-outcome\nx\n``` no\n', null],
    ['never closed', '```brindle-outcome\nx', null],
    ['an opening at the very end', 'text\n```brindle-outcome', null],
    ['the opening must be at a line start', 'see ```brindle-outcome\nx\n```', null],
    ['one block with CRLF line ends', 'text\r\n```brindle-outcome\r\n{"a":1}\r\n```\r\nafter', '{"a":1}'],
  ])('%s', (_name, text, expected) => {
    expect(lastFencedBlock(text, 'brindle-outcome')).toBe(expected);
  });
});

const empty: Outcome = { status: 'done', result: '', done: [], verified: [], notDone: [], needsYou: '', spinOff: [] };

describe('parseOutcome', () => {
  it.each([
    ['no block', 'All done!', null, []],
    ['a truncated block', '```brindle-outcome\n{"status": "done", "res', null, []],
    ['a cut JSON body', block('{"status": "done", "res'), null, ['The brindle-outcome block is not valid JSON']],
    ['an array', block('[1]'), null, ['The brindle-outcome block is not a JSON object.']],
    ['null', block('null'), null, ['The brindle-outcome block is not a JSON object.']],
    ['a text', block('"done"'), null, ['The brindle-outcome block is not a JSON object.']],
    ['status in any case', block('{"status": " Done "}'), empty, []],
    ['an unknown status', block('{"status": "finished"}'), { ...empty, status: 'needs_you' }, ['The outcome\'s status "finished" is not one of done, needs_you, continuing; it was read as needs_you.']],
    ['a missing status', block('{}'), { ...empty, status: 'needs_you' }, ["The outcome's status null is not one of done, needs_you, continuing; it was read as needs_you."]],
    ['a number status', block('{"status": 3}'), { ...empty, status: 'needs_you' }, ["The outcome's status 3 is not one of done, needs_you, continuing; it was read as needs_you."]],
    [
      'texts trimmed, lists filtered',
      block('{"status":"needs_you","result":"  R ","needs_you":" Which? ","done":[" a ", 3, " ", null, "b"],"verified":7,"not_done":"x"}'),
      { ...empty, status: 'needs_you', result: 'R', needsYou: 'Which?', done: ['a', 'b'] },
      [],
    ],
    ['texts that are not texts', block('{"status":"continuing","result":5,"needs_you":{}}'), { ...empty, status: 'continuing' }, []],
  ] as const)('%s', (_name, text, outcome, problems) => {
    const read = parseOutcome(text);
    expect(read.outcome).toEqual(outcome);
    expect(read.problems).toHaveLength(problems.length);
    read.problems.forEach((problem, i) => expect(problem.startsWith(problems[i])).toBe(true));
  });

  it('reads the second of two blocks', () => {
    const text = `${block('{"status":"continuing"}')}\nthen\n${block('{"status":"done","verified":["tests"]}')}`;
    expect(parseOutcome(text).outcome).toMatchObject({ status: 'done', verified: ['tests'] });
  });

  it('names the JSON reader’s message in the problem', () => {
    const { problems } = parseOutcome(block('{oops'));
    expect(problems[0]).toMatch(/^The brindle-outcome block is not valid JSON \(.+\)\.$/);
  });

  it('keeps at most 30 texts of at most 1000 characters, and limits the long texts', () => {
    const verified = Array.from({ length: 40 }, (_, i) => `v${i}`);
    const value = { status: 'done', verified, done: ['d'.repeat(1200)], result: 'r'.repeat(2100), needs_you: 'n'.repeat(2100) };
    const { outcome } = parseOutcome(block(JSON.stringify(value)));
    expect(outcome?.verified).toEqual(verified.slice(0, 30));
    expect(outcome?.done[0]).toHaveLength(1000);
    expect(outcome?.result).toHaveLength(2000);
    expect(outcome?.needsYou).toHaveLength(2000);
  });

  it('keeps ten spin-offs; a blank title neither counts nor stops the list', () => {
    const spin = [
      null,
      { title: '  ' },
      ...Array.from({ length: 12 }, (_, i) => ({ title: ` S${i} `, description: ' d ', why: 5 })),
      { title: 'x'.repeat(250), description: 'e'.repeat(20_100), why: 'w'.repeat(2100) },
    ];
    const { outcome, problems } = parseOutcome(block(JSON.stringify({ status: 'done', spin_off: spin })));
    expect(outcome?.spinOff).toHaveLength(10);
    expect(outcome?.spinOff[0]).toEqual({ title: 'S0', description: 'd', why: '' });
    expect(problems).toEqual([
      'Spin-off 1 has no title and was skipped.',
      'Spin-off 2 has no title and was skipped.',
      'More than 10 spin-offs; "S10" was skipped.',
      'More than 10 spin-offs; "S11" was skipped.',
      `More than 10 spin-offs; "${'x'.repeat(200)}" was skipped.`,
    ]);
  });

  it('a hostile block cannot reach beyond its fields', () => {
    const hostile = block('{"status":"done","verified":["ok"],"__proto__":{"polluted":true},"constructor":{"x":1},"spin_off":{"title":"not a list"}}');
    const { outcome, problems } = parseOutcome(hostile);
    expect(outcome).toEqual({ ...empty, verified: ['ok'] });
    expect(problems).toEqual([]);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});

describe('parseSummaryBlocks', () => {
  const fenced = (tag: string, body: string) => `\`\`\`${tag}\n${body}\n\`\`\``;

  it.each([
    ['nothing', 'text', null, null, []],
    ['a summary', fenced('brindle-summary', '  Did it.  '), 'Did it.', null, []],
    ['a blank summary', fenced('brindle-summary', '   '), null, null, ['The brindle-summary block was empty.']],
    ['proposals not JSON', fenced('brindle-proposals', '[oops'), null, null, ['The brindle-proposals block is not valid JSON (']],
    ['proposals not a list', fenced('brindle-proposals', '{}'), null, null, ['The brindle-proposals block is not a JSON array.']],
    [
      'proposals',
      fenced('brindle-proposals', '[{"title":" A ","description":" d ","why":1}, null, {"title":""}, {"title":"B"}]'),
      null,
      [{ title: 'A', description: 'd', why: '' }, { title: 'B', description: '', why: '' }],
      ['Proposal 2 has no title and was skipped.', 'Proposal 3 has no title and was skipped.'],
    ],
  ] as const)('%s', (_name, text, summary, proposals, problems) => {
    const read = parseSummaryBlocks(text);
    expect(read.summary).toBe(summary);
    expect(read.proposals).toEqual(proposals);
    expect(read.problems).toHaveLength(problems.length);
    read.problems.forEach((problem, i) => expect(problem.startsWith(problems[i])).toBe(true));
  });
});

describe('outcomeMove', () => {
  it.each([
    [null, { move: 'review', why: 'The agent did not report an outcome, so a person checks it.' }],
    [{ ...empty, status: 'continuing' }, { move: 'in_progress', why: 'The agent is still working in this conversation.' }],
    [{ ...empty, status: 'needs_you', verified: ['x'] }, { move: 'review', why: 'It needs you.' }],
    [{ ...empty, verified: ['tests pass'] }, { move: 'done', why: 'Done and verified.' }],
    [{ ...empty }, { move: 'review', why: 'The agent said done but proved nothing, so a person checks it.' }],
  ] as const)('%j', (outcome, expected) => {
    expect(outcomeMove(outcome as Outcome | null)).toEqual(expected);
  });

  it('a number in verified reads as empty, so done goes to review', () => {
    const { outcome } = parseOutcome(block('{"status":"done","verified":3}'));
    expect(outcomeMove(outcome).move).toBe('review');
  });
});

describe('outcomeComment', () => {
  const base = { agentName: 'Veldra', spun: [], unfiled: [], movedTo: null, problems: [] };

  it('a done, proven autopilot run reads Done while the ticket goes to review', () => {
    const outcome = { ...empty, result: 'Login works.', done: ['Fixed'], verified: ['npm test'], notDone: ['Docs'] };
    const move = autopilotMove(outcomeMove(outcome), true);
    expect(move.move).toBe('review');
    const text = outcomeComment({
      ...base,
      outcome,
      why: move.why,
      spun: [{ key: 'KRV-13', title: 'Docs' }],
      unfiled: [{ title: 'Cleanup' }],
      movedTo: 'Review',
      problems: ['P1', 'P2'],
    });
    expect(text.split('\n')).toEqual([
      'via TKH · Veldra',
      '',
      '**Done** ✓ · moved to Review',
      '',
      'Login works.',
      '',
      '**Done**',
      '- Fixed',
      '',
      '**Verified**',
      '- npm test',
      '',
      '**Not done**',
      '- Docs',
      '',
      '**Spun off**',
      '- KRV-13 Docs',
      '',
      '**Could not be filed (filed as suggestions instead)**',
      '- Cleanup',
      '',
      '—',
      'P1',
      'P2',
    ]);
  });

  it.each([
    [{ ...empty, status: 'needs_you', needsYou: 'Which DB?' }, 'It needs you.', '**Needs you:** Which DB?'],
    [{ ...empty, status: 'needs_you' }, 'It needs you.', '**Not done:** It needs you.'],
    [{ ...empty, status: 'continuing' }, 'w', '**Still working**'],
    [{ ...empty }, 'The agent said done but proved nothing, so a person checks it.', '**Not done:** The agent said done but proved nothing, so a person checks it.'],
  ] as const)('head of %j', (outcome, why, head) => {
    expect(outcomeComment({ ...base, outcome: outcome as Outcome, why })).toBe(`via TKH · Veldra\n\n${head}`);
  });
});

describe('summaryComment, spinOffDescription and proposalsComment', () => {
  it.each([
    ['Did it.', 'ignored', [], 'via TKH · Codex\n\nDid it.'],
    [null, '  Last words  ', ['P'], 'via TKH · Codex\n\n(The agent wrote no brindle-summary block; its last message follows.)\n\nLast words\n\n—\nP'],
    [null, '  ', [], 'via TKH · Codex\n\n(The agent finished without a summary.)'],
  ])('summaryComment %j %j', (summary, lastText, problems, expected) => {
    expect(summaryComment('Codex', summary, lastText, problems)).toBe(expected);
  });

  it.each([
    [{ title: 'T', description: ' Goal. ', why: 'Because.' }, 'Goal.\n\n**Why:** Because.\n\n_Spun off from KRV-12 (Login) by the agent that worked it._'],
    [{ title: 'T', description: '', why: '' }, '_Spun off from KRV-12 (Login) by the agent that worked it._'],
  ])('spinOffDescription %j', (spinOff, expected) => {
    expect(spinOffDescription(spinOff, { key: 'KRV-12', title: 'Login' })).toBe(expected);
  });

  it('lists the proposals, indenting their descriptions', () => {
    expect(
      proposalsComment([
        { title: 'A', description: 'line 1\nline 2', why: 'speed' },
        { title: 'B', description: '', why: '' },
      ]),
    ).toBe('Proposed new work\n\n1. A — speed\n   line 1\n   line 2\n2. B');
  });
});
