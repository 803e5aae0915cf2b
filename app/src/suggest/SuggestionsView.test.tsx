import { act, fireEvent, render, screen, within } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ticketFieldError } from '../dialogs';
import { useNav } from '../nav';
import { installFakeShell } from '../test/fakeShell';
import { renderInWorkspace, storeValue } from '../test/storeAndNav';
import { anyProposalEntries } from '../test/anyJson';
import { suggestValue, WithSuggest } from '../test/suggest';
import type { CardState } from './context';
import type { Ticket } from '../tickets';
import { draftOf } from './editDrafts';
import { proposalKinds, readProposals, type Proposal } from './proposals';
import { SuggestionCard, type SuggestionCardProps } from './SuggestionCard';
import { SuggestionsView } from './SuggestionsView';

function proposal(id: number, task: number, kind: string, payload: Proposal['payload'], fields: Partial<Proposal> = {}): Proposal {
  return { id, task, task_key: `ZEX-${task}`, kind, payload, created_at: `2026-12-01T10:0${id}:00Z`, ...fields };
}

const model = { source: { kind: 'ai', model: 'm-7b' } };
const split = proposal(1, 42, 'split_ticket', {
  children: [
    { title: 'One', estimate_minutes: 30 },
    { title: 'Two', estimate_minutes: 60 },
    { title: 'Three', estimate_minutes: 90 },
  ],
}, model);
const criteria = proposal(2, 42, 'add_criteria', { criteria: ['Fast'] }, model);
const comment = proposal(3, 50, 'comment', { body: 'Hello' }, { created_by_name: 'Bea' });
const cards = [split, criteria, comment];

beforeEach(() => {
  vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(() => {});
  installFakeShell();
});

function show(task?: number, fields: Parameters<typeof suggestValue>[0] = {}) {
  const suggest = suggestValue({ list: cards, cards, count: 3, ...fields });
  const rendered = renderInWorkspace(
    <WithSuggest value={suggest}>
      <SuggestionsView task={task} />
    </WithSuggest>,
  );
  return { suggest, ...rendered };
}

/** The view as the workspace shows it: on the ticket the navigation names. */
function RoutedView() {
  const { view } = useNav();
  return <SuggestionsView task={view.kind === 'suggestions' ? view.task : undefined} />;
}

const focusedCard = () => (document.activeElement as HTMLElement | null)?.getAttribute('data-card');
const focusedGroup = () => (document.activeElement as HTMLElement | null)?.getAttribute('data-group');
const press = (key: string, extra: KeyboardEventInit = {}) => fireEvent.keyDown(document.activeElement ?? window, { key, ...extra });

