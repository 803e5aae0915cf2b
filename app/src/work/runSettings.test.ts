import { describe, expect, it } from 'vitest';
import {
  agentNewParams,
  applyChoice,
  checkTicketWork,
  defaultTicketWork,
  hasChoice,
  nearestOffered,
  normalizeTicketWork,
  relianceLadder,
  resolveRun,
  runLabel,
  withClaudePrefix,
  type Catalog,
  type ResolvedRun,
  type TicketWork,
} from './runSettings';

const wish: TicketWork = { agent: 'veldra', reliance: 4, model: 'opus', effort: 'high', claudeLead: true };
const veldra = { id: 'veldra', name: 'Veldra', available: true };

describe('checkTicketWork and normalizeTicketWork', () => {
  it('names every wrong field, in order', () => {
    expect(checkTicketWork({ agent: 'x'.repeat(41), reliance: 2.5, model: 'gpt', effort: 'max', claudeLead: 1 })).toEqual([
      'The agent is a TKH agent id, at most 40 characters.',
      'The reliance stop is 0 to 5 (5 is Auto).',
      'The model is Haiku, Sonnet, Opus, Fable or Claude Code’s default.',
      'The effort is low, medium, high or the model’s default.',
      '“Begin the brief with /claude” is on or off.',
    ]);
    expect(checkTicketWork({ agent: ' copilot ', reliance: 0, model: '', effort: '', claudeLead: false })).toEqual([]);
    expect(checkTicketWork('text')).toHaveLength(5);
  });

  it.each([
    [{ agent: ' ', reliance: 7, model: 'gpt' }, { ...defaultTicketWork, agent: '' }],
    [{ agent: ' copilot ', reliance: 0, model: '', effort: 'low', claudeLead: false }, { agent: 'copilot', reliance: 0, model: '', effort: 'low', claudeLead: false }],
    [null, defaultTicketWork],
    [[1, 2], defaultTicketWork],
  ])('%j', (value, expected) => {
    expect(normalizeTicketWork(value)).toEqual(expected);
  });
});

describe('applyChoice and hasChoice', () => {
  it.each([
    [null, wish],
    [{ agent: '  copilot ' }, { ...wish, agent: 'copilot' }],
    [{ agent: ' ', reliance: 0 }, { ...wish, reliance: 0 }],
    [{ reliance: 6, model: 'haiku', effort: 'low' }, { ...wish, model: 'haiku', effort: 'low' }],
    [{ model: '', effort: '' }, wish],
    [{ model: 'gpt', effort: 'max' }, wish],
  ])('%j', (choice, expected) => {
    expect(applyChoice(wish, choice)).toEqual(expected);
  });

  it.each([
    [null, false],
    [{}, false],
    [{ agent: ' ', reliance: null, model: '', effort: '' }, false],
    [{ reliance: 0 }, true],
    [{ agent: 'x' }, true],
    [{ effort: 'low' }, true],
  ])('hasChoice %j', (choice, expected) => {
    expect(hasChoice(choice)).toBe(expected);
  });
});

describe('nearestOffered', () => {
  it.each([
    [['1', '3'], '2', '3'],
    [['3', '1'], '2', '3'],
    [['0', '5'], '4', '5'],
    [['x', 'y'], '2', null],
    [[], '2', null],
  ])('offered %j, wanted %s', (offered, wanted, expected) => {
    expect(nearestOffered(relianceLadder, wanted, offered)).toBe(expected);
  });
});

type Case = [name: string, wish: TicketWork, catalog: Catalog | null, expected: ResolvedRun | { error: string }];

