// How TKH's connection reads in its badge.
import type { HookStatus } from './client';

export type BadgeTone = 'good' | 'warn' | 'bad' | 'muted';

const badges: Readonly<Record<string, { label: string; tone: BadgeTone }>> = {
  connected: { label: 'TKH connected', tone: 'good' },
  'waiting-consent': { label: 'Allow Brindlewick in TKH', tone: 'warn' },
  'not-allowed': { label: 'TKH: not allowed', tone: 'bad' },
  starting: { label: 'Starting TKH…', tone: 'muted' },
  connecting: { label: 'Connecting to TKH…', tone: 'muted' },
  disconnected: { label: 'TKH closed', tone: 'muted' },
};

export function tkhBadge(status: Pick<HookStatus, 'status' | 'tkh_path'>): { label: string; tone: BadgeTone } {
  if (status.status === 'not-found') return { label: status.tkh_path ? 'TKH not running' : 'TKH not found', tone: 'muted' };
  return Object.hasOwn(badges, status.status) ? badges[status.status] : { label: status.status, tone: 'muted' };
}
