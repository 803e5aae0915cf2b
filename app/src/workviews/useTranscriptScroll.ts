// How a conversation view scrolls: it follows the end while the reader is near the bottom, and
// draws only the latest turns until the reader scrolls up towards earlier ones, so a long
// conversation opens and grows without drawing every turn.
import { useCallback, useLayoutEffect, useRef, useState } from 'preact/hooks';

/** Within this distance of the bottom the view follows the end. */
export const followSlackPx = 24;
/** Turns drawn at first, and added each time the reader nears the earliest drawn one. */
export const turnsPerPage = 40;

export interface TranscriptScroll {
  /** The index of the first turn drawn. */
  first: number;
  /** The content grew while the reader was scrolled away from the end. */
  newOutput: boolean;
  onScroll: () => void;
  /** Scrolls to the end and follows it again. */
  toEnd: () => void;
}

export function useTranscriptScroll(
  body: { current: HTMLElement | null },
  turnCount: number,
  size: number,
): TranscriptScroll {
  const following = useRef(true);
  // Counted back from the latest turn while the view follows the end; once the reader scrolls
  // away it holds still, so what they read stays in place and later turns are drawn below.
  const anchor = useRef<number | null>(null);
  if (turnCount > 0 && (anchor.current === null || following.current)) anchor.current = turnCount;
  const [pages, setPages] = useState(1);
  const first = Math.max(0, (anchor.current ?? 0) - pages * turnsPerPage);
  const [newOutput, setNewOutput] = useState(false);
  const heightBefore = useRef<number | null>(null);
  const lastSize = useRef<number | null>(null);
  const earlier = useRef(false);
  earlier.current = first > 0;

  const toEnd = useCallback(() => {
    const element = body.current;
    if (element) element.scrollTop = element.scrollHeight;
    following.current = true;
    setNewOutput(false);
  }, [body]);

  const onScroll = useCallback(() => {
    const element = body.current;
    if (!element) return;
    const atEnd = element.scrollHeight - element.scrollTop - element.clientHeight <= followSlackPx;
    following.current = atEnd;
    if (atEnd) setNewOutput(false);
    if (element.scrollTop < element.clientHeight && earlier.current) {
      heightBefore.current = element.scrollHeight;
      setPages((n) => n + 1);
    }
  }, [body]);

  // Earlier turns drawn above keep what the reader looks at in place.
  useLayoutEffect(() => {
    const element = body.current;
    if (!element || heightBefore.current === null) return;
    element.scrollTop += element.scrollHeight - heightBefore.current;
    heightBefore.current = null;
  }, [pages, body]);

  useLayoutEffect(() => {
    const grew = lastSize.current !== null && size !== lastSize.current;
    lastSize.current = size;
    if (following.current) {
      const element = body.current;
      if (element) element.scrollTop = element.scrollHeight;
    } else if (grew) {
      setNewOutput(true);
    }
  }, [size, body]);

  return { first, newOutput, onScroll, toEnd };
}
