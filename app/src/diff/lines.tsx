// A file's hunks in the unified or the side-by-side layout, drawn a slice of rows per task.
import { memo } from 'preact/compat';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { DiffHunk, DiffLine } from './parse';
import { partnersOf, splitRows, wordMarksOf, type SplitRow } from './rows';

export type Layout = 'unified' | 'split';

/** Rows drawn in one task; the next slice follows in a task after the next frame, so the page paints between slices. */
const rowsPerSlice = 200;

/** Time one task may spend on word marks, under the 50 ms that make a long task; rows are drawn
 * unmarked first and marked by later tasks. */
export const markSliceMs = 40;
/** Time all the mark tasks of a file may spend; lines past it stay unmarked. */
export const markTotalMs = 2000;

type Pair = [del: DiffLine, add: DiffLine];

type Row =
  | { kind: 'hunk'; hunk: DiffHunk }
  | { kind: 'line'; line: DiffLine; partner: DiffLine | null }
  | { kind: 'pair'; row: SplitRow };

function rowsOf(hunks: DiffHunk[], layout: Layout): Row[] {
  return hunks.flatMap((hunk): Row[] => {
    const partners = partnersOf(hunk);
    const lines: Row[] =
      layout === 'unified'
        ? hunk.lines.map((line) => ({ kind: 'line', line, partner: partners.get(line) ?? null }))
        : splitRows(hunk).map((row) => ({ kind: 'pair', row }));
    return [{ kind: 'hunk', hunk }, ...lines];
  });
}

/** Runs `work` in a task of its own once the next frame has begun; gives what cancels it. */
function inTaskAfterNextFrame(work: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(work, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

/** How many of `total` rows to draw: one slice now, one more per later frame. */
function useSlicedCount(total: number): number {
  const [count, setCount] = useState(Math.min(total, rowsPerSlice));
  useEffect(() => {
    if (count >= total) return;
    // Timer tasks alone can run back to back before the page paints: the frame keeps them apart.
    return inTaskAfterNextFrame(() => setCount((shown) => Math.min(total, shown + rowsPerSlice)));
  }, [count, total]);
  return Math.min(count, total);
}

/** The paired lines of the rows, in their order, each pair once. */
function pairsOf(rows: Row[]): Pair[] {
  const pairs: Pair[] = [];
  for (const row of rows) {
    if (row.kind === 'line' && row.line.kind === 'del' && row.partner) pairs.push([row.line, row.partner]);
    if (row.kind === 'pair' && row.row.left?.kind === 'del' && row.row.right?.kind === 'add') pairs.push([row.row.left, row.row.right]);
  }
  return pairs;
}

/**
 * How many of the pairs have their word marks: more in each later task, each task stopping once
 * it has spent its time, and none after the file's total time.
 */
function useMarkedCount(pairs: Pair[]): number {
  const [marked, setMarked] = useState(0);
  const spent = useRef(0);
  useEffect(() => {
    if (marked >= pairs.length || spent.current >= markTotalMs) return;
    const timer = setTimeout(() => {
      const start = performance.now();
      let next = marked;
      let used = 0;
      while (next < pairs.length && used < markSliceMs && spent.current + used < markTotalMs) {
        wordMarksOf(...pairs[next++]);
        used = performance.now() - start;
      }
      spent.current += used;
      setMarked(next);
    }, 0);
    return () => clearTimeout(timer);
  }, [marked, pairs]);
  return marked;
}

/** The rows a file's hunks fill in a layout, for an estimate of its height before it is drawn. */
export function rowCountOf(hunks: DiffHunk[], layout: Layout): number {
  return hunks.reduce((sum, hunk) => sum + 1 + (layout === 'unified' ? hunk.lines.length : splitRows(hunk).length), 0);
}

export function Hunks({ hunks, layout, file }: { hunks: DiffHunk[]; layout: Layout; file: number }) {
  const rows = useMemo(() => rowsOf(hunks, layout), [hunks, layout]);
  const shown = useSlicedCount(rows.length);
  const pairs = useMemo(() => pairsOf(rows.slice(0, shown)), [rows, shown]);
  const markedCount = useMarkedCount(pairs);
  const marked = useMemo(() => new Set(pairs.slice(0, markedCount).map(([del]) => del)), [pairs, markedCount]);
  return (
    <div class={`dlines ${layout}`}>
      {rows.slice(0, shown).map((row) => {
        if (row.kind === 'hunk') return <HunkHeader hunk={row.hunk} file={file} />;
        if (row.kind === 'line') {
          const del = row.line.kind === 'del' ? row.line : row.partner;
          return <UnifiedRow line={row.line} partner={del && marked.has(del) ? row.partner : null} />;
        }
        return <SideBySideRow row={row.row} marked={!!row.row.left && marked.has(row.row.left)} />;
      })}
    </div>
  );
}

// Each row is drawn once: a later slice leaves the rows before it (and their word marks) alone.
const HunkHeader = memo(function HunkHeader({ hunk, file }: { hunk: DiffHunk; file: number }) {
  const markerEnd = hunk.header.indexOf('@@', 2) + 2;
  return (
    <div class="dhunk" data-file={file}>
      {hunk.header.slice(0, markerEnd)}
      {hunk.section && <span class="faint">{`  ${hunk.section}`}</span>}
    </div>
  );
});

const signs: Record<DiffLine['kind'], string> = { context: ' ', add: '+', del: '-' };
const kindClass = (line: DiffLine) => (line.kind === 'context' ? '' : line.kind);

const UnifiedRow = memo(function UnifiedRow({ line, partner }: { line: DiffLine; partner: DiffLine | null }) {
  return (
    <div class={`dl ${kindClass(line)}`}>
      <span class="ln">{line.oldNo ?? ''}</span>
      <span class="ln">{line.newNo ?? ''}</span>
      <span class="dsign">{signs[line.kind]}</span>
      <LineText line={line} partner={partner} />
    </div>
  );
});

const SideBySideRow = memo(function SideBySideRow({ row, marked }: { row: SplitRow; marked: boolean }) {
  const { left, right } = row;
  // Only a row with a deleted line left and an added line right marks its words, once they are known.
  const paired = marked && left?.kind === 'del' && right?.kind === 'add';
  return (
    <div class="drow">
      <span class={`ln ${left ? kindClass(left) : ''}`}>{left?.oldNo}</span>
      {left ? <LineText line={left} partner={paired ? right : null} /> : <span />}
      <span class={`ln ${right ? kindClass(right) : ''}`}>{right?.newNo}</span>
      {right ? <LineText line={right} partner={paired ? left : null} /> : <span />}
    </div>
  );
});

function LineText({ line, partner }: { line: DiffLine; partner: DiffLine | null }) {
  const marks = wordMarksOf(line, partner);
  return (
    <span class={kindClass(line)}>
      {marks?.length
        ? marks.map((part) => (part.op === 'same' ? part.text : <span class={`wd-${part.op}`}>{part.text}</span>))
        : // A blank line still fills its cell: an empty cell reads as the side a change left empty.
          line.text || <br />}
      {line.noNewline && <span title="No newline at end of file"> ⊘</span>}
    </span>
  );
}
