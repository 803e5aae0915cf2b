// An agent run's settings: the person's ticket-work defaults, a choice laid over them, and the
// match of that wish against what TKH offers on this computer, with a note of every change.
import { charsWithEllipsis } from '../lib';

export interface TicketWork {
  agent: string;
  reliance: number;
  model: string;
  effort: string;
  claudeLead: boolean;
}

export interface RunChoice {
  agent?: string | null;
  reliance?: number | string | null;
  model?: string | null;
  effort?: string | null;
}

export interface CatalogAgent {
  id: string;
  name?: string;
  available?: boolean;
  models?: boolean;
  reliance?: boolean;
}

export interface CatalogModel {
  id: string;
  efforts?: string[];
}

export interface Catalog {
  agents?: CatalogAgent[];
  defaultAgent?: string;
  reliance?: { id: unknown }[];
  models?: CatalogModel[];
  efforts?: { id: string }[];
}

export interface ResolvedRun {
  agentId: string;
  agentName: string;
  reliance: number | null;
  model: string;
  /** Absent when the agent picks its own model. */
  sendModel?: string;
  effort: string;
  lead: boolean;
  note: string;
}

export const defaultTicketWork: Readonly<TicketWork> = {
  agent: 'veldra',
  reliance: 4,
  model: 'opus',
  effort: 'high',
  claudeLead: true,
};

export const relianceLabels: readonly string[] = ['Off', 'Reserve', 'Balanced', 'Lean', 'Claude', 'Auto'];

export const relianceNotes: readonly string[] = [
  'Claude is never called.',
  'Claude only for what nothing else can do.',
  'Copilot does the bulk; TKH’s default.',
  'Claude takes small changes and questions directly.',
  'Claude, with Veldra routing only what Claude cannot do here.',
  'Follows your Claude limits, turn by turn.',
];

export const modelLadder: readonly string[] = ['haiku', 'sonnet', 'opus', 'fable'];
export const effortLadder: readonly string[] = ['low', 'medium', 'high', 'xhigh', 'max'];
export const relianceLadder: readonly string[] = ['0', '1', '2', '3', '4', '5'];

const allowedModels: readonly string[] = ['', ...modelLadder];
const allowedEfforts: readonly string[] = ['', 'low', 'medium', 'high'];
const maxAgentLength = 40;
const maxNoteLength = 300;

function isStop(value: unknown): value is number {
  return Number.isInteger(value) && (value as number) >= 0 && (value as number) <= 5;
}

function isAgentId(value: unknown): value is string {
  return typeof value === 'string' && value.trim().length <= maxAgentLength;
}

function isAllowed(list: readonly string[], value: unknown): value is string {
  return typeof value === 'string' && list.includes(value);
}

