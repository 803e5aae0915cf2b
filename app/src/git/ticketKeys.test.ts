import { describe, expect, it } from 'vitest';
import type { Ticket } from '../tickets';
import { commitKeys, matchTickets, ticketKeysIn, ticketsOfPull } from './ticketKeys';

describe('ticketKeysIn', () => {
  it.each([
    ['Fix ABC-12 and XY9-3, again ABC-12', ['ABC-12', 'XY9-3']],
    ['(ABC-1): done', ['ABC-1']],
    ['abc-12 A-1 ABCDEFGHIJK-2 ABC-12x xABC-3', []],
    ['', []],
    [null, []],
  ])('%j', (text, expected) => expect(ticketKeysIn(text)).toEqual(expected));
});

const abc12: Ticket = { id: 12, key: 'ABC-12' };
const web7: Ticket = { id: 7, key: 'WEB-7' };
const keyless: Ticket = { id: 9, key: null };
const tickets = [abc12, web7, keyless];

describe('matchTickets', () => {
  it.each([
    ['by id and prefix', ['WEB-7', 'ABC-12'], [web7, abc12]],
    ['a wrong prefix matches nothing', ['XYZ-12'], []],
    ['the product prefix fits any ticket', ['VREL-9'], [keyless]],
    ['each ticket once', ['ABC-12', 'VREL-12'], [abc12]],
    ['an unknown id', ['ABC-99'], []],
  ])('%s', (_name, keys, expected) => expect(matchTickets(keys, tickets)).toEqual(expected));
});

describe('ticketsOfPull', () => {
  it.each([
    ['title, description and head', { title: 'ABC-12 tidy', description: 'See WEB-7', head: 'feature/ABC-12-x' }, [abc12, web7]],
    ['the head branch alone', { title: 'Tidy', head: 'web-7_login' }, [web7]],
    ['nothing named', { title: 'Tidy', description: null, head: 'main' }, []],
  ])('%s', (_name, pull, expected) => expect(ticketsOfPull(pull, tickets)).toEqual(expected));
});

it('reads commit keys from subject and body', () => {
  expect(commitKeys({ subject: 'WEB-7: login', body: 'Also ABC-12.\nWEB-7' })).toEqual(['WEB-7', 'ABC-12']);
});
