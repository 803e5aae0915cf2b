import { act, fireEvent, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { renderInWorkspace, storeValue } from '../test/storeAndNav';
import { ColumnsDialog } from './ColumnsDialog';
import type { BoardCards, CustomColumn } from './columns';

let shell: FakeShell;
const cards: BoardCards = {
  stages: [
    { id: 1, name: 'Ready', category: 'todo', position: 1, workflow: 10, project: 31 },
    { id: 2, name: 'Doing', category: 'in_progress', position: 2, workflow: 10, project: 31 },
  ],
  columns: [],
  layout: 'custom',
};
const col = (i: number): CustomColumn => ({ id: `c${i}`, name: `C${i}`, stages: [], categories: [] });

beforeEach(() => {
  shell = installFakeShell();
});

function openDialog(columns: CustomColumn[]) {
  const onSaved = vi.fn();
  const onClose = vi.fn();
  const store = storeValue();
  const board = { id: 4, name: 'Team', layout: 'custom', columns };
  renderInWorkspace(<ColumnsDialog board={board} cards={cards} onClose={onClose} onSaved={onSaved} />, { store });
  return { onSaved, onClose, store };
}

// Found by text: role queries walk the accessibility tree of every column and are slow here.
const button = (text: string) => screen.getByText(text).closest('button')!;
const save = () => button('Save');

describe('columns dialog', () => {
  it('keeps a saved layout of 31 columns from being saved, and adds no 31st', () => {
    openDialog(Array.from({ length: 31 }, (_, i) => col(i + 1)));
    expect(screen.getByText('At most 30 columns.')).toBeTruthy();
    expect(save().disabled).toBe(true);
    expect(button('Add column').disabled).toBe(true);
  });

  it('lists stages no column takes as unmapped, and places one in a column', () => {
    openDialog([col(1)]);
    expect(screen.getAllByRole('combobox', { name: /^Move .* to column$/ })).toHaveLength(2);
    fireEvent.change(screen.getByRole('combobox', { name: 'Move Ready to column' }), { target: { value: 'c1' } });
    expect((screen.getByRole('button', { name: 'Delete' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('sends the trimmed columns and closes once saved', async () => {
    shell.answer('api_write', () => ({}));
    const { onSaved, onClose, store } = openDialog([{ ...col(1), name: ' Ready ' }]);
    await act(async () => {
      fireEvent.click(save());
    });
    const write = shell.calls.find((c) => c.cmd === 'api_write')!.args;
    expect(write.body).toEqual({ layout: 'custom', columns: [{ ...col(1), name: 'Ready' }] });
    expect(store.reloadBoards).toHaveBeenCalled();
    expect(onSaved).toHaveBeenCalled();
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    [{ kind: 'http', status: 400, message: 'HTTP 400', detail: { columns: ['Unknown stage 9.'] } }, 'Unknown stage 9.'],
    [{ kind: 'network', status: 0, message: 'Offline' }, 'The columns were not saved. '],
  ])('keeps the dialog open with the reason of a refusal', async (failure, text) => {
    shell.answer('api_write', () => {
      throw failure;
    });
    const { onClose } = openDialog([col(1)]);
    await act(async () => {
      fireEvent.click(save());
    });
    expect(screen.getByText(text, { exact: false })).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
  });
});
