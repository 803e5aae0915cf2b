import { describe, expect, it } from 'vitest';
import { program, project, ticket } from '../test/storeAndNav';
import type { TicketRef } from '../tickets';
import { ticketReference } from './query';
import { gatherCandidates, lookUpFailureText, nothingFoundText, resultRows, type ResultRow } from './results';

const zex518 = ticket(518, { key: 'ZEX-518', title: 'A slow line drops the push' });
const keyless518 = ticket(518, { key: null, title: 'Keyless', context: { program: { key: 'ZEX' } } });
const pushButton = ticket(12, { key: 'ZEX-12', title: 'Push button' });
const programs = [program(3, 'ZEX', 'Zephyr', [project(31, 'Push')])];

const rowText = (row: ResultRow) =>
  row.kind === 'ticket' ? `ticket ${row.ticket.id}` : `${row.kind} ${row.kind === 'project' ? row.project.id : row.program.id}`;

function rowsFor(query: string, candidates = [zex518, pushButton]) {
  return resultRows({ query, candidates, programs, ref: ticketReference(query) }).map(rowText);
}

describe('gatherCandidates', () => {
  it('keeps one ticket per id, a later copy’s data in the earlier one’s place', () => {
    const fresh = ticket(2, { title: 'Renamed' });
    const gathered = gatherCandidates([ticket(1), ticket(2)], [ticket(3)], [fresh]);
    expect(gathered.map((t) => t.id)).toEqual([1, 2, 3]);
    expect(gathered[1]).toBe(fresh);
  });
});

describe('resultRows', () => {
  it.each([
    ['a number finds the ticket with that id', '518', [zex518, pushButton], ['ticket 518']],
    ['a key whose prefix fits', 'zex-518', [zex518], ['ticket 518']],
    ['the prefix and number apart', 'ZEX 518', [zex518], ['ticket 518']],
    ['a key whose prefix does not fit', 'ABC-518', [zex518], []],
    ['the product’s own prefix, whatever the ticket’s', 'VREL-518', [zex518], ['ticket 518']],
    ['the other product prefix', 'KRV-518', [zex518], ['ticket 518']],
    ['a keyless ticket by its program’s key', 'ZEX-518', [keyless518], ['ticket 518']],
    ['a keyless ticket in a branch, by its program’s key', 'feature/zex-518-x', [keyless518], ['ticket 518']],
    ['a keyless ticket of another program', 'ABC-518', [keyless518], []],
    // The project is named "push" (110); ticket 12's title begins with it (85), 518's has it as a word (65).
    ['words rank projects, programs and tickets together', 'push', [zex518, pushButton], ['project 31', 'ticket 12', 'ticket 518']],
  ])('%s: %s', (_name, query, candidates, expected) => {
    expect(rowsFor(query, candidates)).toEqual(expected);
  });

  it('puts the ticket a branch names first, once', () => {
    // The branch's last part, "zex-518-push", begins with ZEX-518; its words also match ticket 518.
    const candidates = [pushButton, ticket(518, { key: 'ZEX-518', title: 'feature/zex-518-push' })];
    expect(rowsFor('feature/zex-518-push', candidates)).toEqual(['ticket 518']);
    expect(rowsFor('feature/abc-518-push', candidates)).toEqual([]);
  });

  it('ranks at most 40 matches', () => {
    const many = Array.from({ length: 45 }, (_, i) => ticket(i + 1, { title: `Login step ${i + 1}` }));
    expect(rowsFor('login', many)).toHaveLength(40);
  });
});

describe('what an empty find says', () => {
  const keyed: TicketRef = { prefix: 'ZEX', number: 518 };
  const bare: TicketRef = { prefix: null, number: 518 };
  it.each([
    ['a 404 for a key', keyed, { kind: 'http', status: 404, message: 'HTTP 404' }, 'No ticket ZEX-518.'],
    ['a 404 for a number', bare, { kind: 'http', status: 404, message: 'HTTP 404' }, 'No ticket #518.'],
    ['any other failure, by its text', keyed, 'keychain locked', 'keychain locked'],
  ])('the look-up after %s', (_name, ref, failure, text) => {
    expect(lookUpFailureText(ref, failure)).toBe(text);
  });

  it.each([
    ['the look-up’s message first', 'No ticket ZEX-518.', bare, 'No ticket ZEX-518.'],
    ['a key', '', keyed, 'No ticket ZEX-518.'],
    ['a number', '', bare, 'No ticket #518.'],
    ['anything else', '', null, 'Nothing matches.'],
  ])('%s', (_name, message, ref, text) => {
    expect(nothingFoundText(message, ref)).toBe(text);
  });
});
