import { expect, it } from 'vitest';
import { parseRefQuery } from './refQuery';

it.each([
  ['ABC-12', { sha: null, branch: null }],
  ['1234567', { sha: null, branch: null }],
  ['DEADBEE', { sha: 'deadbee', branch: null }],
  [' deadbeefcafe ', { sha: 'deadbeefcafe', branch: null }],
  ['deadbe', { sha: null, branch: null }],
  ['a'.repeat(41), { sha: null, branch: null }],
  ['feature/abc-7_login', { sha: null, branch: { name: 'feature/abc-7_login', ref: { prefix: 'ABC', number: 7 } } }],
  ['ABC-12-fix', { sha: null, branch: { name: 'ABC-12-fix', ref: { prefix: 'ABC', number: 12 } } }],
  ['team/ABC-12', { sha: null, branch: { name: 'team/ABC-12', ref: { prefix: 'ABC', number: 12 } } }],
  ['ABC-12/notes', { sha: null, branch: null }],
  ['A-1-fix', { sha: null, branch: null }],
  ['ABC-0-fix', { sha: null, branch: null }],
  ['ABC-12x', { sha: null, branch: null }],
  ['my branch ABC-12', { sha: null, branch: null }],
])('reads %j', (text, expected) => {
  expect(parseRefQuery(text)).toEqual(expected);
});
