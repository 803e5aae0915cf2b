import { describe, expect, it } from 'vitest';
import { anyProposalEntries } from '../test/anyJson';
import {
  changedEdits,
  descriptionChange,
  duplicateTicketId,
  editableFields,
  fieldChanges,
  filterSuggestions,
  groupCountText,
  groupSuggestions,
  noFilter,
  proposalKinds,
  readProposals,
  suggestionSource,
  suggestionTitle,
  undoMinutesLeft,
  type Names,
  type Proposal,
} from './proposals';

function proposal(id: number, kind: string, payload: Proposal['payload'] = {}, fields: Partial<Proposal> = {}): Proposal {
  return { id, task: 42, task_key: 'ZEX-42', kind, payload, created_at: '2026-12-01T10:00:00Z', ...fields };
}

const names: Names = {
  stage: (id) => (id === 5 ? 'Doing' : undefined),
  person: (id) => (id === 7 ? 'Ada' : undefined),
  label: (id) => (id === 1 ? 'bug' : undefined),
  ticket: (id) => (id === 9 ? 'ZEX-9 Parent' : undefined),
};

describe('suggestionTitle', () => {
  it.each<[string, Proposal, string | null, string]>([
    ['a split of one', proposal(1, 'split_ticket', { children: [{ title: 'a' }] }), null, 'Split into 1 sub-ticket'],
    ['a split of three', proposal(1, 'split_ticket', { children: [{}, {}, {}] }), null, 'Split into 3 sub-tickets'],
    ['a split of one among entries that are no sub-tickets', proposal(1, 'split_ticket', { children: [null, { title: 'a' }, 3] }), null, 'Split into 1 sub-ticket'],
    ['an update', proposal(1, 'update_ticket', { title: 'x', due_date: null, flavour: 1 }), null, 'update title, due, flavour'],
    ['a new ticket', proposal(1, 'create_ticket', { title: 'Add FAQ' }), null, 'New ticket: Add FAQ'],
    ['a duplicate with its key', proposal(1, 'link_duplicate', { duplicate: 7 }), 'ZEX-7', 'Looks like a duplicate: ZEX-7'],
    ['a duplicate by number', proposal(1, 'link_duplicate', { duplicate: 7 }), null, 'Looks like a duplicate: #7'],
    ['a duplicate by nothing', proposal(1, 'link_duplicate', {}), null, 'Looks like a duplicate: another ticket'],
    ['a link with a commit', proposal(1, 'relates_to', { target: 'ZEX-3', code_ref: 'abc' }), null, 'Link to ZEX-3, with its commit'],
    ['criteria', proposal(1, 'add_criteria', { criteria: [] }), null, 'Acceptance criteria'],
    ['an unknown kind', proposal(1, 'rename_project'), null, 'rename_project'],
  ])('%s', (_name, p, key, expected) => {
    expect(suggestionTitle(p, key)).toBe(expected);
  });
});

describe('suggestionSource', () => {
  it.each<[string, Partial<Proposal>, string]>([
    ['the model with its prompt', { source: { kind: 'ai', model: 'm-7b', prompt: 'groom_ticket.v3' } }, 'our model · m-7b · groom ticket v3'],
    ['the model without parts', { source: { kind: 'ai', model: '', prompt: null } }, 'our model'],
    ['a conversation', { source: { kind: 'conversation', agent: 'Claude' } }, "from ZEX-42's conversation · Claude"],
    ['a person', { created_by_name: 'Bea' }, 'Bea'],
    ['nobody named', {}, 'Someone'],
  ])('%s', (_name, fields, expected) => {
    expect(suggestionSource(proposal(1, 'comment', {}, fields))).toBe(expected);
  });
});

