// The texts a request is shown with: its impact, its time left and its labelled values.
import type { ComponentChildren } from 'preact';
import type { JsonObject } from '../lib';
import type { ApprovalChoice, ApprovalImpact, ApprovalRequest } from './requests';

export const levelLabels: Readonly<Record<string, string>> = {
  low: 'Low',
  medium: 'Medium',
  high: 'High',
  critical: 'Critical',
};

/** The impact's level; absent or empty counts as "medium". */
export function levelOf(impact: ApprovalImpact | null | undefined): string {
  const level = impact?.level;
  return typeof level === 'string' && level !== '' ? level : 'medium';
}

export function impactText(impact: ApprovalImpact | null | undefined): string {
  const level = levelOf(impact);
  const label = Object.hasOwn(levelLabels, level) ? levelLabels[level] : level;
  if (impact?.reversible === false) return `${label} · cannot be undone`;
  if (impact?.reversible === true) return `${label} · can be undone`;
  return label;
}

export function needsConfirmation(impact: ApprovalImpact | null | undefined): boolean {
  const level = levelOf(impact);
  return level === 'high' || level === 'critical' || impact?.reversible === false;
}

export function asksConfirmation(choice: ApprovalChoice, impact: ApprovalImpact | null | undefined): boolean {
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

/** Any value of a request as one line of text; a person as "name <e-mail>". */
export function valueText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === null || value === undefined) return '';
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  if (typeof value === 'object' && !Array.isArray(value)) {
    const name = nonEmptyText((value as JsonObject).name);
    const email = nonEmptyText((value as JsonObject).email);
    if (name && email) return `${name} <${email}>`;
    if (name || email) return name || email;
  }
  return JSON.stringify(value);
}

/** Characters that draw nothing or turn the text around them: controls other than tab and line feed, and format characters. */
const hiddenCharacters = /(?![\t\n])[\p{Cc}\p{Cf}]/gu;

const codePointMark = (character: string) =>
  `⟨U+${(character.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, '0')}⟩`;

/** A text with each hidden or direction-changing character drawn as a mark that names it, such as ⟨U+202E⟩. */
export function markHidden(text: string): string {
  return text.replace(hiddenCharacters, codePointMark);
}

/** Whether any text of a value, a member's name included, holds a hidden or direction-changing character. */
export function holdsHidden(value: unknown): boolean {
  if (typeof value === 'string') return markHidden(value) !== value;
  if (value === null || typeof value !== 'object') return false;
  return Object.entries(value).some(([name, member]) => holdsHidden(name) || holdsHidden(member));
}

/** A row's text, or what stands for it when it shows more than one value. */
export type FactRow = [label: string, text: ComponentChildren];

/** The first of the keys whose value has a text, which makes the row; every key looked at is then used. */
const namedRows: readonly [label: string, keys: readonly string[]][] = [
  ['Who asked', ['requested_by', 'requester']],
  ['Desk', ['desk']],
  ['Ticket', ['ticket']],
  ['Project', ['project']],
  ['Organization', ['org']],
];

function linkText(link: unknown): string {
  if (link !== null && typeof link === 'object' && !Array.isArray(link)) {
    const { label, url } = link as JsonObject;
    return `${valueText(label)} ${valueText(url)}`.trim();
  }
  return valueText(link);
}

/** The context's rows: the known ones first, then the raiser, then every other key in its order. */
export function contextRows(context: JsonObject | null | undefined, raisedBy: ComponentChildren): FactRow[] {
  const given: JsonObject = context !== null && typeof context === 'object' && !Array.isArray(context) ? context : {};
  const rows: FactRow[] = [];
  const used = new Set(['for']);
  for (const [label, keys] of namedRows) {
    const text = keys.map((key) => valueText(given[key])).find((t) => t !== '');
    if (text === undefined) continue;
    rows.push([label, text]);
    keys.forEach((key) => used.add(key));
  }
  if (raisedBy) rows.push(['Raised by', raisedBy]);
  for (const [key, value] of Object.entries(given)) {
    if (used.has(key)) continue;
    if (key === 'links' && Array.isArray(value)) {
      const links = value.map(linkText).filter((text) => text !== '');
      if (links.length > 0) rows.push(['Links', links.join(' · ')]);
      continue;
    }
    const text = valueText(value);
    if (text) rows.push([key.replaceAll('_', ' '), text]);
  }
  return rows;
}

/** The name the service gives the request's source, when it differs from the source; no hash covers it. */
export function serviceName(request: ApprovalRequest): string {
  const name = nonEmptyText(request.source_name);
  return name === valueText(request.source) ? '' : name;
}

/** A choice's label; a choice without one shows its id. */
export function choiceLabel(choice: ApprovalChoice): string {
  return nonEmptyText(choice.label) || choice.id;
}

const effectWords: Readonly<Record<string, string>> = { approve: 'approves', deny: 'denies' };

/** What answering with a choice signs, whatever its label says. */
export function effectText(choice: ApprovalChoice): string {
  const effect = valueText(choice.effect);
  return Object.hasOwn(effectWords, effect) ? effectWords[effect] : effect;
}

/** The request's choices that can be answered: those with an id. */
export function choicesOf(request: ApprovalRequest): ApprovalChoice[] {
  if (!Array.isArray(request.choices)) return [];
  return request.choices.filter(
    (c): c is ApprovalChoice => c !== null && typeof c === 'object' && typeof (c as ApprovalChoice).id === 'string',
  );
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
