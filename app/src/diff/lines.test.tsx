import { act, render } from '@testing-library/preact';
import { render as renderInPage } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Hunks, type Layout } from './lines';
import { markSliceMs, markTotalMs, pieceChars, sliceChars, sliceRows } from './slices';
import { parseUnifiedDiff } from './parse';

/** A hunk of `count` lines each replaced by one with a changed word. */
function replacedLines(count: number) {
  const dels = Array.from({ length: count }, (_, k) => `-line ${k} old`);
  const adds = Array.from({ length: count }, (_, k) => `+line ${k} new`);
  const text = `--- a/f\n+++ b/f\n@@ -1,${count} +1,${count} @@\n${[...dels, ...adds].join('\n')}\n`;
  return parseUnifiedDiff(text)[0].hunks;
}

/** The clock moves on by `step` ms each time it is read, as if every word diff took that long. */
function clockOf(step: number) {
  let now = 0;
  vi.spyOn(performance, 'now').mockImplementation(() => (now += step));
}

const markedAdds = () => document.querySelectorAll('.wd-add').length;

/** Runs the next frame and the task after it; tells how many added lines are marked then. */
async function nextTask(): Promise<number> {
  await act(async () => {
    vi.advanceTimersToNextFrame();
    await vi.advanceTimersToNextTimerAsync();
  });
  return markedAdds();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('word marks', () => {
  it.each<Layout>(['unified', 'split'])('are computed after the rows are drawn, a slice of time per task (%s)', async (layout) => {
    // Each pair takes 15 ms, so a task of 20 ms marks two.
    clockOf(15);
    render(<Hunks hunks={replacedLines(7)} layout={layout} file={0} />);
    expect(document.querySelectorAll(layout === 'unified' ? '.dl' : '.drow')).toHaveLength(layout === 'unified' ? 14 : 7);
    expect(markedAdds()).toBe(0);
    const busy = () => document.querySelector('.dlines')?.getAttribute('aria-busy');
    const perTask = [];
    for (let task = 0; task < 4; task++) perTask.push([busy(), await nextTask()]);
    // Busy until the last marks are in.
    expect(perTask).toEqual([['true', 2], ['true', 4], ['true', 6], ['true', 7]]);
    expect(busy()).toBe('false');
    expect(vi.getTimerCount()).toBe(0);
  });

  it('stop once the file has spent its total time; the lines after stay unmarked', async () => {
    // Each pair takes a whole task's time.
    clockOf(markSliceMs);
    const pairs = markTotalMs / markSliceMs + 10;
    render(<Hunks hunks={replacedLines(pairs)} layout="unified" file={0} />);
    const marked = [];
    while (vi.getTimerCount() > 0) marked.push(await nextTask());
    // The rows themselves came in slices too.
    expect(marked.at(-1)).toBe(markTotalMs / markSliceMs);
    expect(document.querySelectorAll('.dl.add')).toHaveLength(pairs);
  });
});

/** One hunk that replaces each of `olds` by the line of `news` at the same place. */
function replaced(olds: string[], news: string[]) {
  const text = `--- a/f\n+++ b/f\n@@ -1,${olds.length} +1,${news.length} @@\n${[...olds.map((l) => `-${l}`), ...news.map((l) => `+${l}`)].join('\n')}\n`;
  return parseUnifiedDiff(text)[0].hunks;
}

/** The text of the drawn lines, without the numbers and signs. */
const drawnText = () => [...document.querySelectorAll('.dl > :last-child, .drow > :nth-child(2n)')].map((cell) => cell.textContent).join('');

describe('slices', () => {
  it.each<Layout>(['unified', 'split'])('hold as much text as one task can lay out, however long the lines (%s)', async (layout) => {
    const lines = (version: string) => Array.from({ length: 60 }, (_, k) => `${k} ${version} `.padEnd(1000, 'x'));
    render(<Hunks hunks={replaced(lines('old'), lines('new'))} layout={layout} file={0} />);
    const drawnPerTask = [drawnText().length];
    while (vi.getTimerCount() > 0 && drawnPerTask.length < 50) {
      await nextTask();
      drawnPerTask.push(drawnText().length);
    }
    const added = drawnPerTask.map((drawn, k) => drawn - (drawnPerTask[k - 1] ?? 0));
    expect(Math.max(...added)).toBeLessThanOrEqual(sliceChars);
    expect(drawnPerTask.at(-1)).toBe(120_000);
  });

  it.each<Layout>(['unified', 'split'])('draw a line longer than a task can hold in pieces, leaving the pieces drawn before (%s)', async (layout) => {
    // Characters of two UTF-16 units after one of one: no piece may cut one in two.
    const long = (end: string) => `x${'😀'.repeat(100_000)}${end}`;
    render(<Hunks hunks={replaced([long('a')], [long('b')])} layout={layout} file={0} />);
    const cell = () => document.querySelector(layout === 'unified' ? '.dl.del > :last-child' : '.drow > :nth-child(2)')!;
    const pieces = () => [...cell().childNodes].map((node) => node.textContent!);
    // A text node that changed would have the whole line laid out again.
    const drawnBefore = new Map<ChildNode, string>();
    const changedNodes = () => [...drawnBefore].filter(([node, text]) => node.parentNode !== cell() || node.textContent !== text);
    const remember = () => cell().childNodes.forEach((node) => drawnBefore.set(node, node.textContent!));
    remember();
    expect(pieces().join('').length).toBeLessThanOrEqual(sliceChars);
    let tasks = 0;
    while (vi.getTimerCount() > 0 && tasks++ < 50) {
      const before = drawnText().length;
      await nextTask();
      expect(drawnText().length - before).toBeLessThanOrEqual(sliceChars);
      expect(changedNodes()).toEqual([]);
      remember();
    }
    expect(pieces().join('')).toBe(long('a'));
    const cutInTwo = /^[\uDC00-\uDFFF]|[\uD800-\uDBFF]$/;
    expect(pieces().filter((piece) => piece.length > pieceChars + 1 || cutInTwo.test(piece))).toEqual([]);
  });

  it('fill a side-by-side row too long for a task one side at a time', async () => {
    render(<Hunks hunks={replaced(['a'.repeat(30_000)], ['b'.repeat(30_000)])} layout="split" file={0} />);
    const sides = () => [2, 4].map((child) => document.querySelector(`.drow > :nth-child(${child})`)!.textContent!.length);
    const grown = [];
    let before = sides();
    while (vi.getTimerCount() > 0) {
      await nextTask();
      const after = sides();
      grown.push(after.filter((length, side) => length > before[side]).length);
      before = after;
    }
    expect(before).toEqual([30_000, 30_000]);
    expect(Math.max(...grown)).toBe(1);
  });

  it('of several files take turns: the page lays out one slice per frame', async () => {
    const lines = (version: string) => Array.from({ length: 40 }, (_, k) => `${k} ${version} `.padEnd(1000, 'z'));
    const hunks = replaced(lines('old'), lines('new'));
    render(
      <>
        <Hunks hunks={hunks} layout="unified" file={0} />
        <Hunks hunks={hunks} layout="split" file={1} />
      </>,
    );
    const drawnPerFrame = [drawnText().length];
    while (vi.getTimerCount() > 0) {
      await nextTask();
      drawnPerFrame.push(drawnText().length);
    }
    const added = drawnPerFrame.map((drawn, k) => drawn - (drawnPerFrame[k - 1] ?? 0));
    expect(Math.max(...added)).toBeLessThanOrEqual(sliceChars);
    expect(drawnPerFrame.at(-1)).toBe(160_000);
  });

  it('of files that come into view one after the other in one task draw one slice in it', async () => {
    const lines = (version: string) => Array.from({ length: 8 }, (_, k) => `${k} ${version} `.padEnd(1000, 'w'));
    const hunks = replaced(lines('old'), lines('new'));
    // As the viewer's observer callbacks do: each file is drawn at the microtask checkpoint after its
    // own, and the effects of none have run yet, as they run after the frame is painted.
    const containers: HTMLElement[] = [];
    try {
      for (const file of [0, 1, 2]) {
        containers.push(document.body.appendChild(document.createElement('div')));
        renderInPage(<Hunks hunks={hunks} layout="unified" file={file} />, containers[file]);
        await Promise.resolve();
      }
      expect(drawnText().length).toBeLessThanOrEqual(sliceChars);
      while (vi.getTimerCount() > 0) await nextTask();
      expect(drawnText().length).toBe(3 * 16_000);
    } finally {
      // Unmounted, the files give up the turns they wait for.
      containers.forEach((container) => renderInPage(null, container));
    }
  });

  it.each([
    ['short lines, by the rows they redraw', 10, sliceRows / 2],
    ['long lines, by the text they redraw', 990, Math.floor(sliceChars / 1980)],
  ])('mark %s, a frame between any two mark tasks', async (_, length, pairsPerTask) => {
    // Word diffs that take no time at all: only the drawing bounds a task.
    vi.spyOn(performance, 'now').mockReturnValue(0);
    const lines = (version: string) => Array.from({ length: 150 }, (_, k) => `${k} ${version} `.padEnd(length, 'y'));
    render(<Hunks hunks={replaced(lines('old'), lines('new'))} layout="unified" file={0} />);
    // Rows come first, in their own tasks.
    while (document.querySelectorAll('.dl').length < 300) await nextTask();
    const marks = () => document.querySelectorAll('.dl.add:has(.wd-add)').length;
    expect(marks()).toBeLessThanOrEqual(pairsPerTask);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    const beforeFrame = marks();
    const perTask = [];
    while (vi.getTimerCount() > 0) {
      const before = marks();
      await nextTask();
      perTask.push(marks() - before);
    }
    expect(beforeFrame).toBeLessThanOrEqual(pairsPerTask);
    expect(Math.max(...perTask)).toBe(pairsPerTask);
    expect(marks()).toBe(150);
  });
});
