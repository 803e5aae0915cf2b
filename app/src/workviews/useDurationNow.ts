import { useEffect, useState } from 'preact/hooks';
import { durationChangesIn } from '../work';

/** How long until what a reader shows changes, from `at`; null: it never does. */
type ChangesIn = (at: number) => number | null;

interface Reader {
  read: (now: number) => void;
  changesIn: ChangesIn;
  /** The part of the window it draws in. */
  place: string;
  /** When it is read next; null: never. */
  due: number | null;
}

interface Clock {
  readers: Set<Reader>;
  timer?: ReturnType<typeof setTimeout>;
}

// Every view of one run reads the time in one timer, on the run's own half seconds, so that the
// texts and the cursor of one place change in one frame of the page instead of one frame each.
// Places far apart change in frames of their own, one after the other, with the same time: the
// web view repaints the box around everything a frame changed, and the box around two panels
// costs it several times what the two small ones do.
const clocks = new Map<string, Clock>();

/** The run's texts and cursor change on the half seconds counted from its start. */
const beatMs = 500;

/** How long from `at` until the next half second counted from `from`; null when `from` is no time. */
function untilBeat(from: string, at: number): number | null {
  const start = Date.parse(from);
  if (Number.isNaN(start)) return null;
  return beatMs - ((((at - start) % beatMs) + beatMs) % beatMs);
}

/** `wait` stretched to the half second counted from `from` that follows it. */
function onBeat(from: string, at: number, wait: number | null): number | null {
  if (wait === null) return null;
  const after = untilBeat(from, at + wait);
  return after === null || after === beatMs ? wait : wait + after;
}

function dueAfter(reader: Reader, at: number): number | null {
  const wait = reader.changesIn(at);
  return wait === null ? null : at + wait;
}

/** Runs `next` once the frame that shows what was changed before has been painted. */
function afterPaint(next: () => void): void {
  requestAnimationFrame(() => setTimeout(next));
}

/** Reads the places' readers at `now`, the first place at once and each other after the frame
 * of the one before it. */
function readByPlace(clock: Clock, places: Reader[][], now: number): void {
  const [first, ...rest] = places;
  if (!first) return;
  for (const reader of first) if (clock.readers.has(reader)) reader.read(now);
  if (rest.length > 0) afterPaint(() => readByPlace(clock, rest, now));
}

/** Wakes at the earliest reader's moment, and reads every reader due by then, place by place. */
function schedule(clock: Clock): void {
  clearTimeout(clock.timer);
  const dues = [...clock.readers].flatMap((r) => (r.due === null ? [] : [r.due]));
  if (dues.length === 0) return;
  clock.timer = setTimeout(() => {
    const now = Date.now();
    const places = new Map<string, Reader[]>();
    for (const reader of clock.readers) {
      if (reader.due === null || reader.due > now) continue;
      places.set(reader.place, [...(places.get(reader.place) ?? []), reader]);
      reader.due = dueAfter(reader, now);
    }
    readByPlace(clock, [...places.values()], now);
    schedule(clock);
  }, Math.max(0, Math.min(...dues) - Date.now()));
}

/** Calls the reader whenever its rule says on the clock of the run started at `from`, with the
 * other readers of its place, until the returned stop. */
function follow(from: string, place: string, read: (now: number) => void, changesIn: ChangesIn): () => void {
  const clock = clocks.get(from) ?? { readers: new Set() };
  clocks.set(from, clock);
  const reader: Reader = { read, changesIn, place, due: null };
  reader.due = dueAfter(reader, Date.now());
  clock.readers.add(reader);
  schedule(clock);
  return () => {
    clock.readers.delete(reader);
    if (clock.readers.size > 0) return;
    clearTimeout(clock.timer);
    clocks.delete(from);
  };
}

interface ClockOptions {
  running?: boolean;
  /** Names what `changesIn` depends on. */
  rule?: string;
  /** The part of the window the time is drawn in: a panel, say. */
  place?: string;
}

/** The time to show against, read again on the clock of the run started at `from` as `changesIn`
 * asks; not read again while `running` is false. */
function useRunClock(
  from: string | null | undefined,
  changesIn: (from: string, at: number) => number | null,
  { running = true, rule = '', place = '' }: ClockOptions = {},
): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    const start = from ?? '';
    return follow(start, place, setNow, (at) => changesIn(start, at));
  }, [from, running, rule, place]);
  return now;
}

/** The time to show a duration counted from `from` against: read again whenever the shown
 * duration changes (each second, then at the run's own minute steps, not at the minutes since the
 * row appeared); not read again while the duration does not run. */
export function useDurationNow(from: string | null | undefined, running = true, place = ''): number {
  return useRunClock(from, durationChangesIn, { running, place });
}

/** The time to show a duration counted from `since` against, read on the half second of the run
 * started at `from` that follows each change of that duration's text. */
export function useDurationOnRunClock(since: string, from: string | null | undefined, place = ''): number {
  return useRunClock(from, (start, at) => onBeat(start, at, durationChangesIn(since, at)), { rule: since, place });
}

/** Whether a blinking mark of the run started at `from` shows now: on and off each half second. */
export function useBlinkOn(from: string | null | undefined, place = ''): boolean {
  const now = useRunClock(from, untilBeat, { place });
  const start = Date.parse(from ?? '');
  return Number.isNaN(start) || Math.floor((now - start) / beatMs) % 2 === 0;
}