describe('SuggestionsView', () => {
  it.each([
    ['ticket 42 opens its group and focuses its newest card', 42, '2'],
    ['without a ticket the newest group opens', undefined, '3'],
  ])('%s', (_name, task, card) => {
    show(task);
    expect(focusedCard()).toBe(card);
  });

  it('re-opens the first matching group when the source filter changes to a person', () => {
    show(42);
    fireEvent.change(screen.getByRole('combobox', { name: 'Source' }), { target: { value: 'person' } });
    expect(focusedCard()).toBe('3');
  });

  it('moves the focus to the previous item when D drops the last card of a group', () => {
    const { suggest } = show(42);
    press('ArrowDown');
    expect(focusedCard()).toBe('1');
    press('d');
    expect(suggest.drop).toHaveBeenCalledWith(split);
    expect(focusedCard()).toBe('2');
    press('ArrowUp');
    expect(focusedGroup()).toBe('task:42');
  });

  it('sends a split edited down to two lines with the first two children’s other fields', () => {
    const { suggest } = show(42);
    press('ArrowDown');
    press('e');
    const field = screen.getByRole('textbox', { name: 'Sub-tickets (one title per line)' });
    expect(document.activeElement).toBe(field);
    fireEvent.input(field, { target: { value: 'First\n\n  Second  ' } });
    fireEvent.keyDown(field, { key: 'Enter', ctrlKey: true });
    expect(suggest.accept).toHaveBeenCalledWith(split, {
      children: [
        { title: 'First', estimate_minutes: 30 },
        { title: 'Second', estimate_minutes: 60 },
      ],
    });
  });

  it('keeps an empty due date looking empty in the editor, and focuses it', () => {
    const update = proposal(4, 42, 'update_ticket', { due_date: null });
    show(42, { list: [update], cards: [update], count: 1 });
    press('e');
    const due = document.querySelector<HTMLInputElement>('input[type="date"]')!;
    expect(document.activeElement).toBe(due);
    expect(due.classList.contains('date-empty')).toBe(true);
    fireEvent.input(due, { target: { value: '2026-12-24' } });
    expect(due.classList.contains('date-empty')).toBe(false);
  });

  it('keeps an edited title within what a ticket’s title may hold, counted in the service’s units', () => {
    const update = proposal(4, 42, 'update_ticket', { title: 'Old' });
    const { suggest } = show(42, { list: [update], cards: [update], count: 1 });
    press('e');
    const field = screen.getByRole('textbox', { name: 'Title' });
    // 150 characters of two units each: 300 units, more than a ticket's title takes.
    fireEvent.input(field, { target: { value: '😀'.repeat(150) } });
    fireEvent.keyDown(field, { key: 'Enter', ctrlKey: true });
    const title = '😀'.repeat(100);
    expect(suggest.accept).toHaveBeenCalledWith(update, { title });
    expect(ticketFieldError({ title })).toBeNull();
  });

  it('offers only Apply and Cancel while a card is edited, and keeps what was typed when the focus moves on', () => {
    const update = proposal(4, 42, 'update_ticket', { title: 'Old' });
    const { suggest } = show(42, { list: [update, ...cards], cards: [update, ...cards], count: 4 });
    press('e');
    fireEvent.input(screen.getByRole('textbox', { name: 'Title' }), { target: { value: 'New' } });
    const edited = document.querySelector<HTMLElement>('[data-card="4"]')!;
    // The ticket's group: its head and its two cards.
    const group = document.querySelector('[data-group="task:42"]')!.parentElement!;
    expect([...group.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Cancel', 'Apply Ctrl+Enter']);
    fireEvent.click(document.querySelector('[data-card="2"]')!);
    expect(screen.getByRole<HTMLInputElement>('textbox', { name: 'Title' }).value).toBe('New');
    fireEvent.click(within(edited).getByRole('button', { name: /^Apply/ }));
    expect(suggest.accept).toHaveBeenCalledWith(update, { title: 'New' });
  });

  it('keeps a card’s editor and what was typed in it while another card is accepted and while its group is closed', () => {
    const update = proposal(4, 42, 'update_ticket', { title: 'Old' });
    const { suggest } = show(42, { list: [update, ...cards], cards: [update, ...cards], count: 4 });
    press('e');
    fireEvent.input(screen.getByRole('textbox', { name: 'Title' }), { target: { value: 'New' } });
    fireEvent.click(document.querySelector('[data-card="2"]')!);
    fireEvent.click(within(document.querySelector<HTMLElement>('[data-card="2"]')!).getByRole('button', { name: /^Accept/ }));
    expect(suggest.accept).toHaveBeenCalledWith(criteria, {});
    expect(screen.getByRole<HTMLInputElement>('textbox', { name: 'Title' }).value).toBe('New');
    const head = document.querySelector<HTMLElement>('[data-group="task:42"]')!;
    fireEvent.click(head);
    expect(screen.queryByRole('textbox', { name: 'Title' })).toBeNull();
    fireEvent.click(head);
    fireEvent.click(within(document.querySelector<HTMLElement>('[data-card="4"]')!).getByRole('button', { name: /^Apply/ }));
    expect(suggest.accept).toHaveBeenLastCalledWith(update, { title: 'New' });
    expect(screen.queryByRole('textbox', { name: 'Title' })).toBeNull();
  });

  it('applies the editor without changes as an accept without edits', () => {
    const { suggest } = show(42);
    press('e');
    fireEvent.click(screen.getByRole('button', { name: /^Apply/ }));
    expect(suggest.accept).toHaveBeenCalledWith(criteria, {});
  });

  it('refuses to accept a failed card that allows no retry; Drop asks the provider, which dismisses it', () => {
    const states: Record<number, CardState> = { 2: { kind: 'failed', message: 'Brindlewick refused it: no.', retry: false } };
    const { suggest } = show(42, { states });
    expect(screen.getByText('Brindlewick refused it: no.')).toBeTruthy();
    press('a');
    expect(suggest.accept).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: /^Drop/ }));
    expect(suggest.drop).toHaveBeenCalledWith(criteria);
  });

  it('asks before accepting a group and accepts its untouched cards on Enter', () => {
    const states: Record<number, CardState> = { 1: { kind: 'accepted', at: Date.now(), revertible: false } };
    const { suggest } = show(42, { states });
    act(() => {
      press('A', { shiftKey: true });
    });
    expect(screen.getByRole('alertdialog').textContent).toContain('Accept 1 suggestion on ZEX-42?');
    // Enter on the focused Accept all is its own click.
    expect(press('Enter')).toBe(true);
    fireEvent.click(document.activeElement!);
    expect(suggest.acceptAll).toHaveBeenCalledWith([criteria], 'ZEX-42');
  });

  it('opens the group of the ticket a later Review names, with the view already on screen', () => {
    const suggest = suggestValue({ list: cards, cards, count: 3 });
    const { show: go } = renderInWorkspace(
      <WithSuggest value={suggest}>
        <RoutedView />
      </WithSuggest>,
      { view: { kind: 'suggestions', task: 42 } },
    );
    expect(focusedCard()).toBe('2');
    go({ kind: 'suggestions', task: 50 });
    expect(focusedCard()).toBe('3');
  });

  it.each<[string, Record<number, CardState>, RegExp]>([
    ['Undo of an accepted card', { 2: { kind: 'accepted', at: Date.now(), revertible: true } }, /^Undo/],
    ['Retry of a card that failed', { 2: { kind: 'failed', message: 'Down.', retry: true } }, /^Retry/],
    ['Re-run of an out-of-date card', { 2: { kind: 'stale', message: 'Changed.' } }, /Re-run/],
  ])('leaves Enter and the letters on the focused %s to the button', (_name, states, name) => {
    const { suggest, nav } = show(42, { states });
    const button = screen.getByRole('button', { name });
    button.focus();
    for (const key of ['Enter', 'a', 'd', 'e', 'r']) expect(press(key)).toBe(true);
    expect(nav.openTicket).not.toHaveBeenCalled();
    expect([suggest.accept, suggest.drop, suggest.rerun].map((f) => (f as ReturnType<typeof vi.fn>).mock.calls.length)).toEqual([0, 0, 0]);
  });

  it('cancels the group question with Enter on Cancel and Escape on Accept all; keeps Cancel focused', () => {
    const { suggest, showStore } = show(42);
    act(() => {
      press('A', { shiftKey: true });
    });
    const acceptAll = screen.getByRole('button', { name: /^Accept all/ });
    expect(document.activeElement).toBe(acceptAll);
    const cancel = screen.getByRole('button', { name: /^Cancel/ });
    cancel.focus();
    showStore(storeValue());
    expect(document.activeElement).toBe(cancel);
    expect(press('Enter')).toBe(true);
    expect(suggest.acceptAll).not.toHaveBeenCalled();
    acceptAll.focus();
    act(() => {
      press('Escape');
    });
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('works the filter from the keys: / to it, Escape empties it, Arrow Down to the first item', () => {
    show(42);
    act(() => {
      press('/');
    });
    const field = screen.getByRole('searchbox', { name: 'Filter' }) as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    fireEvent.input(field, { target: { value: 'Hello' } });
    expect(document.querySelectorAll('[data-group]')).toHaveLength(1);
    act(() => {
      press('Escape');
    });
    expect(field.value).toBe('');
    expect(document.activeElement).toBe(field);
    act(() => {
      press('ArrowDown');
    });
    expect(focusedGroup()).toBe('task:50');
  });

  it.each<[string, Parameters<typeof suggestValue>[0], string]>([
    ['a service without proposals', { unsupported: true }, "This Brindlewick doesn't keep suggestions yet."],
    ['nothing read yet', { list: null, cards: [] }, ''],
    ['a failed read', { list: null, cards: [], error: 'Boom' }, 'The suggestions could not be read.'],
    [
      'a failed read, with a card accepted before',
      { list: null, cards: [split], states: { 1: { kind: 'accepted', at: 0, revertible: false } }, error: 'Boom' },
      'The suggestions could not be read.',
    ],
    ['no cards', { list: [], cards: [] }, 'No suggestions.'],
  ])('shows %s', (_name, fields, title) => {
    show(undefined, fields);
    const empty = document.querySelector('.empty-title')?.textContent ?? '';
    expect(empty).toBe(title);
    if (title === '') expect(screen.getByLabelText('Loading suggestions').children).toHaveLength(3);
  });
});

describe('SuggestionsView: marked words', () => {
  const marks = (selector: string) => [...document.querySelectorAll(selector)].map((mark) => mark.textContent);

  it.each([
    ['an added word', 'Push fails on retry', 'Push fails fast on retry', [], ['added: fast ']],
    ['a replaced word', 'Push is slow today', 'Push is fast today', ['removed: slow'], ['added: fast']],
  ])('marks %s in a description change', (_case, before, after, removed, added) => {
    const update = proposal(4, 60, 'update_ticket', { description: after }, { before: { description: before } });
    show(60, { list: [update], cards: [update], count: 1 });
    expect(screen.getByLabelText('Description, with the changes marked')).toBeTruthy();
    expect(marks('.diff-del')).toEqual(removed);
    expect(marks('.diff-add')).toEqual(added);
  });

  it('marks the words two tickets share on both sides of a duplicate pair', () => {
    const tickets: Record<number, Ticket> = {
      70: { id: 70, key: 'ZEX-70', title: 'Login page broken', description: 'The login page breaks on narrow screens.' },
      71: { id: 71, key: 'ZEX-71', title: 'Narrow screens break login', description: 'On a phone the login form overflows.' },
    };
    const pair = proposal(5, 70, 'link_duplicate', { duplicate: 71 });
    show(undefined, { list: [pair], cards: [pair], count: 1, ticket: (id: number) => tickets[id] ?? null });
    expect(screen.getByText('ZEX-71 looks like a duplicate of ZEX-70.')).toBeTruthy();
    expect(marks('.sg-dup')).toEqual(['Login', 'login', 'narrow', 'screens', 'Narrow', 'screens', 'login', 'login']);
  });
});

describe('SuggestionCard: whatever the reader keeps', () => {
  const replies = anyProposalEntries([1, 2], 25, proposalKinds);
  const proposals = replies.flatMap((reply, k) => readProposals([reply, replies[(k + 1) % replies.length]])!);
  const names = { stage: () => undefined, person: () => 'Ada', label: () => undefined, ticket: () => undefined };
  const props = (p: Proposal): SuggestionCardProps => ({
    groupId: `task:${p.task}`,
    proposal: p,
    state: undefined,
    focused: true,
    draft: null,
    now: Date.parse('2026-12-01T12:00:00Z'),
    names,
    offlineReason: '',
    archive: false,
    setArchive: () => {},
    anchor: { id: p.task, key: 'ZEX-1', title: 'Anchor', description: 'Some words' },
    duplicate: null,
    projectName: null,
    onFocus: () => {},
    onAccept: () => {},
    onEdit: () => {},
    onDraft: () => {},
    onCancelEdit: () => {},
    onDrop: () => {},
    onUndo: () => {},
    onOpen: () => {},
    onRerun: () => {},
  });

  it('draws folded, open and in the editor without throwing', () => {
    expect(proposals.length).toBeGreaterThan(20);
    for (const p of proposals) {
      for (const shown of [{ focused: false }, {}, { draft: draftOf(p) }]) {
        expect(() => render(<SuggestionCard {...props(p)} {...shown} />).unmount(), JSON.stringify(p)).not.toThrow();
      }
    }
  });
});
