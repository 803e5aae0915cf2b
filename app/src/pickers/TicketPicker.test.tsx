import { act, fireEvent, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { renderInWorkspace, storeValue, ticket } from '../test/storeAndNav';
import type { Ticket } from '../tickets';
import { TicketPicker } from './TicketPicker';

let shell: FakeShell;
let service: Map<number, Ticket>;
let searchAnswer: (q: string) => Ticket[];
const notFound = { kind: 'http', status: 404, message: 'HTTP 404' };

const zex518 = ticket(518, { key: 'ZEX-518', title: 'Slow push', project_name: 'Push', stage_name: 'Doing' });
const known = ticket(7, { key: 'ZEX-7', title: 'Known ticket about pushes' });

beforeEach(() => {
  vi.useFakeTimers();
  shell = installFakeShell();
  service = new Map([[518, zex518]]);
  searchAnswer = () => [];
  shell.answer('api_get', ({ path, query }) => {
    if (path === '/api/tickets/') return { results: searchAnswer(new Map<string, string>(query).get('q')!) };
    const found = service.get(Number(/^\/api\/tickets\/(\d+)\/$/.exec(path)![1]));
    if (!found) throw notFound;
    return found;
  });
});

afterEach(() => vi.useRealTimers());

const wait = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const gets = () => shell.calls.filter((c) => c.cmd === 'api_get').map((c) => c.args);
const searched = () => gets().filter((a) => a.path === '/api/tickets/').map((a) => new Map<string, string>(a.query).get('q'));
const fetched = () => gets().filter((a) => a.path !== '/api/tickets/').map((a) => a.path);
const field = () => screen.getByRole('textbox') as HTMLInputElement;
const type = (text: string) => fireEvent.input(field(), { target: { value: text } });
const rows = () => screen.queryAllByRole('option').map((row) => row.textContent);
const emptyLine = () => document.querySelector('.find-empty')?.textContent;

function show(props: Partial<Parameters<typeof TicketPicker>[0]> = {}) {
  const onPick = vi.fn();
  renderInWorkspace(<TicketPicker onPick={onPick} {...props} />, { store: storeValue({ open: [known] }) });
  return onPick;
}

describe('TicketPicker', () => {
  it('fetches a typed key 150 ms after the last keystroke, as its number', async () => {
    show();
    type('zex-51');
    await wait(100);
    type('zex-518');
    await wait(149);
    expect(fetched()).toEqual([]);
    await wait(1);
    expect(fetched()).toEqual(['/api/tickets/518/']);
    await wait(0);
    expect(rows()).toEqual(['ZEX-518Slow pushPush · Doing']);
  });

  it.each([
    ['a key of another prefix', 'cap-518', 'No ticket CAP-518.'],
    ['a missing ticket with a prefix', 'zex-9', 'No ticket ZEX-9.'],
    ['a missing ticket without one', '#9', 'No ticket #9.'],
  ])('says so for %s', async (_case, text, message) => {
    show();
    type(text);
    await wait(150);
    expect(rows()).toEqual([]);
    expect(emptyLine()).toBe(message);
  });

  it('shows the failure of any other kind as its text', async () => {
    shell.answer('api_get', () => {
      throw { kind: 'http', status: 500, message: 'HTTP 500' };
    });
    show();
    type('518');
    await wait(150);
    expect(emptyLine()).toBe('Brindlewick had a problem (500). Try again in a moment.');
  });

  it('fetches nothing for the number of a known ticket', async () => {
    show();
    type('ZEX 7');
    await wait(500);
    expect(fetched()).toEqual([]);
    expect(rows()).toEqual(['ZEX-7Known ticket about pushes']);
  });

  it('searches from the third character, 250 ms after the last keystroke', async () => {
    searchAnswer = () => [zex518];
    show();
    type('sl');
    await wait(1000);
    expect(searched()).toEqual([]);
    type('slo');
    await wait(249);
    expect(searched()).toEqual([]);
    await wait(1);
    expect(searched()).toEqual(['slo']);
    await wait(0);
    expect(rows()).toEqual(['ZEX-518Slow pushPush · Doing']);
  });

  it('drops the answer of a search that a newer keystroke overtook', async () => {
    let answer!: (tickets: Ticket[]) => void;
    shell.answer('api_get', () => new Promise((resolve) => (answer = (tickets) => resolve({ results: tickets }))));
    show();
    type('slow');
    await wait(250);
    type('slow p');
    answer([zex518]);
    await wait(0);
    expect(rows()).toEqual([]);
    expect(document.querySelector('.spinner')).not.toBeNull();
  });

  it('leaves out the excluded tickets and says so when nothing is left', async () => {
    show({ exclude: [7] });
    type('known');
    expect(rows()).toEqual([]);
    await wait(250);
    expect(emptyLine()).toBe('No ticket matches.');
  });

  it('moves the highlight with the arrows, stopping at the ends, and picks with Enter', async () => {
    searchAnswer = () => [zex518];
    const onPick = show();
    type('push');
    await wait(250);
    expect(rows()).toHaveLength(2);
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown']) fireEvent.keyDown(field(), { key });
    expect(screen.getAllByRole('option')[1].getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(field(), { key: 'ArrowUp' });
    fireEvent.keyDown(field(), { key: 'ArrowUp' });
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(onPick).toHaveBeenCalledWith(known);
  });

  it('takes the focus and shows the hint without text; inline it waits for text', () => {
    show();
    expect(document.activeElement).toBe(field());
    expect(emptyLine()).toBe('Type a key like ZEX-518 or just 518, or part of a title.');
    expect(field().placeholder).toBe('A ticket key (ZEX-518) or part of its title');
  });

  it('inline, takes no focus and shows no list until there is text', () => {
    show({ inline: true });
    expect(document.activeElement).not.toBe(field());
    expect(screen.queryByRole('listbox')).toBeNull();
    type('known');
    expect(screen.getByRole('listbox').className).toBe('ticket-picker inline');
  });
});
