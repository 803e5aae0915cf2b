import { act, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Toast } from '../work';
import { ToastCard, ToastStack } from './ToastStack';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const later = (ms: number) => act(() => {
  vi.advanceTimersByTime(ms);
});
const card = () => document.querySelector('.toast')!;
const toast = (fields: Partial<Toast> = {}): Toast => ({ id: 1, kind: 'info', title: 'Saved', ...fields });

type Step = [at: number, what: 'enter' | 'leave' | 'focus' | 'blur'];

const act_: Record<Step[1], () => void> = {
  enter: () => fireEvent.mouseEnter(card()),
  leave: () => fireEvent.mouseLeave(card()),
  focus: () => (card().querySelector('.icon-btn') as HTMLElement).focus(),
  blur: () => (document.activeElement as HTMLElement).blur(),
};

describe('the life of a toast', () => {
  const rows: [name: string, ttl: number | undefined, steps: Step[], gone: number][] = [
    ['without a ttl it stays 6 seconds', undefined, [], 6000],
    ['a ttl of 10 minutes keeps it 10 minutes', 600_000, [], 600_000],
    ['hovering holds the clock; what was left runs after the pointer leaves', undefined, [[1000, 'enter'], [11_000, 'leave']], 16_000],
    ['hovered late, it stays at least 0.8 seconds after the pointer leaves', undefined, [[5900, 'enter'], [65_900, 'leave']], 66_700],
    ['hovered longer than its life, it is kept', 2000, [[100, 'enter'], [300_000, 'leave']], 301_900],
    ['focus inside holds the clock too', undefined, [[2000, 'focus'], [4000, 'blur']], 8000],
    ['the pointer leaving while the focus stays inside keeps it held', undefined, [[1000, 'enter'], [2000, 'focus'], [3000, 'leave'], [9000, 'blur']], 14_000],
  ];

  it.each(rows)('%s', (_name, ttl, steps, gone) => {
    const onDismiss = vi.fn();
    render(<ToastCard t={toast({ ttl })} onDismiss={onDismiss} />);
    let now = 0;
    for (const [at, what] of steps) {
      later(at - now);
      now = at;
      act(act_[what]);
      expect(onDismiss).not.toHaveBeenCalled();
    }
    later(gone - 1 - now);
    expect(onDismiss).not.toHaveBeenCalled();
    later(1);
    expect(onDismiss).toHaveBeenCalledOnce();
  });

  it('keeps the life it was first drawn with when the record changes', () => {
    const onDismiss = vi.fn();
    const { rerender } = render(<ToastCard t={toast({ ttl: 1000 })} onDismiss={onDismiss} />);
    rerender(<ToastCard t={toast({ ttl: 60_000 })} onDismiss={onDismiss} />);
    later(1000);
    expect(onDismiss).toHaveBeenCalledOnce();
  });
});

describe('ToastCard', () => {
  const kinds: [kind: string, extraClass: string, markClass: string, mark: string][] = [
    ['needs-you', 'w-waiting', 'wmark w-waiting', 'Needs you'],
    ['finished', 'w-done', 'wmark w-done', 'Done'],
    ['accepted', 'w-done', 'wmark w-done', 'Accepted'],
    ['failed', 'w-failed', 'wmark w-failed', 'Failed'],
    ['ai', 'ai', 'wmark ai-mark', 'our model'],
    ['info', '', 'wmark w-stale', 'Note'],
    ['toString', '', 'wmark w-stale', 'Note'],
  ];

  it.each(kinds)('draws a "%s" toast with its class and mark', (kind, extraClass, markClass, mark) => {
    render(<ToastCard t={toast({ kind })} onDismiss={() => {}} />);
    expect(card().className).toBe(extraClass ? `toast ${extraClass}` : 'toast');
    const wmark = card().querySelector('.wmark')!;
    expect(wmark.className).toBe(markClass);
    expect(wmark.textContent).toBe(mark);
  });

  it('has a disabled main button without a ticket, and no tooltip', () => {
    render(<ToastCard t={toast({ body: 'All good.' })} onDismiss={() => {}} />);
    const main = card().querySelector('.toast-main') as HTMLButtonElement;
    expect(main.disabled).toBe(true);
    expect(main.hasAttribute('title')).toBe(false);
    expect(main.querySelector('.toast-title')!.textContent).toBe('Saved');
    expect(main.querySelector('.toast-body')!.textContent).toBe('All good.');
  });
});

describe('ToastStack', () => {
  function stack(toasts: Toast[]) {
    const dismissToast = vi.fn();
    const openTicket = vi.fn();
    render(<ToastStack toasts={toasts} dismissToast={dismissToast} openTicket={openTicket} />);
    return { dismissToast, openTicket };
  }

  it('is a polite region named "Notifications" with the toasts in order', () => {
    stack([toast({ id: 4, title: 'First' }), toast({ id: 5, title: 'Second' })]);
    const region = screen.getByRole('region', { name: 'Notifications' });
    expect(region.getAttribute('aria-live')).toBe('polite');
    expect([...region.querySelectorAll('.toast-title')].map((e) => e.textContent)).toEqual(['First', 'Second']);
  });

  it.each([
    ['no panel: its own corner', 0, ['', '']],
    ['a panel: left of it, as wide as the room there allows', 560, ['576px', '432px']],
    ['a panel that leaves no room for a toast (a phone sheet): its own corner', 900, ['', '']],
  ])('keeps clear of the side panels on screen, %s', (_name, panelsWidth, [right, maxWidth]) => {
    expect(window.innerWidth).toBe(1024);
    render(<ToastStack toasts={[toast()]} dismissToast={vi.fn()} openTicket={vi.fn()} panelsWidth={panelsWidth} />);
    const region = screen.getByRole('region', { name: 'Notifications' }) as HTMLElement;
    expect([region.style.right, region.style.maxWidth]).toEqual([right, maxWidth]);
  });

  it("opens a toast's ticket and removes the toast", () => {
    const { dismissToast, openTicket } = stack([toast({ id: 7, taskId: 42 })]);
    fireEvent.click(screen.getByTitle('Open the ticket'));
    expect(openTicket).toHaveBeenCalledWith(42);
    expect(dismissToast).toHaveBeenCalledWith(7);
  });

  it('runs the action, then removes the toast, also when the action fails', () => {
    const run = vi.fn(() => {
      throw new Error('undo failed');
    });
    const { dismissToast } = stack([toast({ id: 3, action: { label: 'Undo', run } })]);
    const button = screen.getByRole('button', { name: 'Undo' });
    expect(button.className).toBe('btn ghost small toast-action');
    const reported = vi.fn((event: ErrorEvent) => event.preventDefault());
    window.addEventListener('error', reported);
    fireEvent.click(button);
    window.removeEventListener('error', reported);
    expect(run).toHaveBeenCalledOnce();
    expect(reported.mock.calls[0][0].message).toBe('undo failed');
    expect(dismissToast).toHaveBeenCalledWith(3);
  });

  it('removes a toast with its dismiss button and when its life ends', () => {
    const { dismissToast } = stack([toast({ id: 8 }), toast({ id: 9, ttl: 60_000 })]);
    fireEvent.click(screen.getAllByTitle('Dismiss (Esc)')[1]);
    expect(dismissToast).toHaveBeenCalledWith(9);
    later(6000);
    expect(dismissToast).toHaveBeenLastCalledWith(8);
  });
});
