import { fireEvent, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NewTicketDefaults } from '../nav';
import type { Store } from '../store';
import { deferred, flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { workValue } from '../test/work';
import { program, project, renderInWorkspace, storeValue, ticket } from '../test/storeAndNav';
import type { Label } from '../tickets';
import { WorkCtx, type WorkValue } from '../work';
import { NewTicketDialog } from './NewTicketDialog';

let shell: FakeShell;
let work: WorkValue;
let created: (body: Record<string, unknown>) => unknown;

const programs = [
  program(1, 'CX', 'Customer Experience', [project(7, 'Onboarding'), project(8, 'Billing')]),
  program(2, 'OPS', 'Operations', [project(9, 'Care')]),
];
const shared: Label = { id: 1, name: 'bug', program: null };
const cxOnly: Label = { id: 2, name: 'checkout', program: 1 };
const stages = {
  workflows: [{ id: 100, board: 500 }],
  stages: [
    { id: 51, name: 'Done', category: 'done', position: 0, workflow: 100 },
    { id: 52, name: 'To do', category: 'todo', position: 1, workflow: 100 },
    { id: 53, name: 'Doing', category: 'in_progress', position: 2, workflow: 100 },
    { id: 60, name: 'Other', category: 'todo', position: 0, workflow: 101 },
  ],
};
const me = { id: 5, display_name: 'Ada', tenant: { slug: 'acme' }, quibb_permissions: ['vrel:manage'] };

beforeEach(() => {
  localStorage.clear();
  shell = installFakeShell();
  shell.answer('api_get', () => stages);
  created = (body) => ({ id: 901, key: 'CX-901', ...body });
  shell.answer('api_write', ({ body }) => created(body));
  work = workValue({ toast: vi.fn(() => 1), dismissToast: vi.fn() });
});

afterEach(() => vi.useRealTimers());

function open(defaults: NewTicketDefaults = { project: 7 }, fields: Partial<Store> = {}) {
  const onClose = vi.fn();
  const onCreated = vi.fn();
  const store = storeValue({ programs, me, labels: [shared, cxOnly], people: [{ id: 6, name: 'Bo' }], ...fields });
  const shown = renderInWorkspace(
    <WorkCtx.Provider value={work}>
      <NewTicketDialog defaults={defaults} onClose={onClose} onCreated={onCreated} />
    </WorkCtx.Provider>,
    { store },
  );
  return { onClose, onCreated, store, unmount: shown.unmount };
}

const titleField = () => screen.getByPlaceholderText('What needs doing') as HTMLInputElement;
const type = (element: Element, value: string) => fireEvent.input(element, { target: { value } });
const draftAt = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null');
const storeDraft = (key: string, fields: Record<string, unknown>, parent: unknown = null) =>
  localStorage.setItem(key, JSON.stringify({ fields, parent, savedAt: 1 }));
const writes = () => shell.calls.filter((c) => c.cmd === 'api_write').map((c) => c.args);
const errors = () => [...document.querySelectorAll('.field-error')].map((e) => e.textContent);
const restoredNote = () => screen.queryByText('Draft restored: what you typed last time is back.');
const create = () => fireEvent.click(screen.getByRole('button', { name: 'Create ticket' }));
const parentField = () =>
  screen.getByPlaceholderText('The ticket this is part of: a key (CAP-478) or part of its title') as HTMLInputElement;
const epic = ticket(40, { key: 'CX-40', title: 'Epic of signups' });

describe('NewTicketDialog drafts', () => {
  it('keeps what was typed under the organisation, person and starting project', async () => {
    open({ project: 7 });
    type(titleField(), 'Fix the signup');
    expect(draftAt('brindle.newticket.draft.acme.5.7')).toMatchObject({
      fields: { title: 'Fix the signup', program: 1, project: 7, priority: 3, labels: [] },
      parent: null,
    });
  });

  it('stores a draft typed without a project under none', () => {
    open({});
    type(titleField(), 'Loose idea');
    expect(draftAt('brindle.newticket.draft.acme.5.none').fields.title).toBe('Loose idea');
  });

  it('falls back to the signed-in organisation when the person names no tenant', () => {
    open({ project: 7 }, { me: { id: 5 } });
    type(titleField(), 'Elsewhere');
    expect(draftAt('brindle.newticket.draft.mxv.5.7').fields.title).toBe('Elsewhere');
  });

  it.each([
    ['the same project', { project: 7 }, 'brindle.newticket.draft.acme.5.7', true],
    ['another project', { project: 8 }, 'brindle.newticket.draft.acme.5.7', false],
    ['another organisation', { project: 7 }, 'brindle.newticket.draft.other.5.7', false],
    ['another person', { project: 7 }, 'brindle.newticket.draft.acme.6.7', false],
  ])('restores a draft for %s only', async (_case, defaults, key, restored) => {
    storeDraft(key, { title: 'Typed before', program: 1, project: 7 });
    open(defaults);
    await flush();
    expect(titleField().value).toBe(restored ? 'Typed before' : '');
    expect(restoredNote() !== null).toBe(restored);
  });

  it('stores no draft that holds only a priority, and removes the earlier one', () => {
    storeDraft('brindle.newticket.draft.acme.5.7', { title: 'Old' });
    open({ project: 7 });
    type(titleField(), '');
    fireEvent.change(screen.getByDisplayValue('P3 · Normal'), { target: { value: '1' } });
    expect(localStorage.getItem('brindle.newticket.draft.acme.5.7')).toBeNull();
  });

  it('restores without a label archived since, and cleans members of the wrong type', async () => {
    storeDraft('brindle.newticket.draft.acme.5.7', {
      title: 42,
      description: 'Steps',
      program: 1,
      project: 7,
      priority: 'high',
      labels: [1, 2, 'x'],
    });
    open({ project: 7 }, { labels: [shared, { ...cxOnly, archived: true }] });
    await flush();
    expect(titleField().value).toBe('');
    expect(screen.getByDisplayValue('Steps')).toBeTruthy();
    expect(screen.getByDisplayValue('P3 · Normal')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Remove checkout' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Remove bug' })).toBeTruthy();
  });

  it('drops a drafted project the store no longer knows', async () => {
    storeDraft('brindle.newticket.draft.acme.5.7', { title: 'T', program: 3, project: 99 });
    open({ project: 7 });
    await flush();
    expect(document.querySelector('.picker-input')!.textContent).toContain('Onboarding');
  });

  it('empties project, stage and program-only labels when a project of another program is picked', async () => {
    storeDraft('brindle.newticket.draft.acme.5.7', { title: 'T', program: 1, project: 7, labels: [1, 2] });
    open({ project: 7 });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Change' }));
    const projectBox = screen.getByRole('combobox', { name: "Type a project's name; its program comes with it" });
    type(projectBox, 'care');
    fireEvent.keyDown(projectBox, { key: 'Enter' });
    await flush();
    expect(draftAt('brindle.newticket.draft.acme.5.7').fields).toMatchObject({ program: 2, project: 9, labels: [1] });
  });

  it('keeps the draft on Cancel and says so; Discard removes it', () => {
    const { onClose } = open({ project: 7 });
    type(titleField(), 'Keep me');
    expect(screen.getByText('Ctrl+Enter creates · Cancel keeps a draft')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onClose).toHaveBeenCalled();
    expect(work.toast).toHaveBeenCalledWith({
      kind: 'info',
      title: 'Draft kept',
      body: 'It is here the next time you start a ticket for this project.',
    });
    fireEvent.click(screen.getByRole('button', { name: 'Discard draft' }));
    expect(screen.getByText('Discard the draft?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Yes, discard' }));
    expect(localStorage.getItem('brindle.newticket.draft.acme.5.7')).toBeNull();
  });
});

