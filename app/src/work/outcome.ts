// The agent's answer at the end of a run: its fenced outcome block read within limits, the
// stage the ticket moves to, and the comment texts that report it.
import { firstChars, isRecord } from '../lib';
import type { Move } from './autopilot';

export type OutcomeStatus = 'done' | 'needs_you' | 'continuing';

export interface SpinOff {
  title: string;
  description: string;
  why: string;
}

export interface Outcome {
  status: OutcomeStatus;
  result: string;
  done: string[];
  verified: string[];
  notDone: string[];
  needsYou: string;
  spinOff: SpinOff[];
}

const statuses: readonly string[] = ['done', 'needs_you', 'continuing'];
const maxListed = 30;
const maxSpinOffs = 10;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/**
 * The body of the last block fenced with three or more backticks or tildes and the tag. A block
 * closes on a line of the very same fence, never on the line right after its opening.
 */
export function lastFencedBlock(text: string, tag: string): string | null {
  const opening = new RegExp(`^(\`{3,}|~{3,})[ \\t]*${escapeRegExp(tag)}[ \\t]*$`);
  // Agents on Windows end their lines with CRLF.
  const lines = text.split(/\r?\n/);
  let body: string | null = null;
  // The opening line needs its newline, so the last line never opens a block.
  for (let i = 0; i < lines.length - 1; i++) {
    const fence = opening.exec(lines[i])?.[1];
    if (!fence) continue;
    const closing = new RegExp(`^${escapeRegExp(fence)}[ \\t]*$`);
    const end = lines.findIndex((line, j) => j >= i + 2 && closing.test(line));
    if (end < 0) continue;
    body = lines.slice(i + 1, end).join('\n');
    i = end;
  }
  return body;
}

function jsonMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function parseJson(body: string): { value: unknown } | { error: string } {
  try {
    return { value: JSON.parse(body) };
  } catch (error) {
    return { error: jsonMessage(error) };
  }
}

function text(value: unknown, max: number): string {
  return typeof value === 'string' ? firstChars(value.trim(), max) : '';
}

function texts(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((item): item is string => typeof item === 'string' && item.trim() !== '')
    .map((item) => firstChars(item.trim(), 1000))
    .slice(0, maxListed);
}

function readStatus(value: unknown, problems: string[]): OutcomeStatus {
  const status = typeof value === 'string' ? value.trim().toLowerCase() : '';
  if (statuses.includes(status)) return status as OutcomeStatus;
  problems.push(
    `The outcome's status ${JSON.stringify(value ?? null)} is not one of done, needs_you, continuing; it was read as needs_you.`,
  );
  return 'needs_you';
}

function readSpinOffs(value: unknown, problems: string[]): SpinOff[] {
  if (!Array.isArray(value)) return [];
  const kept: SpinOff[] = [];
  value.forEach((item, index) => {
    const entry = isRecord(item) ? item : {};
    const title = text(entry.title, 200);
    if (!title) problems.push(`Spin-off ${index + 1} has no title and was skipped.`);
    else if (kept.length >= maxSpinOffs) problems.push(`More than 10 spin-offs; "${title}" was skipped.`);
    else kept.push({ title, description: text(entry.description, 20000), why: text(entry.why, 2000) });
  });
  return kept;
}

/** The agent's brindle-outcome block, read within its limits; what was wrong with it goes in problems. */
export function parseOutcome(message: string): { outcome: Outcome | null; problems: string[] } {
  const body = lastFencedBlock(message, 'brindle-outcome');
  if (body === null) return { outcome: null, problems: [] };
  const parsed = parseJson(body);
  if ('error' in parsed) {
    return { outcome: null, problems: [`The brindle-outcome block is not valid JSON (${parsed.error}).`] };
  }
  if (!isRecord(parsed.value)) return { outcome: null, problems: ['The brindle-outcome block is not a JSON object.'] };
  const v = parsed.value;
  const problems: string[] = [];
  const status = readStatus(v.status, problems);
  const spinOff = readSpinOffs(v.spin_off, problems);
  const outcome: Outcome = {
    status,
    result: text(v.result, 2000),
    done: texts(v.done),
    verified: texts(v.verified),
    notDone: texts(v.not_done),
    needsYou: text(v.needs_you, 2000),
    spinOff,
  };
  return { outcome, problems };
}

