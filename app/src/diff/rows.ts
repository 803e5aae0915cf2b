// The rows of a hunk in either layout, and the word marks of changed lines paired across sides.
import type { DiffHunk, DiffLine } from './parse';
import { wordDiff, type WordPart } from './words';

/** A deleted and an added line longer than this together get no word marks. */
const wordMarkCharLimit = 2000;

/** A row of the side-by-side layout; a side is null where the row leaves it empty. */
export interface SplitRow {
  left: DiffLine | null;
  right: DiffLine | null;
}

/** Each line's partner across the change: the k-th line of a deleted run with the k-th added after it. */
export function partnersOf(hunk: DiffHunk): Map<DiffLine, DiffLine> {
  const partners = new Map<DiffLine, DiffLine>();
  eachChange(hunk.lines, (dels, adds) => {
    for (let k = 0; k < Math.min(dels.length, adds.length); k++) {
      partners.set(dels[k], adds[k]);
      partners.set(adds[k], dels[k]);
    }
  });
  return partners;
}

/** Calls back for each context line alone and for each run of deleted lines with the added run after it. */
function eachChange(lines: DiffLine[], onChange: (dels: DiffLine[], adds: DiffLine[]) => void, onContext?: (line: DiffLine) => void) {
  let k = 0;
  while (k < lines.length) {
    if (lines[k].kind === 'context') {
      onContext?.(lines[k]);
      k++;
      continue;
    }
    const start = k;
    while (k < lines.length && lines[k].kind === 'del') k++;
    const dels = lines.slice(start, k);
    const addStart = k;
    while (k < lines.length && lines[k].kind === 'add') k++;
    onChange(dels, lines.slice(addStart, k));
  }
}

export function splitRows(hunk: DiffHunk): SplitRow[] {
  const rows: SplitRow[] = [];
  eachChange(
    hunk.lines,
    (dels, adds) => {
      for (let k = 0; k < Math.max(dels.length, adds.length); k++) {
        rows.push({ left: dels[k] ?? null, right: adds[k] ?? null });
      }
    },
    (line) => rows.push({ left: line, right: line }),
  );
  return rows;
}

interface PairMarks {
  del: WordPart[];
  add: WordPart[];
}

// One word diff per pair, shared by both of its lines and by later draws of the same hunk.
const marksOfPair = new WeakMap<DiffLine, PairMarks | null>();

/** Whether a deleted line and its added partner are short enough to get word marks. */
export const marksFit = (del: DiffLine, add: DiffLine) => del.text.length + add.text.length <= wordMarkCharLimit;

function pairMarks(del: DiffLine, add: DiffLine): PairMarks | null {
  if (!marksOfPair.has(del)) {
    const parts = marksFit(del, add) ? wordDiff(del.text, add.text) : null;
    marksOfPair.set(del, parts && { del: parts.filter((p) => p.op !== 'add'), add: parts.filter((p) => p.op !== 'del') });
  }
  return marksOfPair.get(del)!;
}

/**
 * The parts a changed line shows: for a deleted line the same and del parts, for an added line the
 * same and add parts. Null when the line gets no marks: context, no partner, or too long a pair.
 */
export function wordMarksOf(line: DiffLine, partner: DiffLine | undefined | null): WordPart[] | null {
  if (!partner || line.kind === 'context' || partner.kind === line.kind) return null;
  const marks = line.kind === 'del' ? pairMarks(line, partner) : pairMarks(partner, line);
  return marks && marks[line.kind];
}
