// A file's hunks in the unified or the side-by-side layout, drawn a slice of rows per task.
import { memo } from 'preact/compat';
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { DiffHunk, DiffLine } from './parse';
import { partnersOf, splitRows, wordMarksOf, type SplitRow } from './rows';
import { finished, firstSlice, nextSlice, nothingDrawn, piecesOf, type MarkPair, type Progress, type SlicePlan } from './slices';
import { inTurn, mayDrawNow } from './turns';

export type Layout = 'unified' | 'split';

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

/** The texts a row lays out. */
function textsOf(row: Row): string[] {
  if (row.kind === 'hunk') return [row.hunk.header];
  if (row.kind === 'line') return [row.line.text];
  return [row.row.left, row.row.right].flatMap((line) => (line ? [line.text] : []));
}

/** The paired lines of the rows, in their order, each pair once. */
function pairsOf(rows: Row[]): MarkPair[] {
  const pairs: MarkPair[] = [];
  rows.forEach((row, index) => {
    if (row.kind === 'line' && row.line.kind === 'del' && row.partner) pairs.push({ del: row.line, add: row.partner, row: index });
    if (row.kind === 'pair' && row.row.left?.kind === 'del' && row.row.right?.kind === 'add') {
      pairs.push({ del: row.row.left, add: row.row.right, row: index });
    }
  });
  return pairs;
}

/** How far the rows are drawn and marked: one slice now, one more per later frame. */
function useSlices(plan: SlicePlan): Progress {
  // A file opened while others are drawing waits for its turn, rather than adding its slice to theirs.
  const [progress, setProgress] = useState(() => (mayDrawNow() ? firstSlice(plan) : nothingDrawn));
  useEffect(() => {
    if (finished(plan, progress)) return;
    return inTurn(() => setProgress(nextSlice(plan, progress)));
  }, [plan, progress]);
  return progress;
}

/** The rows a file's hunks fill in a layout, for an estimate of its height before it is drawn. */
export function rowCountOf(hunks: DiffHunk[], layout: Layout): number {
  return hunks.reduce((sum, hunk) => sum + 1 + (layout === 'unified' ? hunk.lines.length : splitRows(hunk).length), 0);
}

/** Drawn again only as its own slices come: the viewer's other changes, such as the file it is on, leave its rows alone. */
export const Hunks = memo(function Hunks({ hunks, layout, file }: { hunks: DiffHunk[]; layout: Layout; file: number }) {
  const rows = useMemo(() => rowsOf(hunks, layout), [hunks, layout]);
  const plan = useMemo(() => ({ texts: rows.map(textsOf), pairs: pairsOf(rows) }), [rows]);
  const progress = useSlices(plan);
  const marked = useMemo(() => new Set(plan.pairs.slice(0, progress.marked).map(({ del }) => del)), [plan, progress.marked]);
  // The row after those drawn whole shows the part of its text drawn so far.
  const shown = progress.part ? progress.rows + 1 : progress.rows;
  return (
    <div class={`dlines ${layout}`} aria-busy={!finished(plan, progress)}>
      {rows.slice(0, shown).map((row, index) => {
        const drawn = index === progress.rows ? progress.part : undefined;
        if (row.kind === 'hunk') return <HunkHeader hunk={row.hunk} file={file} />;
        if (row.kind === 'line') {
          const del = row.line.kind === 'del' ? row.line : row.partner;
          return <UnifiedRow line={row.line} partner={del && marked.has(del) ? row.partner : null} drawn={drawn} />;
        }
        return <SideBySideRow row={row.row} marked={!!row.row.left && marked.has(row.row.left)} drawn={drawn} />;
      })}
    </div>
  );
});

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

/** `drawn`: how much of a long line's text is drawn yet; all of it when absent. */
const UnifiedRow = memo(function UnifiedRow({ line, partner, drawn }: { line: DiffLine; partner: DiffLine | null; drawn?: number }) {
  return (
    <div class={`dl ${kindClass(line)}`}>
      <span class="ln">{line.oldNo ?? ''}</span>
      <span class="ln">{line.newNo ?? ''}</span>
      <span class="dsign">{signs[line.kind]}</span>
      <LineText line={line} partner={partner} drawn={drawn} />
    </div>
  );
});

const SideBySideRow = memo(function SideBySideRow({ row, marked, drawn }: { row: SplitRow; marked: boolean; drawn?: number }) {
  const { left, right } = row;
  // A row drawn in pieces fills its left text before its right.
  const rightDrawn = drawn === undefined ? undefined : drawn - (left?.text.length ?? 0);
  // Only a row with a deleted line left and an added line right marks its words, once they are known.
  const paired = marked && left?.kind === 'del' && right?.kind === 'add';
  return (
    <div class="drow">
      <span class={`ln ${left ? kindClass(left) : ''}`}>{left?.oldNo}</span>
      {left ? <LineText line={left} partner={paired ? right : null} drawn={drawn} /> : <span />}
      <span class={`ln ${right ? kindClass(right) : ''}`}>{right?.newNo}</span>
      {right ? <LineText line={right} partner={paired ? left : null} drawn={rightDrawn} /> : <span />}
    </div>
  );
});

function LineText({ line, partner, drawn }: { line: DiffLine; partner: DiffLine | null; drawn?: number }) {
  const marks = wordMarksOf(line, partner);
  return (
    <span class={kindClass(line)}>
      {marks?.length
        ? marks.map((part) => (part.op === 'same' ? part.text : <span class={`wd-${part.op}`}>{part.text}</span>))
        : // A blank line still fills its cell: an empty cell reads as the side a change left empty.
          (line.text ? piecesOf(line.text, drawn) : <br />)}
      {line.noNewline && <span title="No newline at end of file"> ⊘</span>}
    </span>
  );
}
