// How far each task draws and marks a file's rows. A row's cost is the text it lays out, which is
// where drawing spends its time; word marks also stop when their own time is spent.
import type { DiffLine } from './parse';
import { marksFit, wordMarksOf } from './rows';

/** Rows one task may draw or redraw with their marks. */
export const sliceRows = 100;
/** Text one task may lay out, drawn and redrawn alike: what the rows' time goes into once they are long. */
export const sliceChars = 4_000;
/**
 * A long text is drawn as text nodes of this size, so that a later task adds nodes and leaves those
 * there alone; a task holds at least one.
 */
export const pieceChars = 2_000;

/** Time one task may spend on word marks: with the rows they redraw, the task stays well under 50 ms. */
export const markSliceMs = 20;
/** Time all the mark tasks of a file may spend; lines past it stay unmarked. */
export const markTotalMs = 2000;

/** A deleted line and the added line it pairs with, and the row that draws the deleted one. */
export interface MarkPair {
  del: DiffLine;
  add: DiffLine;
  row: number;
}

/** What the slices work through: each row's texts, and the pairs to mark in row order. */
export interface SlicePlan {
  texts: string[][];
  pairs: MarkPair[];
}

export interface Progress {
  /** Rows drawn whole. */
  rows: number;
  /**
   * Characters drawn of the next row's texts, taken one after the other, while a row too long for
   * one task is drawn in pieces.
   */
  part: number;
  /** Pairs whose word marks are known, from the first. */
  marked: number;
  /** Time spent on word marks, ms. */
  markMs: number;
}

/** What one task has left to draw: rows and characters. */
interface Budget {
  rows: number;
  chars: number;
}

const fullBudget = (): Budget => ({ rows: sliceRows, chars: sliceChars });

const lengthOf = (texts: string[]) => texts.reduce((sum, text) => sum + text.length, 0);

/** Where the piece of `text` that starts at `start` ends; a piece never splits a character of two UTF-16 units. */
function pieceEndIn(text: string, start: number): number {
  const cut = Math.min(text.length, start + pieceChars);
  return cut < text.length && isHighSurrogate(text.charCodeAt(cut - 1)) ? cut + 1 : cut;
}

/**
 * Where a task that may draw `chars` more of texts drawn up to `part` stops: at the end of a piece
 * of the text it is in. A piece added after the others is laid out alone, while a text node that
 * changed would have the whole text laid out again.
 */
function pieceEnd(texts: string[], part: number, chars: number): number {
  let start = 0;
  for (const text of texts) {
    if (start + text.length > part) {
      const from = part - start;
      let cut = from;
      while (cut < text.length && pieceEndIn(text, cut) - from <= chars) cut = pieceEndIn(text, cut);
      return start + cut;
    }
    start += text.length;
  }
  return part;
}

/** Draws rows within the budget; a row that a whole task could not hold is drawn a task's worth at a time. */
function drawMore(texts: string[][], from: Pick<Progress, 'rows' | 'part'>, budget: Budget) {
  let { rows, part } = from;
  while (rows < texts.length && budget.rows > 0 && budget.chars > 0) {
    const rest = lengthOf(texts[rows]) - part;
    if (rest <= budget.chars) {
      budget.chars -= rest;
      budget.rows--;
      rows++;
      part = 0;
    } else if (lengthOf(texts[rows]) > sliceChars) {
      part = pieceEnd(texts[rows], part, budget.chars);
      budget.chars = 0;
    } else {
      break;
    }
  }
  return { rows, part };
}

/** Marks the pairs whose rows are drawn, while the rows their marks redraw fit the budget and the time lasts. */
function markMore(pairs: MarkPair[], rows: number, from: Progress, budget: Budget) {
  const start = performance.now();
  let { marked } = from;
  let used = 0;
  const timeLeft = () => used < markSliceMs && from.markMs + used < markTotalMs;
  while (marked < pairs.length && pairs[marked].row < rows && timeLeft()) {
    const { del, add } = pairs[marked];
    // A pair too long for marks is drawn as it was.
    const redrawn = marksFit(del, add) ? { rows: 2, chars: del.text.length + add.text.length } : { rows: 0, chars: 0 };
    if (redrawn.rows > budget.rows || redrawn.chars > budget.chars) break;
    wordMarksOf(del, add);
    budget.rows -= redrawn.rows;
    budget.chars -= redrawn.chars;
    marked++;
    used = performance.now() - start;
  }
  return { marked, markMs: from.markMs + used };
}

export const nothingDrawn: Progress = { rows: 0, part: 0, marked: 0, markMs: 0 };

/** What the task that opens the file draws: rows only, marks come later. */
export function firstSlice(plan: SlicePlan): Progress {
  return { ...nothingDrawn, ...drawMore(plan.texts, nothingDrawn, fullBudget()) };
}

/** One more task's rows, and with what it has left, word marks. */
export function nextSlice(plan: SlicePlan, from: Progress): Progress {
  const budget = fullBudget();
  const drawn = drawMore(plan.texts, from, budget);
  return { ...drawn, ...markMore(plan.pairs, drawn.rows, from, budget) };
}

export function finished(plan: SlicePlan, progress: Progress): boolean {
  const marksDone = progress.marked >= plan.pairs.length || progress.markMs >= markTotalMs;
  return progress.rows >= plan.texts.length && marksDone;
}

/** The drawn part of a text, which ends where a piece does, as its pieces: each stays the same while more is drawn. */
export function piecesOf(text: string, drawn = text.length): string[] {
  const pieces: string[] = [];
  for (let start = 0; start < Math.min(text.length, drawn); ) {
    const end = pieceEndIn(text, start);
    pieces.push(text.slice(start, end));
    start = end;
  }
  return pieces;
}

const isHighSurrogate = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