function fieldsOf(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

export function checkTicketWork(value: unknown): string[] {
  const v = fieldsOf(value);
  const problems: string[] = [];
  if (!isAgentId(v.agent)) problems.push('The agent is a TKH agent id, at most 40 characters.');
  if (!isStop(v.reliance)) problems.push('The reliance stop is 0 to 5 (5 is Auto).');
  if (!isAllowed(allowedModels, v.model))
    problems.push('The model is Haiku, Sonnet, Opus, Fable or Claude Code’s default.');
  if (!isAllowed(allowedEfforts, v.effort))
    problems.push('The effort is low, medium, high or the model’s default.');
  if (typeof v.claudeLead !== 'boolean') problems.push('“Begin the brief with /claude” is on or off.');
  return problems;
}

export function normalizeTicketWork(value: unknown): TicketWork {
  const v = fieldsOf(value);
  return {
    agent: isAgentId(v.agent) ? v.agent.trim() : defaultTicketWork.agent,
    reliance: isStop(v.reliance) ? v.reliance : defaultTicketWork.reliance,
    model: isAllowed(allowedModels, v.model) ? v.model : defaultTicketWork.model,
    effort: isAllowed(allowedEfforts, v.effort) ? v.effort : defaultTicketWork.effort,
    claudeLead: typeof v.claudeLead === 'boolean' ? v.claudeLead : defaultTicketWork.claudeLead,
  };
}

function trimmedAgent(choice: RunChoice): string {
  return typeof choice.agent === 'string' ? choice.agent.trim() : '';
}

/** The defaults with the choice laid over them; a choice never selects a default model or effort. */
export function applyChoice(ticketWork: TicketWork, choice: RunChoice | null | undefined): TicketWork {
  if (!choice) return ticketWork;
  const agent = trimmedAgent(choice);
  return {
    ...ticketWork,
    agent: agent || ticketWork.agent,
    reliance: isStop(choice.reliance) ? choice.reliance : ticketWork.reliance,
    model: choice.model && isAllowed(modelLadder, choice.model) ? choice.model : ticketWork.model,
    effort: choice.effort && isAllowed(allowedEfforts, choice.effort) ? choice.effort : ticketWork.effort,
  };
}

export function hasChoice(choice: RunChoice | null | undefined): boolean {
  if (!choice) return false;
  return trimmedAgent(choice) !== '' || isStop(choice.reliance) || !!choice.model || !!choice.effort;
}

/** The offered value nearest on the ladder to the wanted one; at equal distance the higher rung. */
export function nearestOffered(
  ladder: readonly string[],
  wanted: string,
  offered: readonly string[],
): string | null {
  const want = ladder.indexOf(wanted);
  let best: { value: string; rung: number; distance: number } | null = null;
  for (const value of offered) {
    const rung = ladder.indexOf(value);
    if (rung < 0) continue;
    const distance = Math.abs(rung - want);
    if (!best || distance < best.distance || (distance === best.distance && rung > best.rung)) {
      best = { value, rung, distance };
    }
  }
  return best?.value ?? null;
}

export function relianceLabel(stop: number | null | undefined): string {
  if (stop === null || stop === undefined) return '';
  return relianceLabels[stop] ?? `stop ${stop}`;
}

export function modelFamily(id: string | null | undefined): string | null {
  if (!id) return null;
  if (modelLadder.includes(id)) return id;
  return ['fable', 'opus', 'sonnet', 'haiku'].find((family) => id.includes(family)) ?? null;
}

function capitalised(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function modelLabel(id: string | null | undefined): string {
  if (!id) return 'Claude Code default';
  return capitalised(modelFamily(id) ?? id);
}

export function effortLabel(effort: string | null | undefined): string {
  return effort || 'default effort';
}

export interface RunLabelled {
  agent_name?: unknown;
  agent?: unknown;
  reliance?: unknown;
  model?: unknown;
  effort?: unknown;
}

function textOr(value: unknown, fallback: string): string {
  return typeof value === 'string' && value !== '' ? value : fallback;
}

/** The agent, then its reliance stop, model and effort where set (Veldra · Claude · Opus · high). */
export function runLabel(record: RunLabelled): string {
  const agent = textOr(record.agent_name, textOr(record.agent, 'agent'));
  const stop = typeof record.reliance === 'number' ? relianceLabel(record.reliance) : '';
  const model = typeof record.model === 'string' && record.model ? modelLabel(record.model) : '';
  const effort = textOr(record.effort, '');
  return [agent, stop, model, effort].filter(Boolean).join(' · ');
}

export function withClaudePrefix(prompt: string, lead: boolean): string {
  if (!lead || /^\/claude(\s|$)/.test(prompt)) return prompt;
  return `/claude ${prompt}`;
}

function takesReliance(agent: CatalogAgent): boolean {
  return agent.reliance ?? agent.id === 'veldra';
}

function takesModel(agent: CatalogAgent): boolean {
  return agent.models ?? (agent.id === 'veldra' || agent.id.startsWith('claude'));
}

function agentName(agent: CatalogAgent): string {
  return agent.name || agent.id;
}

function pickAgent(wish: TicketWork, catalog: Catalog | null): CatalogAgent | undefined {
  const available = (catalog?.agents ?? []).filter((a) => a.available);
  const byId = (id: string | undefined) => available.find((a) => a.id === id);
  return byId(wish.agent) ?? byId('veldra') ?? byId(catalog?.defaultAgent) ?? available[0];
}

function resolveReliance(wish: TicketWork, catalog: Catalog | null, notes: string[]): number | null {
  const offered = (catalog?.reliance ?? []).map((r) => r.id).filter((id): id is number => Number.isInteger(id));
  if (offered.length === 0 || offered.includes(wish.reliance)) return wish.reliance;
  const nearest = nearestOffered(relianceLadder, String(wish.reliance), offered.map(String));
  const stop = nearest === null ? null : Number(nearest);
  const wanted = relianceLabel(wish.reliance);
  notes.push(
    stop === null
      ? `the ${wanted} stop is not offered here, so TKH’s own stop`
      : `the ${wanted} stop is not offered here, so ${relianceLabel(stop)}`,
  );
  return stop;
}

interface ModelChoice {
  model: string;
  sendModel: string;
  entry: CatalogModel | undefined;
}

function resolveModel(wish: TicketWork, catalog: Catalog | null, notes: string[]): ModelChoice {
  const models = catalog?.models ?? [];
  const offered = models.filter((m) => m.id !== '');
  if (wish.model === '') return { model: '', sendModel: '', entry: models.find((m) => m.id === '') };
  if (offered.length === 0) return { model: wish.model, sendModel: wish.model, entry: undefined };
  const same = offered.find((m) => modelFamily(m.id) === wish.model);
  if (same) return { model: wish.model, sendModel: same.id, entry: same };
  const families = offered.map((m) => modelFamily(m.id)).filter((f): f is string => f !== null);
  const nearest = nearestOffered(modelLadder, wish.model, families);
  if (nearest === null) {
    notes.push(`Claude Code here offers no ${modelLabel(wish.model)}, so its default model ran`);
    return { model: '', sendModel: '', entry: undefined };
  }
  const entry = offered.find((m) => modelFamily(m.id) === nearest);
  notes.push(
    `${modelLabel(wish.model)} is not offered by Claude Code here, so ${modelLabel(nearest)} ran (the nearest offered)`,
  );
  return { model: nearest, sendModel: entry?.id ?? nearest, entry };
}

function resolveEffort(wish: TicketWork, catalog: Catalog | null, chosen: ModelChoice, notes: string[]): string {
  if (!wish.effort) return '';
  const offered = chosen.entry?.efforts ?? catalog?.efforts?.map((e) => e.id);
  if (!offered) return wish.effort;
  const model = modelLabel(chosen.model || wish.model);
  if (chosen.entry?.efforts && offered.length === 0) {
    notes.push(`${model} takes no effort setting, so it ran at its default`);
    return '';
  }
  if (offered.includes(wish.effort)) return wish.effort;
  const settable = offered.filter((e) => allowedEfforts.includes(e) && e !== '');
  const nearest = nearestOffered(effortLadder, wish.effort, settable) ?? '';
  notes.push(`${wish.effort} effort is not offered for ${model} here, so ${nearest || 'its default'}`);
  return nearest;
}

function noteOf(notes: readonly string[]): string {
  if (notes.length === 0) return '';
  const note = `${capitalised(notes.join('; '))}.`;
  return charsWithEllipsis(note, maxNoteLength);
}

/** The run the wish gets from TKH's catalogue, with the note of what changed on the way. */
export function resolveRun(wish: TicketWork, catalog: Catalog | null): ResolvedRun | { error: string } {
  const agent = pickAgent(wish, catalog);
  if (!agent) return { error: 'TKH offers no agent on this computer.' };
  const notes: string[] = [];
  if (wish.agent && agent.id !== wish.agent) {
    const wanted = catalog?.agents?.find((a) => a.id === wish.agent);
    notes.push(`${wanted ? agentName(wanted) : wish.agent} is not available on this desk, so ${agentName(agent)} ran`);
  }
  const reliance = takesReliance(agent) ? resolveReliance(wish, catalog, notes) : null;
  const run = { agentId: agent.id, agentName: agentName(agent), reliance, lead: wish.claudeLead && agent.id === 'veldra' };
  if (!takesModel(agent)) {
    const unapplied = [wish.model ? modelLabel(wish.model) : '', wish.effort].filter(Boolean).join(' · ');
    if (unapplied) notes.push(`${agentName(agent)} picks its own model, so ${unapplied} was not applied`);
    return { ...run, model: '', effort: '', note: noteOf(notes) };
  }
  const chosen = resolveModel(wish, catalog, notes);
  const effort = resolveEffort(wish, catalog, chosen, notes);
  return { ...run, model: chosen.model, sendModel: chosen.sendModel, effort, note: noteOf(notes) };
}

export interface Approver {
  org: string;
  email: string;
  name: string;
}

/** The params of TKH's agent.new; a model-taking agent is always sent both model and effort. */
export function agentNewParams(
  resolved: ResolvedRun,
  window: string,
  brief: string,
  key: string,
  approver: Approver | null,
): Record<string, unknown> {
  return {
    w: window,
    agentId: resolved.agentId,
    prompt: withClaudePrefix(brief, resolved.lead),
    key,
    ...(approver ? { approver: { org: approver.org, email: approver.email, name: approver.name } } : {}),
    ...(resolved.reliance !== null ? { reliance: resolved.reliance } : {}),
    ...(resolved.sendModel !== undefined ? { model: resolved.sendModel, effort: resolved.effort } : {}),
  };
}
