import { act, render } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { useWork, WorkProvider, type WorkValue } from '.';

function harness() {
  let work!: WorkValue;
  function Probe() {
    work = useWork();
    return null;
  }
  render(
    <WorkProvider>
      <Probe />
    </WorkProvider>,
  );
  return () => work;
}

describe('WorkProvider toasts', () => {
  it('keeps the last three, oldest first, with ids counted from 1', () => {
    const work = harness();
    const ids: number[] = [];
    act(() => {
      for (const title of ['a', 'b', 'c', 'd']) ids.push(work().toast({ kind: 'info', title }));
    });
    expect(ids).toEqual([1, 2, 3, 4]);
    expect(work().toasts.map((t) => t.title)).toEqual(['b', 'c', 'd']);
  });

  it('dismisses by id, or the newest without one', () => {
    const work = harness();
    act(() => {
      for (const title of ['a', 'b', 'c']) work().toast({ kind: 'info', title });
    });
    act(() => work().dismissToast(1));
    expect(work().toasts.map((t) => t.title)).toEqual(['b', 'c']);
    act(() => work().dismissToast());
    expect(work().toasts.map((t) => t.title)).toEqual(['b']);
  });
});
