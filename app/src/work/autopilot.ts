// The autopilot's rules: its settings, when it may ask the service for work, how long it backs
// off, how the owner's return is handled, and the lines and texts it adds.
import { firstChars } from '../lib';

export type AutopilotMode = 'off' | 'on' | 'idle';

export interface AutopilotSettings {
  mode: AutopilotMode;
  idle_minutes: number;
  max_runs: number;
  finish_running: boolean;
  board: number | null;
}

export const autopilotTickMs = 30_000;
export const spendCapPauseMs = 1_800_000;
const pausedBackoffMs = 600_000;
const emptyBackoffMs = 300_000;

export const boardLostText = 'The board this computer worked from was deleted. Autopilot is paused until you pick a scope.';
export const ownerBackSummary = 'Paused: the owner is back';

export const autopilotRules: readonly string[] = [
  'Autopilot run: nobody is watching.',
  "- Work only on this ticket's branch and push only that branch. Never push, merge or commit to master or any deploy branch.",
  '- Never deploy: do not call palisand_trigger or start any build.',
  '- Do not touch tickets labelled owner-todo.',
  '- Secrets only through Keyloft; provision nothing by hand (docs/WORKING-RULES.md).',
  '- When you finish, report the outcome; the ticket goes to Review, never Done.',
];

export const hardStops: readonly string[] = [
  'Never deploys',
  'Never moves a ticket to Done',
  'Never touches owner-todo tickets',
];

function wholeIn(value: unknown, low: number, high: number, fallback: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  return Math.min(high, Math.max(low, Math.round(value)));
}

export function normalizeAutopilot(value: unknown): AutopilotSettings {
  const v = (value !== null && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  return {
    mode: v.mode === 'on' || v.mode === 'idle' ? v.mode : 'off',
    idle_minutes: wholeIn(v.idle_minutes, 1, 240, 15),
    max_runs: wholeIn(v.max_runs, 1, 4, 2),
    finish_running: v.finish_running === null || v.finish_running === undefined ? true : Boolean(v.finish_running),
    board: typeof v.board === 'number' && v.board > 0 ? v.board : null,
  };
}

/** The saved board the autopilot works from is known to be gone. */
export function isBoardLost(board: number | null, savedBoards: readonly { id: unknown }[] | null): boolean {
  return board !== null && savedBoards !== null && !savedBoards.some((b) => b.id === board);
}

export interface GateInput {
  phone: boolean;
  settings: AutopilotSettings;
  signedIn: boolean;
  tkhConnected: boolean;
  idleSeconds: number | null;
  running: number;
  notBefore: number;
  now: number;
}

export type GateResult = { ask: true } | { ask: false; why: string };

/** Whether the autopilot may ask the service for work now; the first reason that holds says why not. */
export function autopilotGate(input: GateInput): GateResult {
  const { settings } = input;
  const no = (why: string): GateResult => ({ ask: false, why });
  if (input.phone) return no('phone');
  if (settings.mode === 'off') return no('off');
  if (!input.signedIn) return no('signed-out');
  if (!input.tkhConnected) return no('no-tkh');
  if (settings.mode === 'idle') {
    if (input.idleSeconds === null) return no('cannot-tell');
    if (input.idleSeconds < settings.idle_minutes * 60) return no('owner-active');
  }
  if (input.running >= settings.max_runs) return no('full');
  if (input.now < input.notBefore) return no('backoff');
  return { ask: true };
}

/** When the autopilot may ask again after the service's answer; 0 for at once. */
export function backoffUntil(reason: string | null | undefined, now: number): number {
  if (reason === 'paused') return now + pausedBackoffMs;
  if (reason === 'empty') return now + emptyBackoffMs;
  return 0;
}

export function isOwnerBack(settings: AutopilotSettings, idleSeconds: number | null): boolean {
  return settings.mode === 'idle' && idleSeconds !== null && idleSeconds < settings.idle_minutes * 60;
}

export interface Move {
  move: string;
  why: string;
}

/** An autopilot run never moves a ticket to Done: a person decides that. */
export function autopilotMove(move: Move, autopilot: boolean): Move {
  if (!autopilot || move.move !== 'done') return move;
  return { move: 'review', why: 'Autopilot moves work to Review; a person decides Done.' };
}

const ownerPresence = { back: false, finishRunning: true };

export function setOwnerPresence(back: boolean, finishRunning: boolean): void {
  ownerPresence.back = back;
  ownerPresence.finishRunning = finishRunning;
}

/** An autopilot run that would go on while its owner is back and wants it stopped. */
export function pauseForOwner(trigger: string | null | undefined, outcomeStatus: string | null | undefined): boolean {
  return trigger === 'autopilot' && outcomeStatus === 'continuing' && ownerPresence.back && !ownerPresence.finishRunning;
}

export function isSpendCapText(text: string | null | undefined): boolean {
  return /daily (cap|limit|budget)|spend cap|quota|429/i.test(text ?? '');
}

export interface DeskAutopilot {
  mode?: string;
  idle_minutes?: number;
  idle_seconds?: number | null;
  running?: number;
  max_runs?: number;
  failures_in_a_row?: number;
  fail_limit?: number;
  spend?: unknown;
}

/** A desk's autopilot on one line, as the service reports it. */
export function autopilotLine(name: string, a: DeskAutopilot): string {
  const idle = a.mode === 'idle';
  const modeText = idle ? `When idle ${a.idle_minutes} min` : 'On';
  const minutes = typeof a.idle_seconds === 'number' ? String(Math.floor(a.idle_seconds / 60)) : '?';
  const idlePart = idle ? ` · idle ${minutes} min` : '';
  return (
    `${name} · ${modeText}${idlePart} · running ${a.running} of ${a.max_runs} · ` +
    `failures ${a.failures_in_a_row} of ${a.fail_limit} · spend: ${a.spend}`
  );
}

export function idleText(method: string | null | undefined, seconds: number | null): string {
  if (!method || method === 'none' || seconds === null) return 'This computer cannot report idle time; use On or Off.';
  const source = method === 'windows' ? 'Windows' : method;
  const time = seconds < 90 ? `${seconds} s` : `${Math.round(seconds / 60)} min`;
  return `Idle time is read from ${source}; you have been idle ${time}.`;
}

/** Runs of line breaks, "<" and ">" become one space, then white space collapses; so a name stays one line. */
export function oneLine(text: string | null | undefined): string {
  return (text ?? '')
    .replace(/[\r\n<>]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

export interface RunRequester {
  name?: string | null;
  email?: string | null;
  desk?: string | null;
}

/** The brief's line naming who asked for the run, with the commit trailer; null without anyone. */
export function requestedByLine(requester: RunRequester | null | undefined): string | null {
  if (!requester) return null;
  const name = firstChars(oneLine(requester.name), 120);
  const email = firstChars(oneLine(requester.email), 254).replace(/\s+/g, '');
  if (!name && !email) return null;
  const person = email ? (name ? `${name} <${email}>` : `<${email}>`) : name;
  const desk = firstChars(oneLine(requester.desk), 120) || 'this desk';
  return `Requested by ${person} through Brindlewick on ${desk}. Add a \`Requested-by: ${person}\` trailer to every commit.`;
}
