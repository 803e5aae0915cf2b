import { render } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { workValue } from '../test/work';
import type { HookStatus } from '../tkh';
import { WorkCtx } from './context';
import { TkhStatusBadge } from './TkhStatusBadge';

const status = (fields: Partial<HookStatus>): HookStatus => ({
  status: 'connected',
  tkh_path: null,
  hook_file: '/d/hook.json',
  protocol: 1,
  features: [],
  client: null,
  error: null,
  ...fields,
});

function shown(tkh: HookStatus | null) {
  render(
    <WorkCtx.Provider value={workValue({ tkh })}>
      <TkhStatusBadge />
    </WorkCtx.Provider>,
  );
  return document.querySelector('.tkh-badge') as HTMLElement | null;
}

describe('TkhStatusBadge', () => {
  it('shows nothing before the first status', () => {
    expect(shown(null)).toBeNull();
  });

  it.each([
    [status({}), 'TKH connected', 'tkh-badge tone-good', '/d/hook.json'],
    [status({ status: 'not-allowed', error: 'refused' }), 'TKH: not allowed', 'tkh-badge tone-bad', 'refused'],
    [status({ status: 'not-found', tkh_path: '/opt/tkh' }), 'TKH not running', 'tkh-badge tone-muted', '/d/hook.json'],
  ])('%j', (tkh, label, classes, tooltip) => {
    const badge = shown(tkh)!;
    expect(badge.textContent).toBe(label);
    expect(badge.className).toBe(classes);
    expect(badge.title).toBe(tooltip);
    expect(badge.querySelector('.tkh-dot')).not.toBeNull();
  });
});