const cases: Case[] = [
  [
    'no catalogue at all',
    wish,
    null,
    { error: 'TKH offers no agent on this computer.' },
  ],
  [
    'no available agent',
    wish,
    { agents: [{ ...veldra, available: false }] },
    { error: 'TKH offers no agent on this computer.' },
  ],
  [
    'veldra with a catalogue that lists no models, efforts or stops',
    wish,
    { agents: [veldra] },
    { agentId: 'veldra', agentName: 'Veldra', reliance: 4, model: 'opus', sendModel: 'opus', effort: 'high', lead: true, note: '' },
  ],
  [
    'only a Copilot agent for a Veldra wish',
    wish,
    { agents: [{ ...veldra, available: false }, { id: 'copilot', name: 'Copilot', available: true }] },
    {
      agentId: 'copilot',
      agentName: 'Copilot',
      reliance: null,
      model: '',
      effort: '',
      lead: false,
      note: 'Veldra is not available on this desk, so Copilot ran; Copilot picks its own model, so Opus · high was not applied.',
    },
  ],
  [
    'an unknown wished agent falls to the default agent, named by its id',
    { ...wish, agent: 'ghost', model: '', effort: '' },
    { agents: [{ id: 'codex', available: true }, { id: 'claude-code', name: 'Claude Code', available: true }], defaultAgent: 'claude-code' },
    { agentId: 'claude-code', agentName: 'Claude Code', reliance: null, model: '', sendModel: '', effort: '', lead: false, note: 'Ghost is not available on this desk, so Claude Code ran.' },
  ],
  [
    'an offered stop is not the wished one: equal distance takes the higher',
    { ...wish, reliance: 2 },
    { agents: [veldra], reliance: [{ id: 1 }, { id: 3 }] },
    {
      agentId: 'veldra', agentName: 'Veldra', reliance: 3, model: 'opus', sendModel: 'opus', effort: 'high', lead: true,
      note: 'The Balanced stop is not offered here, so Lean.',
    },
  ],
  [
    'offered stops that are no integers',
    wish,
    { agents: [veldra], reliance: [{ id: 'auto' }] },
    { agentId: 'veldra', agentName: 'Veldra', reliance: 4, model: 'opus', sendModel: 'opus', effort: 'high', lead: true, note: '' },
  ],
  [
    'a flagged agent without reliance and a model of the same family',
    { ...wish, agent: 'claude', claudeLead: true },
    { agents: [{ id: 'claude', name: 'Claude', available: true, reliance: false }], models: [{ id: '' }, { id: 'claude-opus-4', efforts: ['low', 'high'] }] },
    { agentId: 'claude', agentName: 'Claude', reliance: null, model: 'opus', sendModel: 'claude-opus-4', effort: 'high', lead: false, note: '' },
  ],
  [
    'a wished model that is not offered: the nearest family runs',
    { ...wish, model: 'fable', effort: '' },
    { agents: [veldra], models: [{ id: 'claude-haiku' }, { id: 'claude-sonnet' }] },
    {
      agentId: 'veldra', agentName: 'Veldra', reliance: 4, model: 'sonnet', sendModel: 'claude-sonnet', effort: '', lead: true,
      note: 'Fable is not offered by Claude Code here, so Sonnet ran (the nearest offered).',
    },
  ],
  [
    'offered models without a family: the default model runs',
    { ...wish, effort: '' },
    { agents: [veldra], models: [{ id: 'mystery' }] },
    {
      agentId: 'veldra', agentName: 'Veldra', reliance: 4, model: '', sendModel: '', effort: '', lead: true,
      note: 'Claude Code here offers no Opus, so its default model ran.',
    },
  ],
  [
    'the default model wished takes the empty-id entry and its efforts',
    { ...wish, model: '', effort: 'high' },
    { agents: [veldra], models: [{ id: '', efforts: ['low', 'medium'] }, { id: 'opus' }] },
    {
      agentId: 'veldra', agentName: 'Veldra', reliance: 4, model: '', sendModel: '', effort: 'medium', lead: true,
      note: 'High effort is not offered for Claude Code default here, so medium.',
    },
  ],
  [
    'a model that takes no effort setting',
    wish,
    { agents: [veldra], models: [{ id: 'opus', efforts: [] }], efforts: [{ id: 'high' }] },
    {
      agentId: 'veldra', agentName: 'Veldra', reliance: 4, model: 'opus', sendModel: 'opus', effort: '', lead: true,
      note: 'Opus takes no effort setting, so it ran at its default.',
    },
  ],
  [
    'the catalogue efforts hold none of low, medium, high',
    wish,
    { agents: [veldra], models: [{ id: 'opus' }], efforts: [{ id: 'xhigh' }, { id: 'max' }] },
    {
      agentId: 'veldra', agentName: 'Veldra', reliance: 4, model: 'opus', sendModel: 'opus', effort: '', lead: true,
      note: 'High effort is not offered for Opus here, so its default.',
    },
  ],
  [
    'claudeLead off',
    { ...wish, claudeLead: false },
    { agents: [veldra] },
    { agentId: 'veldra', agentName: 'Veldra', reliance: 4, model: 'opus', sendModel: 'opus', effort: 'high', lead: false, note: '' },
  ],
];

describe('resolveRun', () => {
  it.each(cases)('%s', (_name, w, catalog, expected) => {
    expect(resolveRun(w, catalog)).toEqual(expected);
  });

  it('cuts a long note to 300 characters with an ellipsis', () => {
    const long = 'a'.repeat(400);
    const resolved = resolveRun({ ...wish, agent: long }, { agents: [{ id: 'copilot', available: true }] }) as ResolvedRun;
    expect(resolved.note).toHaveLength(300);
    expect(resolved.note.endsWith('…')).toBe(true);
  });
});

describe('agentNewParams', () => {
  const base = { agentId: 'veldra', agentName: 'Veldra', effort: 'high', lead: true, note: '' };

  it('sends a model-taking agent both model and effort, and the approver when given', () => {
    const run = { ...base, reliance: 0, model: '', sendModel: '', effort: '' };
    const approver = { org: 'acme', email: 'r@x.test', name: 'Robin' };
    expect(agentNewParams(run, 'w1', 'Brief', 'brindle-7-1', approver)).toEqual({
      w: 'w1', agentId: 'veldra', prompt: '/claude Brief', key: 'brindle-7-1', approver, reliance: 0, model: '', effort: '',
    });
  });

  it('leaves out what the agent does not take', () => {
    const run = { ...base, agentId: 'copilot', reliance: null, model: '', effort: '', lead: false };
    expect(agentNewParams(run, 'w1', 'Brief', 'k', null)).toEqual({ w: 'w1', agentId: 'copilot', prompt: 'Brief', key: 'k' });
  });
});

describe('withClaudePrefix', () => {
  it.each([
    ['Brief', true, '/claude Brief'],
    ['Brief', false, 'Brief'],
    ['/claude Brief', true, '/claude Brief'],
    ['/claude\nBrief', true, '/claude\nBrief'],
    ['/claude', true, '/claude'],
    ['/claudeX Brief', true, '/claude /claudeX Brief'],
  ])('%j lead %s', (prompt, lead, expected) => {
    expect(withClaudePrefix(prompt, lead)).toBe(expected);
  });
});

describe('runLabel', () => {
  it.each([
    [{ agent_name: 'Veldra', agent: 'veldra', reliance: 4, model: 'claude-opus-4', effort: 'high' }, 'Veldra · Claude · Opus · high'],
    [{ agent: 'veldra', reliance: 0, model: '', effort: '' }, 'veldra · Off'],
    [{ agent: 'copilot', reliance: null }, 'copilot'],
    [{ reliance: 9, model: 'gpt-5' }, 'agent · stop 9 · Gpt-5'],
    [{}, 'agent'],
  ])('%j', (record, expected) => {
    expect(runLabel(record)).toBe(expected);
  });
});