describe('fieldChanges', () => {
  it.each<[string, string, unknown, unknown, string, string]>([
    ['priority', 'priority', 3, 1, 'P3', 'P1'],
    ['minutes under an hour, and none', 'estimate_minutes', null, 45, '—', '45 min'],
    ['hours and minutes', 'estimate_minutes', 60, 150, '1 h', '2 h 30 min'],
    ['a known and an unknown stage', 'stage', 5, 6, 'Doing', 'stage #6'],
    ['people', 'assignee', 7, 8, 'Ada', 'person #8'],
    ['the parent', 'parent', 9, 10, 'ZEX-9 Parent', '#10'],
    ['labels', 'labels', [], [1, 3], '—', 'bug, #3'],
    ['archived', 'archived', false, true, 'not archived', 'archived'],
    ['a text and an empty one', 'title', 'Old', '', 'Old', '—'],
    ['anything else as JSON', 'flavour', { a: 1 }, [2], '{"a":1}', '[2]'],
  ])('%s', (_name, field, before, after, shownBefore, shownAfter) => {
    const p = proposal(1, 'update_ticket', { [field]: after, description: 'x', create_missing: true }, { before: { [field]: before } });
    expect(fieldChanges(p, names)).toEqual([{ field, label: expect.any(String), before: shownBefore, after: shownAfter }]);
  });

  it('reads the estimate of set_estimate and nothing of other kinds', () => {
    expect(fieldChanges(proposal(1, 'set_estimate', { estimate_minutes: 90 }), names)).toEqual([
      { field: 'estimate_minutes', label: 'Estimate', before: '—', after: '1 h 30 min' },
    ]);
    expect(fieldChanges(proposal(1, 'comment', { body: 'x' }), names)).toEqual([]);
  });
});

describe('descriptionChange', () => {
  const criteria = { criteria: [' Fast ', '', 'Clear'] };
  it.each<[string, Proposal, unknown, { before: string; after: string } | null]>([
    ['criteria after the heading already there', proposal(1, 'add_criteria', criteria), 'Intro\n## Acceptance criteria\n- Old\n\n', {
      before: 'Intro\n## Acceptance criteria\n- Old\n\n',
      after: 'Intro\n## Acceptance criteria\n- Old\n- Fast\n- Clear',
    }],
    ['criteria under a new heading after a blank line', proposal(1, 'add_criteria', criteria), 'Intro  ', {
      before: 'Intro  ',
      after: 'Intro\n\n## Acceptance criteria\n- Fast\n- Clear',
    }],
    ['criteria of an empty description', proposal(1, 'add_criteria', criteria), null, { before: '', after: '## Acceptance criteria\n- Fast\n- Clear' }],
    ['the before text the proposal saw wins', proposal(1, 'add_criteria', criteria, { before: { description: 'Seen' } }), 'Now', {
      before: 'Seen',
      after: 'Seen\n\n## Acceptance criteria\n- Fast\n- Clear',
    }],
    ['an update of the description', proposal(1, 'update_ticket', { description: 'New' }), 'Old', { before: 'Old', after: 'New' }],
    ['an update without one', proposal(1, 'update_ticket', { title: 'x' }), 'Old', null],
  ])('%s', (_name, p, description, expected) => {
    expect(descriptionChange(p, description)).toEqual(expected);
  });
});

describe('editable fields and edits', () => {
  it.each<[string, Proposal, string[]]>([
    ['an estimate', proposal(1, 'set_estimate'), ['estimate_minutes']],
    ['a split', proposal(1, 'split_ticket'), ['children']],
    ['a duplicate', proposal(1, 'link_duplicate'), ['archive']],
    ['a link', proposal(1, 'relates_to'), []],
    ['an update, its editable fields only', proposal(1, 'update_ticket', { stage: 3, priority: 2, title: 'x' }), ['priority', 'title']],
  ])('%s', (_name, p, expected) => {
    expect(editableFields(p)).toEqual(expected);
  });

  it('sends only the fields whose JSON differs', () => {
    expect(changedEdits({ criteria: ['a'], archive: true }, { criteria: ['a'], archive: false })).toEqual({ archive: false });
  });

  it.each<[unknown, number | null]>([
    [12, 12],
    ['ZEX-31', 31],
    ['ZEX', null],
    [undefined, null],
  ])('the duplicate of %j is %j', (duplicate, expected) => {
    expect(duplicateTicketId(proposal(1, 'link_duplicate', { duplicate: duplicate as never }))).toBe(expected);
  });
});

