import { act, render } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Hunks, markSliceMs, markTotalMs, type Layout } from './lines';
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

/** Runs the next task and tells how many added lines are marked after it. */
async function nextTask(): Promise<number> {
  await act(async () => {
    await vi.advanceTimersToNextTimerAsync();
  });
  return markedAdds();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('word marks', () => {
  it.each<Layout>(['unified', 'split'])('are computed after the rows are drawn, a slice of time per task (%s)', async (layout) => {
    // Each pair takes 15 ms, so a task of 40 ms marks three.
    clockOf(15);
    render(<Hunks hunks={replacedLines(8)} layout={layout} file={0} />);
    expect(document.querySelectorAll(layout === 'unified' ? '.dl' : '.drow')).toHaveLength(layout === 'unified' ? 16 : 8);
    expect(markedAdds()).toBe(0);
    const perTask = [await nextTask(), await nextTask(), await nextTask()];
    expect(perTask).toEqual([3, 6, 8]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('stop once the file has spent its total time; the lines after stay unmarked', async () => {
    // Each pair takes a whole task's time.
    clockOf(markSliceMs);
    const pairs = markTotalMs / markSliceMs + 10;
    render(<Hunks hunks={replacedLines(pairs)} layout="unified" file={0} />);
    const marked = [];
    while (vi.getTimerCount() > 0) marked.push(await nextTask());
    // The rows themselves came in slices too: 200 rows per task.
    expect(marked.at(-1)).toBe(markTotalMs / markSliceMs);
    expect(document.querySelectorAll('.dl.add')).toHaveLength(pairs);
  });
});
