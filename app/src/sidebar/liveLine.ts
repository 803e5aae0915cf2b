// The sidebar's last line: whether the data follows the service live.
import type { LiveState } from '../store';

interface LiveText {
  text: string;
  title: string;
}

const connecting: LiveText = { text: 'Connecting…', title: 'Connecting…' };

const liveTexts: Record<string, LiveText> = {
  feed: { text: 'Live', title: 'Live: following Brindlewick’s change feed. Click to reload everything.' },
  polling: {
    text: 'Refreshing on a timer',
    title: 'This server has no change feed; refreshing on a timer. Click to reload.',
  },
};

export interface LiveLine extends LiveText {
  dotClass: string;
}

/** While a full load runs the text says so; the title always follows the live state. */
export function liveLine(live: LiveState, loading: boolean): LiveLine {
  const { text, title } = liveTexts[live] ?? connecting;
  return { dotClass: `live-dot ${live}`, text: loading ? 'Refreshing…' : text, title };
}