describe('groupSuggestions and filterSuggestions', () => {
  const projectOf = (id: number) => (id === 42 ? 3 : id === 50 ? 3 : null);
  const list = [
    proposal(1, 'comment', {}, { created_at: '2026-12-01T09:00:00Z' }),
    proposal(2, 'link_duplicate', { duplicate: 9 }, { task: 50, created_at: '2026-12-01T11:00:00Z' }),
    proposal(3, 'set_estimate', {}, { created_at: '2026-12-01T09:00:00Z', source: { kind: 'ai' } }),
    proposal(4, 'link_duplicate', {}, { task: 77, created_at: '2026-12-01T08:00:00Z', rationale: 'Same crash' }),
  ];

  it('groups duplicates by project and others by ticket, newest first', () => {
    const groups = groupSuggestions(list, projectOf);
    expect(groups.map((g) => [g.id, g.proposals.map((p) => p.id), groupCountText(g)])).toEqual([
      ['dup:3', [2], '1 pair'],
      ['task:42', [3, 1], '2 suggestions'],
      ['dup:unknown', [4], '1 pair'],
    ]);
    expect(groups[0]).toMatchObject({ task: null, projectId: 3, duplicates: true });
  });

  it.each<[string, Partial<typeof noFilter>, number[]]>([
    ['by kind', { kind: 'link_duplicate' }, [2, 4]],
    ['by source, a person when absent', { source: 'person' }, [1, 2, 4]],
    ['by project', { project: '3' }, [1, 2, 3]],
    ['by text, trimmed and in any case', { text: '  SAME crash ' }, [4]],
  ])('filters %s', (_name, filter, ids) => {
    expect(filterSuggestions(list, { ...noFilter, ...filter }, projectOf).map((p) => p.id)).toEqual(ids);
  });
});

describe('undoMinutesLeft', () => {
  it.each([
    [-90_000, 10],
    [0, 10],
    [30_000, 10],
    [60_000, 9],
    [9 * 60_000 + 1, 1],
    [10 * 60_000, 0],
    [11 * 60_000, 0],
  ])('%i ms after accepting: %i', (elapsed, left) => {
    expect(undoMinutesLeft(1_000_000, 1_000_000 + elapsed)).toBe(left);
  });
});

describe('readProposals', () => {
  const good = { id: 1, task: 42, kind: 'comment', payload: { body: 'Hi' } };

  it.each<[string, unknown]>([
    ['a ticket without kind or payload', { id: 2, task: 42 }],
    ['a payload that is a list', { ...good, payload: [] }],
    ['a payload that is a text', { ...good, payload: 'body' }],
    ['a payload of null', { ...good, payload: null }],
    ['no id', { task: 42, kind: 'comment', payload: {} }],
    ['an id that is a text', { ...good, id: '2' }],
    ['no ticket', { id: 2, kind: 'comment', payload: {} }],
    ['a ticket of null', { ...good, task: null }],
    ['a ticket that is a text', { ...good, task: '42' }],
    ['null', null],
    ['a number', 3],
    ['a list', [good]],
  ])('leaves out %s and keeps the others', (_name, bad) => {
    expect(readProposals([good, bad, { ...good, id: 3 }])?.map((p) => p.id)).toEqual([1, 3]);
  });

  it('reads the results of a paged reply, and tells a reply that holds no list', () => {
    expect(readProposals({ count: 1, results: [good] })).toEqual([good]);
    expect(readProposals({ detail: 'Not found.' })).toBeNull();
    expect(readProposals('[]')).toBeNull();
  });

  it('reads members of the wrong kind as absent, a kind that is no text as empty, a source without a kind as a person', () => {
    const odd = { ...good, kind: 7, task_key: 42, rationale: {}, created_at: 5, created_by_name: ['Bea'], before: 'x', source: { model: 'm' } };
    const [read] = readProposals([odd])!;
    expect(read).toEqual({ id: 1, task: 42, kind: '', payload: { body: 'Hi' } });
    expect(suggestionSource(read)).toBe('Someone');
  });

  it('keeps of a source only the members that are texts', () => {
    const [read] = readProposals([{ ...good, source: { kind: 'ai', model: 3, prompt: ['groom'], agent: 'Claude' } }])!;
    expect(read.source).toEqual({ kind: 'ai', agent: 'Claude' });
    expect(suggestionSource(read)).toBe('our model');
  });

  const replies = anyProposalEntries([1, 2, 3, 4, 5, 6, 7, 8], 200, proposalKinds);

  it('takes any JSON, and what it reads the model reads without throwing', () => {
    const projectOf = (id: number) => (id === 1 ? 3 : null);
    replies.forEach((reply, k) => {
      const list = [reply, replies[(k + 1) % replies.length]];
      expect(() => {
        const proposals = [...(readProposals(reply) ?? []), ...readProposals(list)!];
        for (const p of proposals) {
          suggestionTitle(p, null);
          suggestionSource(p);
          fieldChanges(p, names);
          descriptionChange(p, 'Old');
          editableFields(p);
          duplicateTicketId(p);
        }
        groupSuggestions(filterSuggestions(proposals, { ...noFilter, text: 'a', project: '3' }, projectOf), projectOf);
      }, JSON.stringify(reply)).not.toThrow();
    });
  });
});
