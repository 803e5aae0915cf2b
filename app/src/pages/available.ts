// The tickets the dashboard offers as up for grabs, which the home page and My work both show.
import type { Ticket } from '../tickets';

/** The tickets the dashboard lists as up for grabs (the first `limit`), as far as the store holds them open. */
export function upForGrabs(dashboard: Record<string, unknown> | null, open: readonly Ticket[], limit?: number): Ticket[] {
  const available = Array.isArray(dashboard?.available) ? (dashboard.available as { id: number }[]) : [];
  return available.slice(0, limit).flatMap((a) => open.filter((t) => t.id === a.id));
}

export function hasAvailable(dashboard: Record<string, unknown> | null): boolean {
  return Array.isArray(dashboard?.available) && dashboard.available.length > 0;
}
