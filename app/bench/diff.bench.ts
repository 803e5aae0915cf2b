// Reading a 5,000-line diff and marking the changed words of its paired lines, as the viewer does
// for every hunk it draws; and the same for one large file, whose rows the viewer draws in slices.
// Prints the longest of those slices, each one task of the page.
import { act, render } from '@testing-library/preact';
import { h } from 'preact';
import { afterAll, bench, describe, vi } from 'vitest';
import { parseUnifiedDiff, type DiffFile } from '../src/diff';
import { Hunks, type Layout } from '../src/diff/lines';
import { partnersOf, wordMarksOf } from '../src/diff/rows';

const fileCount = 25;
const hunksPerFile = 4;
/** Each hunk: context, a run of deleted lines, the run that replaces it, context. */
const contextLines = 9;
const changedLines = 15;

const codeLine = (file: number, line: number, version: string) =>
  `  const total${line} = compute(items[${file}], options.limit + ${line}, '${version}'); // step ${line % 7}`;

function hunkText(file: number, start: number): string[] {
  const lines: string[] = [];
  const size = contextLines * 2 + changedLines;
  lines.push(`@@ -${start},${size} +${start},${size} @@ function block${start}() {`);
  for (let k = 0; k < contextLines; k++) lines.push(` ${codeLine(file, start + k, 'same')}`);
  for (let k = 0; k < changedLines; k++) lines.push(`-${codeLine(file, start + contextLines + k, 'old')}`);
  for (let k = 0; k < changedLines; k++) lines.push(`+${codeLine(file, start + contextLines + k, 'new value')}`);
  for (let k = 0; k < contextLines; k++) lines.push(` ${codeLine(file, start + contextLines + changedLines + k, 'same')}`);
  return lines;
}

function diffText(files: number, hunks: number): string {
  const lines: string[] = [];
  for (let f = 0; f < files; f++) {
    lines.push(`diff --git a/src/module${f}.ts b/src/module${f}.ts`, 'index 1234567..89abcde 100644');
    lines.push(`--- a/src/module${f}.ts`, `+++ b/src/module${f}.ts`);
    for (let h = 0; h < hunks; h++) lines.push(...hunkText(f, 1 + h * 100));
  }
  return `${lines.join('\n')}\n`;
}

function markWords(files: DiffFile[]): number {
  let marked = 0;
  for (const hunk of files.flatMap((file) => file.hunks)) {
    const partners = partnersOf(hunk);
    for (const line of hunk.lines) if (wordMarksOf(line, partners.get(line))) marked++;
  }
  return marked;
}

const manyFiles = diffText(fileCount, hunksPerFile);
const oneFile = diffText(1, fileCount * hunksPerFile);
const lineCount = (text: string) => text.split('\n').length - 1;

describe(`diff of ${lineCount(manyFiles)} lines`, () => {
  bench(`parse + word marks, ${fileCount} files`, () => {
    markWords(parseUnifiedDiff(manyFiles));
  });
  bench('parse + word marks, one file', () => {
    markWords(parseUnifiedDiff(oneFile));
  });
  bench('parse only', () => {
    parseUnifiedDiff(manyFiles);
  });
});

vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });

/** Draws a file's rows as the viewer does, one slice per frame, and gives the longest task in ms. */
function longestSlice(file: DiffFile, layout: Layout): number {
  let longest = 0;
  const timed = (work: () => void) => {
    const start = performance.now();
    act(work);
    longest = Math.max(longest, performance.now() - start);
  };
  let view: ReturnType<typeof render> | undefined;
  timed(() => {
    view = render(h(Hunks, { hunks: file.hunks, layout, file: 0 }));
  });
  while (vi.getTimerCount() > 0) timed(() => vi.advanceTimersToNextTimer());
  view?.unmount();
  return longest;
}

const largeFile = parseUnifiedDiff(oneFile)[0];
/** Each run's longest slice, by layout. */
const longestByLayout: Record<Layout, number[]> = { unified: [], split: [] };

describe(`viewer drawing one file of ${lineCount(oneFile)} lines`, () => {
  for (const layout of ['unified', 'split'] as const) {
    bench(`all render slices, ${layout}`, () => {
      longestByLayout[layout].push(longestSlice(largeFile, layout));
    });
  }
});

/** No slice may take longer than this, ms, in the median run. */
const goalMs = 50;

afterAll(() => {
  const over: string[] = [];
  for (const [layout, runs] of Object.entries(longestByLayout)) {
    if (!runs.length) continue;
    const sorted = [...runs].sort((x, y) => x - y);
    const median = sorted[Math.floor(sorted.length / 2)];
    const worst = sorted.at(-1)!;
    console.log(`longest render slice, ${layout}: ${median.toFixed(1)} ms in the median run, ${worst.toFixed(1)} ms at worst; goal ≤ ${goalMs} ms`);
    if (median > goalMs) over.push(`${layout}: ${median.toFixed(1)} ms`);
  }
  if (over.length > 0) throw new Error(`render slices over the goal of ${goalMs} ms: ${over.join(', ')}`);
});
