import { act, fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { Modal } from '../frame';
import { deferred } from '../test/async';
import type { Label } from '../tickets';
import { LabelPicker, type LabelPickerProps } from './LabelPicker';

const ux: Label = { id: 1, name: 'ux' };
const api: Label = { id: 2, name: 'api' };
const web: Label = { id: 3, name: 'web' };

function show(props: Partial<LabelPickerProps> = {}) {
  const handlers = { onAdd: vi.fn(), onRemove: vi.fn(), onCreate: vi.fn(async (name: string) => ({ id: 9, name })) };
  render(<LabelPicker offered={[ux, api, web]} chips={[]} canCreate {...handlers} {...props} />);
  return handlers;
}

const field = () => screen.getByRole('textbox') as HTMLInputElement;
const press = (key: string, extra = {}) => fireEvent.keyDown(field(), { key, ...extra });
const highlighted = () => document.querySelector('[aria-selected="true"]')?.textContent;

describe('LabelPicker', () => {
  it('opens with the arrows and wraps round at both ends', () => {
    show();
    press('ArrowDown');
    expect(highlighted()).toBe('ux');
    press('ArrowUp');
    expect(highlighted()).toBe('web');
    press('ArrowDown');
    expect(highlighted()).toBe('ux');
  });

  it('adds the highlighted label with Enter and empties the text', () => {
    const { onAdd } = show();
    fireEvent.input(field(), { target: { value: 'AP' } });
    press('Enter');
    expect(onAdd).toHaveBeenCalledWith(2);
    expect(field().value).toBe('');
  });

  it('creates a new label, then adds it', async () => {
    const { onAdd, onCreate } = show();
    fireEvent.input(field(), { target: { value: ' design ' } });
    press('Enter');
    await act(async () => {});
    expect(onCreate).toHaveBeenCalledWith('design');
    expect(onAdd).toHaveBeenCalledWith(9);
    expect(document.activeElement).toBe(field());
  });

  it('shows the creation under way and its failure', async () => {
    const answer = deferred<Label>();
    const { onAdd } = show({ onCreate: () => answer.promise });
    fireEvent.input(field(), { target: { value: 'design' } });
    press('Enter');
    expect(screen.getByText('Creating “design”…')).toBeTruthy();
    await act(async () => answer.reject({ kind: 'http', status: 403, message: 'HTTP 403' }));
    expect(onAdd).not.toHaveBeenCalled();
    expect(screen.getByText(/^The label was not created\. Your sign-in isn't allowed/)).toBeTruthy();
  });

  it('removes the last chip with Backspace in an empty field, and a chip by its button', () => {
    const { onRemove } = show({ chips: [ux, api] });
    expect(field().placeholder).toBe('+ Label');
    press('Backspace');
    expect(onRemove).toHaveBeenLastCalledWith(2);
    fireEvent.click(screen.getByRole('button', { name: 'Remove ux' }));
    expect(onRemove).toHaveBeenLastCalledWith(1);
  });

  it('takes Escape to close the list, then to empty the text, then lets it pass to the dialog', () => {
    const dialog = vi.fn();
    render(
      <Modal title="Around" onClose={dialog}>
        <LabelPicker offered={[ux]} chips={[]} canCreate onAdd={vi.fn()} onRemove={vi.fn()} onCreate={vi.fn()} />
      </Modal>,
    );
    fireEvent.input(field(), { target: { value: 'u' } });
    press('Escape');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(field().value).toBe('u');
    press('Escape');
    expect(field().value).toBe('');
    expect(dialog).not.toHaveBeenCalled();
    press('Escape');
    expect(dialog).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ canCreate: true }, 'Find or create a label'],
    [{ canCreate: false }, 'Find a label'],
    [{ disabled: true, disabledText: 'Choose a program first' }, 'Choose a program first'],
  ])('with %j reads %j', (props, placeholder) => {
    show(props);
    expect(field().placeholder).toBe(placeholder);
  });

  it('shows no list and no remove buttons while disabled', () => {
    show({ disabled: true, chips: [ux] });
    fireEvent.click(document.querySelector('.label-picker-box')!);
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Remove ux' })).toBeNull();
  });
});
