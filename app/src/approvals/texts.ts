// The texts a request is shown with: its impact, its time left and its labelled values.
import { isRecord, type JsonObject } from '../lib';
import type { ApprovalChoice, ApprovalRequest } from './requests';
import { WideInteger, type KeyPath } from './verified';

export const levelLabels: Readonly<Record<string, string>> = {
  low: 'Low',
  medium: 'Medium',
  high: 'High',
  critical: 'Critical',
};

const impactOf = (impact: unknown): JsonObject => (isRecord(impact) ? impact : {});

/** The impact's level; absent or empty counts as "medium". */
export function levelOf(impact: unknown): string {
  const level = impactOf(impact).level;
  return typeof level === 'string' && level !== '' ? level : 'medium';
}

/** A level as the person reads it: a known one by its label, another text as itself, anything else as its JSON. */
export function levelText(level: unknown): string {
  if (level === undefined) return levelLabels.medium;
  if (typeof level !== 'string' || level === '') return jsonText(level);
  return Object.hasOwn(levelLabels, level) ? levelLabels[level] : level;
}

/** Whether the impact can be undone, after " · "; a value that is no bool is shown as it is. */
export function undoText(reversible: unknown): string {
  if (reversible === undefined) return '';
  if (typeof reversible !== 'boolean') return ` · reversible ${jsonText(reversible)}`;
  return reversible ? ' · can be undone' : ' · cannot be undone';
}

/** The impact in a few words; an impact that is no object as its JSON. */
export function impactText(impact: unknown): string {
  if (impact !== undefined && impact !== null && !isRecord(impact)) return jsonText(impact);
  const { level, reversible } = impactOf(impact);
  return `${levelText(level)}${undoText(reversible)}`;
}

/**
 * Whether approving asks to confirm: a high or critical level, an impact that cannot be undone,
 * and an impact whose level or reversibility is given in a form the rule cannot read.
 */
export function needsConfirmation(impact: unknown): boolean {
  if (impact === undefined || impact === null) return false;
  if (!isRecord(impact)) return true;
  const { level, reversible } = impact;
  const unreadable = (level !== undefined && (typeof level !== 'string' || level === '')) || (reversible !== undefined && typeof reversible !== 'boolean');
  return unreadable || level === 'high' || level === 'critical' || reversible === false;
}

export function asksConfirmation(choice: ApprovalChoice, impact: unknown): boolean {
  return choice.effect === 'approve' && needsConfirmation(impact);
}

/** Halves go upwards, negative ones too. */
const roundHalfUp = (x: number) => Math.floor(x + 0.5);

/** A date, or a date and time with an optional offset, as ISO 8601 writes them. */
const isoTime = /^\d{4}-\d{2}-\d{2}(?:T\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:\d{2})?)?$/;

export function expiresText(time: unknown, now: number = Date.now()): string {
  // Date.parse alone would take "1" or "May 5" for a date.
  const at = typeof time === 'string' && isoTime.test(time) ? Date.parse(time) : NaN;
  if (Number.isNaN(at)) return '';
  const left = roundHalfUp((at - now) / 1000);
  if (left <= 0) return 'expired';
  if (left < 90) return `expires in ${left} s`;
  if (left < 5400) return `expires in ${roundHalfUp(left / 60)} min`;
  if (left < 36 * 3600) return `expires in ${roundHalfUp(left / 3600)} h`;
  return `expires in ${roundHalfUp(left / 86400)} days`;
}

function nonEmptyText(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** A value's compact JSON text; a wide integer by its digits, an absent value as null. */
export function jsonText(value: unknown): string {
  if (value instanceof WideInteger) return value.digits;
  if (Array.isArray(value)) return `[${value.map(jsonText).join(',')}]`;
  if (isRecord(value)) return `{${Object.entries(value).map(([key, member]) => `${JSON.stringify(key)}:${jsonText(member)}`).join(',')}}`;
  return JSON.stringify(value) ?? 'null';
}

/** A person given only by a non-empty name, a non-empty e-mail or both, which reads as "name <e-mail>". */
export function isPerson(value: unknown): value is { name?: string; email?: string } {
  if (!isRecord(value)) return false;
  const members = Object.entries(value);
  return members.length > 0 && members.every(([key, member]) => (key === 'name' || key === 'email') && nonEmptyText(member) !== '');
}

/** Any value of a request as one line of text; a person as "name <e-mail>". */
export function valueText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === null || value === undefined) return '';
  if (isPerson(value)) return [value.name, value.email && `<${value.email}>`].filter(Boolean).join(' ');
  return jsonText(value);
}

/**
 * A text as a row draws it: bare, unless it is empty or would read as another JSON value (42,
 * true, null, a quoted text), when it is drawn as its JSON string, so its type shows.
 */
export function bareOrQuoted(text: string): string {
  if (text !== '' && !readsAsJson(text)) return text;
  return quoted(text);
}

