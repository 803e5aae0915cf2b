import { act, render } from '@testing-library/preact';
import { useMemo } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useVirtualRows } from './useVirtualRows';

/** Items 10 px high in a scroller 50 px high: five items fill the view. */
const itemHeight = 10;
const viewHeight = 50;
const overscan = 3;

function List({ from, count }: { from: number; count: number }) {
  const keys = useMemo(() => Array.from({ length: count }, (_, i) => from + i), [from, count]);
  const rows = useVirtualRows<HTMLDivElement>({ keys, estimate: itemHeight, overscan });
  return (
    <div class="scroller" style={{ overflowY: 'auto' }}>
      <div ref={rows.ref}>
        {rows.before > 0 && <div class="spacer" style={{ height: `${rows.before}px` }} />}
        {keys.slice(rows.start, rows.end).map((k) => (
          <div key={k} class="item">
            {k}
          </div>
        ))}
        {rows.after > 0 && <div class="spacer" style={{ height: `${rows.after}px` }} />}
      </div>
    </div>
  );
}

const drawn = () => [...document.querySelectorAll('.item')].map((e) => Number(e.textContent));
const range = (from: number, count: number) => Array.from({ length: count }, (_, i) => from + i);

async function nextFrame() {
  await act(async () => {
    await vi.advanceTimersToNextFrame();
  });
}

describe('useVirtualRows drawing', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'clearTimeout'] });
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      const height = this.classList.contains('item') ? itemHeight : 0;
      return { x: 0, y: 0, top: 0, left: 0, bottom: height, right: 0, width: 0, height, toJSON: () => ({}) };
    });
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('scroller') ? viewHeight : 0;
    });
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it('draws the view first and the overscan in the next frame', async () => {
    render(<List from={0} count={100} />);
    expect(drawn()).toEqual(range(0, 5));
    await nextFrame();
    expect(drawn()).toEqual(range(0, 5 + overscan));
  });

  it('draws the view first again when the items all change, as a new filter does', async () => {
    const view = render(<List from={0} count={100} />);
    await nextFrame();
    view.rerender(<List from={1000} count={100} />);
    expect(drawn()).toEqual(range(1000, 5));
    await nextFrame();
    expect(drawn()).toEqual(range(1000, 5 + overscan));
  });

  it('keeps the overscan when only a few items change', async () => {
    const view = render(<List from={0} count={100} />);
    await nextFrame();
    view.rerender(<List from={2} count={100} />);
    expect(drawn()).toEqual(range(2, 5 + overscan));
  });

  it('draws a short list whole at once', () => {
    render(<List from={0} count={overscan} />);
    expect(drawn()).toEqual(range(0, overscan));
  });
});
