// The desks a person may ask to work a ticket: which can take a request now and why the others
// cannot, their order, the default pick, the tickets asked for, and the text of a failed ask.
import { detailText, errorStatus, errorText, isCommandError } from '../errors';

export interface ListedDesk {
  id?: unknown;
  name?: unknown;
  mine?: unknown;
  maintainer?: { name?: string | null; email?: string | null } | null;
  accepts_requests?: unknown;
  online?: unknown;
  last_seen?: unknown;
}

export interface DeskChoice {
  id: number;
  key: string;
  name: string;
  label: string;
  mine: boolean;
  maintainer: string | null;
  byId: boolean;
  online: boolean;
  accepts: boolean;
  last_seen: string;
  usable: boolean;
  why: string | null;
}

export const lastDeskKey = 'brindle.phone.lastDesk';
export const askedKey = 'brindle.phone.asked';
const askedMax = 50;

export const shareHintText =
  'A manager can also offer a desk to everyone in the organization, from Brindlewick Desktop’s Settings → Work in TKH.';

function whyNot(mine: boolean, accepts: boolean, online: boolean): string | null {
  if (!accepts) return mine ? '“Accept work requests from my phone” is off on it' : 'its maintainer has not switched on accepting requests';
  return online ? null : 'not running now';
}

function choiceOf(desk: ListedDesk & { id: number; name: string }): DeskChoice {
  const mine = desk.mine !== false;
  const maintainer = mine ? null : desk.maintainer?.name || desk.maintainer?.email || 'someone in your organization';
  const accepts = Boolean(desk.accepts_requests);
  const online = Boolean(desk.online);
  const why = whyNot(mine, accepts, online);
  return {
    id: desk.id,
    key: `#${desk.id}`,
    name: desk.name,
    label: mine ? desk.name : `${desk.name} · ${maintainer}`,
    mine,
    maintainer,
    byId: typeof desk.mine === 'boolean',
    online,
    accepts,
    last_seen: typeof desk.last_seen === 'string' ? desk.last_seen : '',
    usable: why === null,
    why,
  };
}

function byOrder(a: DeskChoice, b: DeskChoice): number {
  if (a.mine !== b.mine) return a.mine ? -1 : 1;
  if (a.usable !== b.usable) return a.usable ? -1 : 1;
  if (a.last_seen !== b.last_seen) return a.last_seen < b.last_seen ? 1 : -1;
  return a.label.localeCompare(b.label);
}

export function deskChoices(desks: readonly ListedDesk[]): DeskChoice[] {
  return desks
    .filter((d): d is ListedDesk & { id: number; name: string } => typeof d?.id === 'number' && typeof d.name === 'string' && d.name.trim() !== '')
    .map(choiceOf)
    .sort(byOrder);
}

/** "a", "a or b", "a, b or c". */
export function orList(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? '';
  return `${names.slice(0, -1).join(', ')} or ${names[names.length - 1]}`;
}

/** What to do when no desk can be asked; null when one can, or there are none. */
export function deskHint(choices: readonly DeskChoice[]): string | null {
  if (choices.length === 0 || choices.some((c) => c.usable)) return null;
  const mineOff = choices.filter((c) => c.mine && !c.accepts);
  if (mineOff.length > 0) {
    return `To use ${orList(mineOff.map((c) => c.name))}, open Brindlewick Desktop on it and switch on “Accept work requests from my phone” in Settings → Work in TKH. Then Refresh desks.`;
  }
  const othersOff = choices.filter((c) => !c.mine && !c.accepts);
  if (!choices.some((c) => c.mine) && othersOff.length > 0) {
    return `To use ${orList(othersOff.map((c) => c.label))}, ask its maintainer to switch on accepting requests there. Then Refresh desks.`;
  }
  return `Your desks are not running now. Open Brindlewick Desktop on one, then Refresh desks. ${shareHintText}`;
}

export function defaultDesk(choices: readonly DeskChoice[], remembered: string | null): string | null {
  const usable = choices.filter((c) => c.usable);
  const picked = usable.find((c) => c.key === remembered) ?? usable.find((c) => c.mine && c.name === remembered) ?? usable[0];
  return picked?.key ?? null;
}

export interface AskedEntry {
  task: number;
  desk: string;
  at: string;
  id?: number;
}

export function readAskedList(stored: string | null): AskedEntry[] {
  try {
    const list: unknown = JSON.parse(stored ?? '[]');
    if (!Array.isArray(list)) return [];
    return list
      .filter(
        (e): e is AskedEntry =>
          e !== null && typeof e === 'object' && typeof e.task === 'number' && typeof e.desk === 'string' && typeof e.at === 'string',
      )
      .slice(0, askedMax);
  } catch {
    return [];
  }
}

export function addAsked(list: readonly AskedEntry[], entry: AskedEntry): AskedEntry[] {
  return [entry, ...list.filter((e) => e.task !== entry.task)].slice(0, askedMax);
}

function httpAskText(status: number, detail: string, failure: unknown): string {
  switch (status) {
    case 403:
      return 'Asking a desk needs the manage permission in Brindlewick, or a personal key that has it.';
    case 409:
      return detail || 'Brindlewick refused: the project is not open to agent work, or the desk does not accept requests.';
    case 400:
      return detail || 'That desk is not one of yours.';
    case 404:
      if (detail.includes('No such API endpoint')) return 'This Brindlewick does not take work requests yet.';
      return detail || 'The ticket is not there any more.';
    default:
      return errorText(failure);
  }
}

export function askErrorText(failure: unknown): string {
  if (!isCommandError(failure) || failure.kind !== 'http') return errorText(failure);
  return httpAskText(errorStatus(failure), detailText(failure.detail), failure);
}