function readsAsJson(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

/** A text in double quotes, its quotes and backslashes escaped; white space stays as signed. */
export const quoted = (text: string) => `"${text.replace(/["\\]/g, '\\$&')}"`;

/** Whether a member carries something: absent, null, an empty text and an empty list or object carry nothing. */
export function isGiven(value: unknown): boolean {
  if (value === undefined || value === null || value === '') return false;
  if (Array.isArray(value)) return value.length > 0;
  return !isRecord(value) || Object.keys(value).length > 0;
}

/** How a text is drawn: prose reads in its own direction; machine text keeps its signed order. */
export type TextKind = 'prose' | 'machine';

const machineFields = new Set(['command', 'diff', 'source', 'source_ref', 'kind', 'expires_at']);

/** How the texts under a key path are drawn: commands, diffs, sources, kinds, times, addresses and a choice's id and effect are machine text. */
export function kindAt(path: KeyPath): TextKind {
  const [field, , member] = path;
  const choiceMachine = field === 'choices' && path.length === 3 && (member === 'id' || member === 'effect');
  const machine = machineFields.has(String(field)) || choiceMachine || path.at(-1) === 'url';
  return machine ? 'machine' : 'prose';
}

/** The most of a long text drawn before the person asks for the rest. */
export const firstShown = { lines: 30, characters: 3000 };

const lineCount = (text: string) => (text.match(/\n/g)?.length ?? 0) + (text === '' || text.endsWith('\n') ? 0 : 1);

/** A long text's first part, and what says how much more there is; a short text whole, with no note. */
export function cutText(text: string): { shown: string; note: string } {
  const characters = Array.from(text);
  let end = Math.min(characters.length, firstShown.characters);
  let breaks = 0;
  for (let at = 0; at < end; at++) {
    if (characters[at] === '\n' && ++breaks === firstShown.lines) end = at + 1;
  }
  if (end === characters.length) return { shown: text, note: '' };
  const shown = characters.slice(0, end).join('');
  return {
    shown,
    note: `Showing ${lineCount(shown)} of ${lineCount(text)} lines and ${end} of ${characters.length} characters.`,
  };
}

/** How a row is named: by the view's own word, or by a member's key as written. */
export type RowLabel = { own: string } | { key: string };

/** One row of a card: its label, the value it draws and where that value sits in the request. */
export interface ValueRow {
  label: RowLabel;
  path: KeyPath;
  value: unknown;
  /** How a value of the row's expected shape is drawn: a list of texts, links, or a value alone. */
  as?: 'list' | 'links';
}

/** The first key whose value carries something makes the row; a known key that does not falls to the others. */
const namedRows: readonly [label: string, keys: readonly string[]][] = [
  ['Who asked', ['requested_by', 'requester']],
  ['Desk', ['desk']],
  ['Ticket', ['ticket']],
  ['Project', ['project']],
  ['Organization', ['org']],
];

/** The rows of an object's members that no known row drew, by key, in their order. */
export function keyRows(value: JsonObject, path: KeyPath, drawn: ReadonlySet<string>): ValueRow[] {
  return Object.entries(value)
    .filter(([key]) => !drawn.has(key))
    .map(([key, member]) => ({ label: { key }, path: [...path, key], value: member }));
}

/**
 * The context's rows: the known ones first, then (placed by the caller) the raiser, then every
 * other member by its key, in its order; every member makes exactly one row.
 */
export function contextRows(context: JsonObject): { known: ValueRow[]; others: ValueRow[] } {
  const known: ValueRow[] = [];
  const drawn = new Set<string>();
  for (const [label, keys] of namedRows) {
    const key = keys.find((k) => isGiven(context[k]));
    if (key === undefined) continue;
    known.push({ label: { own: label }, path: ['context', key], value: context[key] });
    drawn.add(key);
  }
  const links = (row: ValueRow): ValueRow =>
    row.path[1] === 'links' && Array.isArray(row.value) ? { ...row, label: { own: 'Links' }, as: 'links' } : row;
  return { known, others: keyRows(context, ['context'], drawn).map(links) };
}

const impactNamedRows: readonly [label: string, key: string, as?: 'list'][] = [
  ['Targets', 'targets', 'list'],
  ['Risks', 'risks', 'list'],
  ['Blast radius', 'blast_radius'],
];

/** The impact's rows after its level: the known ones that carry something, then every other member by its key. */
export function impactRows(impact: JsonObject): ValueRow[] {
  const rows: ValueRow[] = [];
  const drawn = new Set(['level', 'reversible']);
  for (const [label, key, as] of impactNamedRows) {
    if (!isGiven(impact[key])) continue;
    rows.push({ label: { own: label }, path: ['impact', key], value: impact[key], as });
    drawn.add(key);
  }
  return [...rows, ...keyRows(impact, ['impact'], drawn)];
}

/** The name the service gives the request's source, when it differs from the source; no hash covers it. */
export function serviceName(request: ApprovalRequest): string {
  const name = nonEmptyText(request.source_name);
  return name === valueText(request.source) ? '' : name;
}

/** A choice's label; a choice without one shows its id. */
export function choiceLabel(choice: ApprovalChoice): string {
  const { label } = choice;
  if (label === undefined) return choice.id;
  return typeof label === 'string' ? bareOrQuoted(label) : jsonText(label);
}

const effectWords: Readonly<Record<string, string>> = { approve: 'approves', deny: 'denies' };

/** What answering with a choice signs, whatever its label says: a known effect in words, another as given, none said. */
export function effectText(choice: ApprovalChoice): string {
  const { effect } = choice;
  if (effect === undefined) return 'no effect given';
  if (typeof effect !== 'string') return jsonText(effect);
  return Object.hasOwn(effectWords, effect) ? effectWords[effect] : bareOrQuoted(effect);
}

/** A choice that can be answered: an object with a text id. */
export const isChoice = (value: unknown): value is ApprovalChoice => isRecord(value) && typeof value.id === 'string';

/** The request's choices that can be answered. */
export function choicesOf(request: ApprovalRequest): ApprovalChoice[] {
  return Array.isArray(request.choices) ? request.choices.filter(isChoice) : [];
}

/** The ids that more than one choice carries: an answer by such an id could mean either choice. */
export function idsNamedTwice(choices: readonly ApprovalChoice[]): Set<string> {
  const seen = new Set<string>();
  const twice = new Set<string>();
  for (const { id } of choices) (seen.has(id) ? twice : seen).add(id);
  return twice;
}

/** Why a choice whose id is named twice cannot be answered, in the native side's words. */
export const namedTwiceText = (id: string) => `the request names the choice ${id} twice`;
