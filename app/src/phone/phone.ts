// The phone form of the page, fixed when the page loads, and the touch helpers of its boards.

export function isAndroidAgent(userAgent: string): boolean {
  return /\bAndroid\b/.test(userAgent);
}

export const isPhone: boolean = typeof navigator !== 'undefined' && isAndroidAgent(navigator.userAgent);

/** +1 for a swipe to the left (show the next column), -1 to the right, 0 for no clear swipe. */
export function swipeDirection(dx: number, dy: number, min = 50): number {
  if (!Number.isFinite(dx) || !Number.isFinite(dy)) return 0;
  if (Math.abs(dx) < min || Math.abs(dx) < 1.5 * Math.abs(dy)) return 0;
  return dx < 0 ? 1 : -1;
}

export function clampIndex(index: number, count: number): number {
  if (count <= 0 || !Number.isFinite(index)) return 0;
  return Math.min(Math.max(Math.trunc(index), 0), count - 1);
}

/** The column a phone board opens at: the selected ticket's, else the first busy in-progress one, else the first busy one. */
export function initialColumn(
  columns: readonly { id: number; category?: string }[],
  tickets: readonly { id: number; stage?: number }[],
  selectedId?: number | null,
): number {
  if (columns.length === 0) return 0;
  const selected = tickets.find((t) => t.id === selectedId);
  const selectedColumn = selected ? columns.findIndex((c) => c.id === selected.stage) : -1;
  if (selectedColumn >= 0) return selectedColumn;
  const busy = (c: { id: number }) => tickets.some((t) => t.stage === c.id);
  const inProgress = columns.findIndex((c) => c.category === 'in_progress' && busy(c));
  if (inProgress >= 0) return inProgress;
  return Math.max(0, columns.findIndex(busy));
}