describe('NewTicketDialog', () => {
  it('starts in the first open stage of the create workflow, or the asked one', async () => {
    open({ project: 7 });
    await flush();
    const select = screen.getByDisplayValue('To do') as HTMLSelectElement;
    expect([...select.options].map((o) => o.text)).toEqual(['First open stage', 'Done', 'To do', 'Doing']);
  });

  it('shows the checks only after the first attempt, and sends nothing', async () => {
    open({});
    await flush();
    expect(errors()).toEqual([]);
    create();
    expect(errors()).toEqual(['Choose a project.', 'A ticket needs a title.']);
    type(titleField(), 'x'.repeat(201));
    expect(errors()).toEqual(['Choose a project.', 'A title is at most 200 characters (this one is 201).']);
    expect(document.querySelector('.count.over')!.textContent).toBe('201/200');
    expect(writes()).toEqual([]);
  });

  it('creates the ticket, drops the draft, raises the toast and hands the ticket on', async () => {
    const { onCreated, store } = open({ project: 7, stage: 53, parent: { id: 40, key: 'CX-40', title: 'Epic' } });
    await flush();
    type(titleField(), '  Fix signup  ');
    fireEvent.keyDown(titleField(), { key: 'Enter', ctrlKey: true });
    await flush();
    expect(writes()).toEqual([
      {
        method: 'POST',
        path: '/api/tickets/',
        body: { title: 'Fix signup', program: 1, project: 7, priority: 3, board: 500, stage: 53, parent: 40 },
      },
    ]);
    expect(localStorage.getItem('brindle.newticket.draft.acme.5.7')).toBeNull();
    expect(store.upsert).toHaveBeenCalledWith(expect.objectContaining({ id: 901 }));
    expect(work.toast).toHaveBeenCalledWith({
      kind: 'info',
      title: 'Created CX-901',
      body: 'Fix signup · Customer Experience › Onboarding',
      taskId: 901,
    });
    expect(onCreated).toHaveBeenCalledWith(expect.objectContaining({ key: 'CX-901' }));
  });

  it('keeps the dialog and the draft when the service refuses', async () => {
    created = () => {
      throw { kind: 'http', status: 400, message: 'HTTP 400', detail: { title: ['This field may not be blank.'] } };
    };
    const { onCreated } = open({ project: 7 });
    await flush();
    type(titleField(), 'Fix');
    create();
    await flush();
    expect(screen.getByRole('alert').textContent).toBe(
      "The ticket was not created. Brindlewick didn't accept that: title: This field may not be blank.",
    );
    expect(onCreated).not.toHaveBeenCalled();
    expect(draftAt('brindle.newticket.draft.acme.5.7').fields.title).toBe('Fix');
  });

  it('lets Escape in the label picker close only its list', async () => {
    const { onClose } = open({ project: 7 });
    await flush();
    const labels = screen.getByRole('textbox', { name: 'Labels' });
    fireEvent.keyDown(labels, { key: 'ArrowDown' });
    expect(screen.getAllByRole('listbox')).toHaveLength(1);
    fireEvent.keyDown(labels, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.querySelector('.modal-hint')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    ['no program', {}, 'Choose a program first', null],
    ['its program', { project: 7 }, 'Find or create a label', 'bugcheckout'],
    ['another program', { project: 9 }, 'Find or create a label', 'bug'],
  ])('offers the labels of %s and the shared ones', async (_case, defaults, placeholder, offered) => {
    open(defaults);
    await flush();
    const labels = screen.getByRole('textbox', { name: 'Labels' }) as HTMLInputElement;
    expect(labels.placeholder).toBe(placeholder);
    fireEvent.keyDown(labels, { key: 'ArrowDown' });
    expect(document.querySelector('.label-picker-list')?.textContent ?? null).toBe(offered);
  });

  it('picks the parent with Enter in its picker, and sends nothing', async () => {
    open({ project: 7 }, { open: [epic] });
    await flush();
    type(titleField(), 'Fix signup');
    type(parentField(), 'Ep');
    fireEvent.keyDown(parentField(), { key: 'Enter' });
    await flush();
    expect(screen.getByText('Epic of signups')).toBeTruthy();
    expect(writes()).toEqual([]);
  });

  it('creates with Ctrl+Enter in the parent picker as the form shows it, without the row under it', async () => {
    open({ project: 7 }, { open: [epic] });
    await flush();
    type(titleField(), 'Fix signup');
    type(parentField(), 'Ep');
    fireEvent.keyDown(parentField(), { key: 'Enter', ctrlKey: true });
    await flush();
    expect(writes()).toEqual([
      {
        method: 'POST',
        path: '/api/tickets/',
        body: { title: 'Fix signup', program: 1, project: 7, priority: 3, board: 500, stage: 52 },
      },
    ]);
    expect(parentField().value).toBe('Ep');
  });

  it('shows the create failure even when the stages could not be loaded', async () => {
    shell.answer('api_get', () => {
      throw { kind: 'http', status: 500, message: 'HTTP 500' };
    });
    created = () => {
      throw { kind: 'http', status: 503, message: 'HTTP 503' };
    };
    open({ project: 7 });
    await flush();
    type(titleField(), 'Fix');
    create();
    await flush();
    expect(screen.getAllByRole('alert').map((alert) => alert.textContent)).toEqual([
      'The ticket was not created. Brindlewick had a problem (503). Try again in a moment.',
      'Brindlewick had a problem (500). Try again in a moment.',
    ]);
  });

  it('keeps a label picked while a new one is being created', async () => {
    const made = deferred<Label>();
    const { store } = open({ project: 7 }, { createLabel: vi.fn(() => made.promise) });
    await flush();
    const labels = screen.getByRole('textbox', { name: 'Labels' });
    type(labels, 'urgent');
    fireEvent.keyDown(labels, { key: 'Enter' });
    expect(store.createLabel).toHaveBeenCalledWith('urgent');
    type(labels, 'bug');
    fireEvent.keyDown(labels, { key: 'Enter' });
    made.resolve({ id: 3, name: 'urgent', program: null });
    await flush();
    expect(draftAt('brindle.newticket.draft.acme.5.7').fields.labels).toEqual([1, 3]);
  });
});
