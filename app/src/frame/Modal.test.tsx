import { act, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { guardHint, Modal } from './Modal';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const later = (ms: number) => act(() => {
  vi.advanceTimersByTime(ms);
});
const scrim = () => document.querySelector('.modal-scrim')!;
const hint = () => screen.queryByRole('status')?.textContent ?? null;

function open(props: { guarded?: boolean; hint?: string } = {}) {
  const onClose = vi.fn();
  render(
    <Modal title="New ticket" onClose={onClose} {...props}>
      <input aria-label="Title" />
    </Modal>,
  );
  return onClose;
}

describe('Modal', () => {
  it('is a dialog named by its title, with the given classes', () => {
    render(
      <Modal title="Find" onClose={() => {}} wide className="find">
        <p>body</p>
      </Modal>,
    );
    const dialog = screen.getByRole('dialog', { name: 'Find' });
    expect(dialog.className).toBe('modal wide find');
    expect(dialog.parentElement!.className).toBe('modal-scrim');
  });

  it('closes on Escape, also while typing in its field, and nothing else sees that Escape', () => {
    const bubbling = vi.fn();
    const onElement = vi.fn();
    window.addEventListener('keydown', bubbling);
    const onClose = open();
    const field = screen.getByRole('textbox', { name: 'Title' });
    field.addEventListener('keydown', onElement);
    field.focus();
    fireEvent.keyDown(field, { key: 'Escape' });
    window.removeEventListener('keydown', bubbling);
    expect(onClose).toHaveBeenCalledOnce();
    expect(bubbling).not.toHaveBeenCalled();
    expect(onElement).not.toHaveBeenCalled();
  });

  it('lets other keys through', () => {
    const bubbling = vi.fn();
    window.addEventListener('keydown', bubbling);
    const onClose = open();
    fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Enter' });
    window.removeEventListener('keydown', bubbling);
    expect(onClose).not.toHaveBeenCalled();
    expect(bubbling).toHaveBeenCalledOnce();
  });

  it('closes on a press on the scrim, not on a press inside, nor on a selection released over the scrim', () => {
    const onClose = open();
    fireEvent.mouseDown(screen.getByRole('textbox'));
    fireEvent.mouseUp(scrim());
    fireEvent.click(scrim());
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(scrim());
    expect(onClose).toHaveBeenCalledOnce();
  });

  it.each([
    ['Escape', undefined, guardHint, () => fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Escape' })],
    ['a press on the scrim', 'Your comment is kept.', 'Your comment is kept.', () => fireEvent.mouseDown(scrim())],
  ])('a guarded dialog answers %s with its hint for 4 seconds', (_name, own, shown, warn) => {
    const onClose = open({ guarded: true, hint: own });
    expect(hint()).toBeNull();
    warn();
    expect(onClose).not.toHaveBeenCalled();
    expect(hint()).toBe(shown);
    later(3999);
    expect(hint()).toBe(shown);
    later(1);
    expect(hint()).toBeNull();
  });

  it('restarts the 4 seconds at a new warning', () => {
    open({ guarded: true });
    fireEvent.mouseDown(scrim());
    later(3000);
    fireEvent.mouseDown(scrim());
    later(3999);
    expect(hint()).toBe(guardHint);
    later(1);
    expect(hint()).toBeNull();
  });

  it('takes the same Escape in both of two open dialogs', () => {
    const first = vi.fn();
    const second = vi.fn();
    render(
      <>
        <Modal title="One" onClose={first} />
        <Modal title="Two" onClose={second} />
      </>,
    );
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(first).toHaveBeenCalledOnce();
    expect(second).toHaveBeenCalledOnce();
  });

  it('stops listening when it goes', () => {
    const bubbling = vi.fn();
    const onClose = vi.fn();
    const { unmount } = render(<Modal title="One" onClose={onClose} />);
    unmount();
    window.addEventListener('keydown', bubbling);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    window.removeEventListener('keydown', bubbling);
    expect(onClose).not.toHaveBeenCalled();
    expect(bubbling).toHaveBeenCalledOnce();
  });
});