/** The older blocks: a free-text summary and a JSON list of proposals. */
export function parseSummaryBlocks(message: string): {
  summary: string | null;
  proposals: SpinOff[] | null;
  problems: string[];
} {
  const problems: string[] = [];
  const summaryBody = lastFencedBlock(message, 'brindle-summary');
  const summary = summaryBody?.trim() || null;
  if (summaryBody !== null && !summary) problems.push('The brindle-summary block was empty.');
  const proposalsBody = lastFencedBlock(message, 'brindle-proposals');
  if (proposalsBody === null) return { summary, proposals: null, problems };
  const parsed = parseJson(proposalsBody);
  if ('error' in parsed) {
    problems.push(`The brindle-proposals block is not valid JSON (${parsed.error}).`);
    return { summary, proposals: null, problems };
  }
  if (!Array.isArray(parsed.value)) {
    problems.push('The brindle-proposals block is not a JSON array.');
    return { summary, proposals: null, problems };
  }
  const proposals: SpinOff[] = [];
  parsed.value.forEach((item, index) => {
    const entry = isRecord(item) ? item : {};
    const title = text(entry.title, 200);
    if (!title) problems.push(`Proposal ${index + 1} has no title and was skipped.`);
    else proposals.push({ title, description: text(entry.description, Infinity), why: text(entry.why, Infinity) });
  });
  return { summary, proposals, problems };
}

/** Where the outcome moves the ticket: a stage category and why. */
export function outcomeMove(outcome: Outcome | null): Move {
  if (!outcome) return { move: 'review', why: 'The agent did not report an outcome, so a person checks it.' };
  if (outcome.status === 'continuing') return { move: 'in_progress', why: 'The agent is still working in this conversation.' };
  if (outcome.status === 'needs_you') return { move: 'review', why: 'It needs you.' };
  if (outcome.verified.length > 0) return { move: 'done', why: 'Done and verified.' };
  return { move: 'review', why: 'The agent said done but proved nothing, so a person checks it.' };
}

export interface OutcomeCommentInput {
  agentName: string;
  outcome: Outcome;
  /** The reason of the move actually made. */
  why: string;
  spun: readonly { key: string; title: string }[];
  unfiled: readonly { title: string }[];
  movedTo: string | null;
  problems: readonly string[];
}

function headOf(outcome: Outcome, why: string): string {
  if (outcome.status === 'needs_you' && outcome.needsYou) return `**Needs you:** ${outcome.needsYou}`;
  if (outcomeMove(outcome).move === 'done') return '**Done** ✓';
  if (outcome.status === 'continuing') return '**Still working**';
  return `**Not done:** ${why}`;
}

function problemLines(problems: readonly string[]): string[] {
  return problems.length > 0 ? ['', '—', ...problems] : [];
}

export function outcomeComment({ agentName, outcome, why, spun, unfiled, movedTo, problems }: OutcomeCommentInput): string {
  const lines = [`via TKH · ${agentName}`, '', headOf(outcome, why) + (movedTo ? ` · moved to ${movedTo}` : '')];
  if (outcome.result) lines.push('', outcome.result);
  const sections: [string, readonly string[]][] = [
    ['Done', outcome.done],
    ['Verified', outcome.verified],
    ['Not done', outcome.notDone],
    ['Spun off', spun.map((t) => `${t.key} ${t.title}`)],
    ['Could not be filed (filed as suggestions instead)', unfiled.map((s) => s.title)],
  ];
  for (const [heading, items] of sections) {
    if (items.length > 0) lines.push('', `**${heading}**`, ...items.map((item) => `- ${item}`));
  }
  return [...lines, ...problemLines(problems)].join('\n');
}

/** The comment of a run that wrote no outcome block. */
export function summaryComment(
  agentName: string,
  summary: string | null,
  lastText: string | null,
  problems: readonly string[],
): string {
  const last = lastText?.trim();
  const body = summary
    ? [summary]
    : last
      ? ['(The agent wrote no brindle-summary block; its last message follows.)', '', last]
      : ['(The agent finished without a summary.)'];
  return [`via TKH · ${agentName}`, '', ...body, ...problemLines(problems)].join('\n');
}

export function spinOffDescription(spinOff: SpinOff, parent: { key: string; title: string }): string {
  return [
    spinOff.description.trim(),
    spinOff.why ? `**Why:** ${spinOff.why}` : '',
    `_Spun off from ${parent.key} (${parent.title}) by the agent that worked it._`,
  ]
    .filter(Boolean)
    .join('\n\n');
}

export function proposalsComment(list: readonly SpinOff[]): string {
  const entries = list.map((item, index) => {
    const head = `${index + 1}. ${item.title}${item.why ? ` — ${item.why}` : ''}`;
    return item.description ? `${head}\n   ${item.description.replaceAll('\n', '\n   ')}` : head;
  });
  return ['Proposed new work', '', ...entries].join('\n');
}
