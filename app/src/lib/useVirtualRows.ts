// Draws only the items of a long list that are near its scroller's view; two spacers stand in for
// the others, so the scroll bar and the positions stay as if every item were drawn.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

export interface ItemWindow {
  /** The first item drawn. */
  start: number;
  /** One past the last item drawn. */
  end: number;
  /** The pitches of the items before start. */
  before: number;
  /** The pitches of the items from end on. */
  after: number;
}

/**
 * The items whose pitch (height and the gap after it) meets the view from `top` down `height`,
 * widened by `overscan` items each way.
 */
export function itemWindow(pitches: readonly number[], top: number, height: number, overscan: number): ItemWindow {
  const count = pitches.length;
  let first = 0;
  let y = 0;
  while (first < count && y + pitches[first] < top) y += pitches[first++];
  let last = first;
  while (last < count && y < top + height) y += pitches[last++];
  const start = Math.max(0, first - overscan);
  const end = Math.min(count, last + overscan);
  const sum = (from: number, to: number) => pitches.slice(from, to).reduce((a, b) => a + b, 0);
  return { start, end, before: sum(0, start), after: sum(end, count) };
}

interface View {
  top: number;
  height: number;
}

/** The nearest element that scrolls vertically, the element itself included. */
function scrollerOf(element: HTMLElement): HTMLElement {
  for (let e: HTMLElement | null = element; e; e = e.parentElement) {
    if (/auto|scroll/.test(getComputedStyle(e).overflowY)) return e;
  }
  return document.documentElement;
}

/** Scrolls the item to the middle of its own scroller; the scrollers around it move only as far
 * as it takes to show it, so the page around a list stays where the person left it. */
