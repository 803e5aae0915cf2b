import { fireEvent, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { View } from '../nav';
import { flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { program, project, renderInWorkspace, storeValue } from '../test/storeAndNav';
import type { Program, Project } from '../tickets';
import { ProgramDialog } from './ProgramDialog';
import { ProjectDialog } from './ProjectDialog';

let shell: FakeShell;
let reply: () => unknown;

beforeEach(() => {
  shell = installFakeShell();
  reply = () => ({ id: 70, project_id: 71 });
  shell.answer('api_write', () => reply());
});

const cx: Program = { ...program(1, 'CX', 'Customer Experience', [project(7, 'Onboarding')]), description: 'Old' };
const onboarding: Project = cx.projects![0];
const writes = () => shell.calls.filter((c) => c.cmd === 'api_write').map((c) => c.args);
const nameField = () => screen.getByRole('textbox', { name: 'Name' }) as HTMLInputElement;
const type = (element: Element, value: string) => fireEvent.input(element, { target: { value } });
const save = async () => {
  fireEvent.keyDown(nameField(), { key: 'Enter', ctrlKey: true });
  await flush();
};

function show(ui: preact.ComponentChildren, view: View = { kind: 'home' }) {
  const store = storeValue({ programs: [cx] });
  return { store, ...renderInWorkspace(ui, { store, view }) };
}

describe('ProgramDialog', () => {
  it.each([
    ['cx-1', 'CX1', null],
    ['1x', '1X', 'Capital letters and digits, starting with a letter, at most 10.'],
    ['a b_c', 'ABC', null],
  ])('makes the key %j into %j', async (typed, shown, error) => {
    show(<ProgramDialog program={null} onClose={vi.fn()} />);
    const key = screen.getByPlaceholderText('CX') as HTMLInputElement;
    type(key, typed);
    expect(key.value).toBe(shown);
    expect(screen.getByText(new RegExp(`numbered with it \\(${shown}-1234\\)`))).toBeTruthy();
    type(nameField(), 'Growth');
    await save();
    expect(screen.queryByText('Capital letters and digits, starting with a letter, at most 10.')?.textContent ?? null).toBe(
      error,
    );
  });

  it('creates a program, refreshes and goes to it', async () => {
    const onClose = vi.fn();
    const { store, nav } = show(<ProgramDialog program={null} onClose={onClose} />);
    type(nameField(), '  Growth ');
    type(screen.getByPlaceholderText('CX'), 'gr');
    await save();
    expect(writes()).toEqual([{ method: 'POST', path: '/api/programs/', body: { name: 'Growth', key: 'GR' } }]);
    expect(store.refresh).toHaveBeenCalled();
    expect(onClose).toHaveBeenCalled();
    expect(nav.go).toHaveBeenCalledWith({ kind: 'program', programId: 70 });
  });

  it.each([
    ['blank', null, '  ', 'Give it a name.'],
    ['too long', { ...cx, name: 'x'.repeat(201) }, null, 'At most 200 characters.'],
  ])('refuses a %s name before sending', async (_case, stored, typed, error) => {
    show(<ProgramDialog program={stored} onClose={vi.fn()} />);
    if (typed !== null) type(nameField(), typed);
    await save();
    expect(screen.getByText(error)).toBeTruthy();
    expect(writes()).toEqual([]);
  });

  it('stops a typed name at 200 characters, each emoji counting as one', async () => {
    show(<ProgramDialog program={null} onClose={vi.fn()} />);
    type(nameField(), '🙂'.repeat(201));
    expect(nameField().value).toBe('🙂'.repeat(200));
    await save();
    expect(writes()).toMatchObject([{ method: 'POST', body: { name: '🙂'.repeat(200) } }]);
  });

  it('sends only what changed, and goes home after archiving', async () => {
    const { nav } = show(<ProgramDialog program={cx} onClose={vi.fn()} />, { kind: 'program', programId: 1 });
    expect(screen.getByText("CX · tickets are CX-1234. A key can't change once tickets use it.")).toBeTruthy();
    fireEvent.click(screen.getByRole('checkbox'));
    await save();
    expect(writes()).toEqual([{ method: 'PATCH', path: '/api/programs/1/', body: { archived: true } }]);
    expect(nav.go).toHaveBeenCalledWith({ kind: 'home' });
  });

  it('sends nothing when nothing changed', async () => {
    const onClose = vi.fn();
    const { store } = show(<ProgramDialog program={cx} onClose={onClose} />);
    await save();
    expect(writes()).toEqual([]);
    expect(store.refresh).not.toHaveBeenCalled();
    expect(onClose).toHaveBeenCalled();
  });

  it('stays open with the failure', async () => {
    reply = () => {
      throw { kind: 'http', status: 403, message: 'HTTP 403' };
    };
    const onClose = vi.fn();
    show(<ProgramDialog program={cx} onClose={onClose} />);
    type(nameField(), 'CX 2');
    await save();
    expect(screen.getByRole('alert').textContent).toBe(
      "The program was not changed. Your sign-in isn't allowed to do that. A read-only key can look but not change.",
    );
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Save' })).toBeTruthy();
  });
});

describe('ProjectDialog', () => {
  it('creates a project with its Main board and goes to that board', async () => {
    const { nav } = show(<ProjectDialog programId={1} project={null} onClose={vi.fn()} />);
    expect(screen.getByText('New project in Customer Experience')).toBeTruthy();
    type(nameField(), ' Billing ');
    await save();
    expect(writes()).toEqual([
      {
        method: 'POST',
        path: '/api/programs/1/projects/create/',
        body: { project_name: 'Billing', board_name: 'Main' },
      },
    ]);
    expect(nav.go).toHaveBeenCalledWith({ kind: 'project', projectId: 71, mode: 'board' });
  });

  it('returns to the program after archiving the project', async () => {
    const { nav } = show(<ProjectDialog programId={1} project={onboarding} onClose={vi.fn()} />);
    expect(screen.getByText('Edit Onboarding')).toBeTruthy();
    fireEvent.click(screen.getByRole('checkbox'));
    type(screen.getByRole('textbox', { name: 'Description (optional)' }), 'Why');
    await save();
    expect(writes()).toEqual([
      { method: 'PATCH', path: '/api/projects/7/', body: { description: 'Why', archived: true } },
    ]);
    expect(nav.go).toHaveBeenCalledWith({ kind: 'program', programId: 1 });
  });

  it('says the project was not created', async () => {
    reply = () => {
      throw { kind: 'network', status: 0, message: 'down' };
    };
    show(<ProjectDialog programId={99} project={null} onClose={vi.fn()} />);
    expect(screen.getByText('New project')).toBeTruthy();
    type(nameField(), 'X');
    await save();
    expect(screen.getByRole('alert').textContent).toBe(
      "The project was not created. Can't reach Brindlewick. Check the connection; the app keeps trying.",
    );
  });
});
