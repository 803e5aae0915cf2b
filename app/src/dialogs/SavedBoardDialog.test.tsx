import { fireEvent, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { JsonObject } from '../lib';
import type { View } from '../nav';
import { flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { program, project, renderInWorkspace, storeValue } from '../test/storeAndNav';
import { SavedBoardDialog } from './SavedBoardDialog';

let shell: FakeShell;
let reply: () => unknown;

const programs = [
  program(1, 'CX', 'Customer Experience', [project(11, 'Onboarding'), project(12, 'Billing')]),
  program(2, 'OPS', 'Operations', [project(21, 'Care'), project(22, 'Old', { archived: true })]),
];
const boards: JsonObject[] = [
  { id: 4, name: 'Mine', scope: { programs: [2], projects: [11] } },
  { id: 5, name: 'Open bugs', scope: { programs: [], projects: [] } },
];

beforeEach(() => {
  shell = installFakeShell();
  reply = () => ({ id: 6 });
  shell.answer('api_write', () => reply());
  shell.answer('api_delete', () => reply());
});

const calls = () => shell.calls.filter((c) => c.cmd !== 'api_get').map((c) => c.args);
const nameField = () => screen.getByPlaceholderText('CPP, everything open') as HTMLInputElement;
const type = (value: string) => fireEvent.input(nameField(), { target: { value } });
const tick = (name: string) => fireEvent.click(screen.getByRole('checkbox', { name }));
const save = async () => {
  fireEvent.keyDown(nameField(), { key: 'Enter', ctrlKey: true });
  await flush();
};
const fieldErrors = () => [...document.querySelectorAll('.field-error')].map((e) => e.textContent);

function show(board: JsonObject | null, view: View = { kind: 'home' }) {
  const onClose = vi.fn();
  const store = storeValue({ programs, boards });
  return { onClose, store, ...renderInWorkspace(<SavedBoardDialog board={board} onClose={onClose} />, { store, view }) };
}

describe('SavedBoardDialog', () => {
  it('makes a board of whole programs and single projects, and goes to it', async () => {
    const { nav, store, onClose } = show(null);
    expect(screen.getByText('Nothing ticked: the board shows every program and project.')).toBeTruthy();
    type(' Ops and onboarding ');
    tick('Operations, the whole program');
    tick('Onboarding');
    tick('Care');
    expect(screen.getByText('1 program and 1 project ticked.')).toBeTruthy();
    expect((screen.getByRole('checkbox', { name: 'Care' }) as HTMLInputElement).disabled).toBe(true);
    expect(screen.queryByRole('checkbox', { name: 'Old' })).toBeNull();
    await save();
    expect(calls()).toEqual([
      {
        method: 'POST',
        path: '/api/saved-boards/',
        body: { name: 'Ops and onboarding', scope: { programs: [2], projects: [11] } },
      },
    ]);
    expect(store.reloadBoards).toHaveBeenCalled();
    expect(onClose).toHaveBeenCalled();
    expect(nav.go).toHaveBeenCalledWith({ kind: 'board', boardId: 6 });
  });

  it('opens an edit with its scope ticked', () => {
    show(boards[0]);
    expect(screen.getByText('Edit Mine')).toBeTruthy();
    const ticked = screen.getAllByRole('checkbox').filter((box) => (box as HTMLInputElement).checked);
    expect(ticked.map((box) => box.getAttribute('aria-label') ?? box.parentElement!.textContent)).toEqual([
      'Onboarding',
      'Operations, the whole program',
      'Care',
    ]);
  });

  it.each([
    ['a blank name', '  ', 'A board needs a name.'],
    ['a name in use', 'Open bugs ', 'You already have a board named Open bugs.'],
  ])('refuses %s before sending', async (_case, name, error) => {
    show(null);
    type(name);
    await save();
    expect(fieldErrors()).toEqual([error]);
    expect(calls()).toEqual([]);
  });

  it('accepts a name that differs from another board only in case', async () => {
    show(null);
    type('OPEN BUGS');
    await save();
    expect(calls()).toHaveLength(1);
  });

  it('shows the service refusal at its fields, and typing clears the name one', async () => {
    reply = () => {
      throw { kind: 'http', status: 400, message: 'HTTP 400', detail: { name: ['Too', 'rude.'], scope: 'Unknown project.' } };
    };
    const { onClose } = show(null);
    type('Mine 2');
    await save();
    expect(fieldErrors()).toEqual(['Too rude.', 'Unknown project.']);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    type('Mine 3');
    expect(fieldErrors()).toEqual(['Unknown project.']);
  });

  it.each([
    ['a 400 naming no field', { kind: 'http', status: 400, message: 'HTTP 400', detail: { columns: 'Bad.' } }, "The board was not changed. Brindlewick didn't accept that: columns: Bad."],
    ['a 400 with a general text', { kind: 'http', status: 400, message: 'HTTP 400', detail: { detail: 'Too many boards.' } }, 'Too many boards.'],
    ['another failure', { kind: 'http', status: 500, message: 'HTTP 500' }, 'The board was not changed. Brindlewick had a problem (500). Try again in a moment.'],
  ])('shows %s as the general line', async (_case, failure, line) => {
    reply = () => {
      throw failure;
    };
    show(boards[0]);
    await save();
    expect(screen.getByRole('alert').textContent).toBe(line);
  });

  it('deletes the board after asking, and goes home from its view', async () => {
    const { nav, onClose } = show(boards[0], { kind: 'board', boardId: 4 });
    fireEvent.click(screen.getByRole('button', { name: 'Delete board…' }));
    expect(screen.getByText('Delete “Mine”? Its tickets stay where they are.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await flush();
    expect(calls()).toEqual([{ path: '/api/saved-boards/4/' }]);
    expect(onClose).toHaveBeenCalled();
    expect(nav.go).toHaveBeenCalledWith({ kind: 'home' });
  });

  it('keeps the dialog when the deletion fails, with the question closed', async () => {
    reply = () => {
      throw { kind: 'http', status: 404, message: 'HTTP 404' };
    };
    show(boards[0]);
    fireEvent.click(screen.getByRole('button', { name: 'Delete board…' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe(
      'The board was not deleted. Not found. It may have been deleted, or it is not in your organisation.',
    );
    expect(screen.getByRole('button', { name: 'Delete board…' })).toBeTruthy();
  });

  it('sends one deletion for a double click on Delete', async () => {
    show(boards[0]);
    fireEvent.click(screen.getByRole('button', { name: 'Delete board…' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await flush();
    expect(calls()).toEqual([{ path: '/api/saved-boards/4/' }]);
  });

  it('saves nothing with Ctrl+Enter while it asks about deleting', async () => {
    const { onClose } = show(boards[0]);
    fireEvent.click(screen.getByRole('button', { name: 'Delete board…' }));
    await save();
    expect(calls()).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
  });
});
