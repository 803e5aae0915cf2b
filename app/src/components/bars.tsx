// The bar of open tickets by category and the done-of-total bar.
import { categoryCounts, categoryLabels, openCategories, type Ticket } from '../tickets';

export function CategoryBar({ tickets }: { tickets: readonly Ticket[] }) {
  const counts = categoryCounts(tickets);
  const present = openCategories.filter((c) => counts[c] > 0);
  const title = present.map((c) => `${categoryLabels[c]}: ${counts[c]}`).join('\n') || 'Nothing open';
  return (
    <div class="catbar" title={title}>
      {present.map((c) => (
        <span key={c} class={`catbar-seg cat-${c}`} style={{ flexGrow: counts[c] }} />
      ))}
    </div>
  );
}

export interface Progress {
  done: number;
  total: number;
  pct: number;
}

/** Without a progress value the bar shows that it is still being counted. */
export function ProgressBar({ p }: { p?: Progress | null }) {
  if (!p) {
    return (
      <div class="progress loading" title="Counting…">
        <div />
      </div>
    );
  }
  return (
    <div class="progress" title={`${p.done} done of ${p.total} (${p.pct}%)`}>
      <div style={{ width: `${p.pct}%` }} />
    </div>
  );
}