function bringToMiddle(item: Element, scroller: HTMLElement) {
  const box = scroller.getBoundingClientRect();
  const at = item.getBoundingClientRect();
  scroller.scrollTop += at.top + at.height / 2 - (box.top + scroller.clientTop + scroller.clientHeight / 2);
  item.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

/** The scroller's view, in the container's own coordinates. */
function viewOf(container: HTMLElement, scroller: HTMLElement): View {
  const top =
    container === scroller
      ? scroller.scrollTop
      : scroller.getBoundingClientRect().top + scroller.clientTop - container.getBoundingClientRect().top;
  // Before it is laid out the view is taken as the window's height.
  return { top, height: scroller.clientHeight || window.innerHeight };
}

type Key = number | string;

const sameWindow = (a: ItemWindow, b: ItemWindow) =>
  a.start === b.start && a.end === b.end && a.before === b.before && a.after === b.after;

export interface VirtualRows<E extends HTMLElement> {
  /** On the element whose children are the drawn items, right after the top spacer when there is one. */
  ref: { current: E | null };
  start: number;
  end: number;
  /** The heights of the spacers before and after the drawn items; 0 draws no spacer. */
  before: number;
  after: number;
}

/** How many of the window's items were not drawn before. */
function newlyDrawn(keys: readonly Key[], window: ItemWindow, drawn: ReadonlySet<Key>): number {
  let count = 0;
  for (let i = window.start; i < window.end; ++i) if (!drawn.has(keys[i])) ++count;
  return count;
}

/**
 * The window of `keys` to draw. Each drawn item's height is measured and kept by its key; the
 * others count as the first ones measured did on average (`estimate` until then). When `reveal`
 * comes to name an item, the view is scrolled to the item's middle. When more items are new than
 * the overscan (a first draw, a new filter, a jump), the view is drawn alone and the overscan in
 * the next frame, so that what is seen is painted first.
 */
export function useVirtualRows<E extends HTMLElement>({
  keys,
  estimate,
  overscan = 6,
  reveal,
}: {
  keys: readonly Key[];
  estimate: number;
  overscan?: number;
  reveal?: Key;
}): VirtualRows<E> {
  const ref = useRef<E>(null);
  const scroller = useRef<HTMLElement | null>(null);
  const heights = useRef(new Map<Key, number>());
  const measured = useRef<{ estimate: number; gap: number } | null>(null);
  const atEnd = useRef(false);
  const [view, setView] = useState<View>(() => ({ top: 0, height: window.innerHeight }));

  const pitchesOf = () => {
    const { estimate: unmeasured, gap } = measured.current ?? { estimate, gap: 0 };
    return keys.map((k) => (heights.current.get(k) ?? unmeasured) + gap);
  };
  const drawnKeys = useRef<ReadonlySet<Key>>(new Set());
  // 'view' while the overscan waits for the next frame, 'overscan' once that frame has come.
  const waiting = useRef<'view' | 'overscan' | null>(null);
  const [, widen] = useState(0);
  const pitches = pitchesOf();
  const wide = itemWindow(pitches, view.top, view.height, overscan);
  const narrowed =
    waiting.current === 'view' || (waiting.current === null && newlyDrawn(keys, wide, drawnKeys.current) > overscan);
  const drawn = narrowed ? itemWindow(pitches, view.top, view.height, 0) : wide;
  const gap = measured.current?.gap ?? 0;
  const before = Math.max(0, drawn.before - gap);
  const after = Math.max(0, drawn.after - gap);
  // The view is followed by the window it draws with its overscan, whether or not that waits.
  const latest = useRef({ drawn: wide, pitchesOf });
  latest.current = { drawn: wide, pitchesOf };

  const parts = () => {
    const container = ref.current;
    if (!container) return null;
    scroller.current ??= scrollerOf(container);
    return { container, scroller: scroller.current };
  };

  // Takes the view again when it would draw other items, or other spacers, than those drawn.
  const follow = () => {
    const found = parts();
    if (!found) return;
    const { scrollTop, clientHeight, scrollHeight } = found.scroller;
    atEnd.current = scrollTop + clientHeight >= scrollHeight - 1;
    const next = viewOf(found.container, found.scroller);
    const { pitchesOf: pitches, drawn: now } = latest.current;
    if (!sameWindow(itemWindow(pitches(), next.top, next.height, overscan), now)) setView(next);
  };

  useEffect(() => {
    const target = parts()?.scroller;
    if (!target) return;
    target.addEventListener('scroll', follow, { passive: true });
    window.addEventListener('resize', follow);
    return () => {
      target.removeEventListener('scroll', follow);
      window.removeEventListener('resize', follow);
    };
  }, []);

  // The revealed item is scrolled near by the heights known, and to its middle once it is drawn.
  const revealing = useRef<Key | null>(null);
  const scrollNear = (index: number) => {
    const found = parts();
    if (!found) return;
    const pitches = pitchesOf();
    const offset = pitches.slice(0, index).reduce((a, b) => a + b, 0);
    const { top, height } = viewOf(found.container, found.scroller);
    found.scroller.scrollTop += offset - top - (height - pitches[index]) / 2;
  };
  useLayoutEffect(() => {
    const index = reveal === undefined ? -1 : keys.indexOf(reveal);
    if (index < 0) return;
    revealing.current = keys[index];
    scrollNear(index);
    follow();
  }, [reveal]);

  // After every draw: the drawn items' heights, then the view again with them.
  useLayoutEffect(() => {
    const found = parts();
    if (!found) return;
    const items = [...found.container.children].slice(before > 0 ? 1 : 0, (before > 0 ? 1 : 0) + drawn.end - drawn.start);
    const boxes = items.map((item) => item.getBoundingClientRect().height);
    boxes.forEach((height, i) => heights.current.set(keys[drawn.start + i], height));
    if (!measured.current && boxes.length > 0) {
      const rowGap = parseFloat(getComputedStyle(found.container).rowGap) || 0;
      measured.current = { estimate: boxes.reduce((a, b) => a + b, 0) / boxes.length, gap: rowGap };
    }
    if (atEnd.current && drawn.end === keys.length) found.scroller.scrollTop = found.scroller.scrollHeight;
    if (revealing.current !== null) {
      // Heights measured since the last scroll near may have left the item undrawn.
      const index = keys.indexOf(revealing.current);
      if (index >= drawn.start && index < drawn.end) {
        bringToMiddle(items[index - drawn.start], found.scroller);
        revealing.current = null;
      } else if (index >= 0) scrollNear(index);
      else revealing.current = null;
    }
    drawnKeys.current = new Set(keys.slice(drawn.start, drawn.end));
    waiting.current = narrowed ? 'view' : null;
    follow();
  });

  useEffect(() => {
    if (!narrowed) return;
    const frame = requestAnimationFrame(() => {
      waiting.current = 'overscan';
      widen((n) => n + 1);
    });
    return () => cancelAnimationFrame(frame);
  }, [narrowed]);

  return { ref, start: drawn.start, end: drawn.end, before, after };
}
