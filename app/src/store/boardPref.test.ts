import { describe, expect, it } from 'vitest';
import { defaultBoardPref, prefQuery } from './boardPref';

describe('prefQuery', () => {
  it.each([
    ['hidden Done', { hide_done: true, done_days: 3 }, [['hide_done', '1']]],
    ['Done of some days', { hide_done: false, done_days: 7 }, [['done_days', '7']]],
    ['all of Done', defaultBoardPref, []],
  ])('%s', (_name, pref, query) => expect(prefQuery(pref)).toEqual(query));
});
