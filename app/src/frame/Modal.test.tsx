import { act, fireEvent, render, screen } from '@testing-library/preact';
import type { ComponentChildren } from 'preact';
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

describe('Modal, the focus', () => {
  const opener = () => screen.getByRole('button', { name: 'Open' });

  function Page({ shown, children }: { shown: boolean; children?: ComponentChildren }) {
    return (
      <>
        <button type="button">Open</button>
        {shown && (
          <Modal title="Setup" onClose={() => {}}>
            {children}
          </Modal>
        )}
      </>
    );
  }

  /** Opens the dialog from the page's button. */
  function openFrom(children: ComponentChildren) {
    const { rerender } = render(<Page shown={false}>{children}</Page>);
    opener().focus();
    rerender(<Page shown>{children}</Page>);
  }

  // As the web view sends them: Shift+Tab's key is "Unidentified", its code Tab.
  const tab = (shiftKey = false) =>
    fireEvent.keyDown(document.activeElement ?? document.body, { key: shiftKey ? 'Unidentified' : 'Tab', code: 'Tab', shiftKey });
  const focused = () => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent;

  it.each<[string, ComponentChildren, string]>([
    ['its first field', [<button type="button">Browse</button>, <input aria-label="Folder" />], 'Folder'],
    ['its first button when it has no field', [<p>Nothing to fill in</p>, <button type="button">Cancel</button>], 'Cancel'],
    ['itself when it has no control', <p>Nothing to press</p>, 'Setup'],
  ])('takes the focus on opening: %s', (_name, children, expected) => {
    openFrom(children);
    expect(focused()).toBe(expected);
  });

  it('keeps Tab and Shift+Tab inside, also from outside it', () => {
    openFrom([<input aria-label="Folder" />, <button type="button" disabled>Start</button>, <button type="button">Cancel</button>]);
    tab(true);
    expect(focused()).toBe('Cancel');
    tab();
    expect(focused()).toBe('Folder');
    opener().focus();
    tab();
    expect(focused()).toBe('Folder');
  });

  it('leaves a Tab between its own controls to the web view', () => {
    openFrom([<input aria-label="Folder" />, <button type="button">Cancel</button>]);
    expect(tab()).toBe(true);
    expect(focused()).toBe('Folder');
  });

  const radios = (checked: string | null) =>
    ['Low', 'Medium', 'High'].map((level) => (
      <input type="radio" name="level" aria-label={level} checked={level === checked} />
    ));

  it.each<[string, string | null, string]>([
    ['the checked one', 'Medium', 'Medium'],
    ['the first when none is checked', null, 'Low'],
  ])('counts a group of radios as one stop, reached by Shift+Tab at its end: %s', (_name, checked, expected) => {
    openFrom([<button type="button">Cancel</button>, ...radios(checked)]);
    opener().focus();
    tab(true);
    expect(focused()).toBe(expected);
    tab();
    expect(focused()).toBe('Cancel');
    tab(true);
    expect(focused()).toBe(expected);
  });

  it('takes Tab from before a group of radios to its checked one, and the next Shift+Tab out of it', () => {
    openFrom([...radios('Medium'), <button type="button">Cancel</button>]);
    opener().focus();
    tab();
    expect(focused()).toBe('Medium');
    tab(true);
    expect(focused()).toBe('Cancel');
  });

  it('with two dialogs open, only the top one keeps Tab inside, and the lower one again once the top one goes', () => {
    const button = (name: string) => screen.getByRole('button', { name });
    const draw = (both: boolean) => (
      <>
        <Modal title="One" onClose={() => {}}>
          <button type="button">Back</button>
          <button type="button">Next</button>
        </Modal>
        {both && (
          <Modal title="Two" onClose={() => {}}>
            <button type="button">Keep</button>
            <button type="button">Discard</button>
          </Modal>
        )}
      </>
    );
    const { rerender } = render(draw(true));
    button('Keep').focus();
    expect(tab()).toBe(true);
    expect(focused()).toBe('Keep');
    button('Discard').focus();
    tab();
    expect(focused()).toBe('Keep');
    tab(true);
    expect(focused()).toBe('Discard');
    button('Next').focus();
    tab();
    expect(focused()).toBe('Keep');

    rerender(draw(false));
    button('Next').focus();
    tab();
    expect(focused()).toBe('Back');
  });

  it('on closing, gives the focus back to what opened it, but not a focus it let go of', () => {
    const cancel = <button type="button">Cancel</button>;
    const { rerender } = render(<Page shown={false}>{cancel}</Page>);
    const show = (shown: boolean) => rerender(<Page shown={shown}>{cancel}</Page>);
    opener().focus();
    show(true);
    screen.getByRole('button', { name: 'Cancel' }).focus();
    show(false);
    expect(document.activeElement).toBe(opener());

    show(true);
    screen.getByRole('button', { name: 'Cancel' }).blur();
    show(false);
    expect(document.activeElement).toBe(document.body);
  });
});
