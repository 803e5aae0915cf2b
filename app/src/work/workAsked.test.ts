import { describe, expect, it, vi } from 'vitest';
import { ticket } from '../test/storeAndNav';
import type { StartResult } from './context';
import { workAsked } from './workAsked';

describe('workAsked', () => {
  const known = ticket(7, { key: 'MXV-7' });
  it.each([
    ['a known ticket that starts', known, { ok: true }, []],
    ['a known ticket whose start answers no', known, { ok: false, why: "TKH didn't start (no display)." }, ["Work did not start: TKH didn't start (no display)."]],
    // The start opened the run's transcript, the setup or set its own banner, which say it.
    ['a start that showed why it answers no', known, { ok: false, why: 'it is already being worked on this computer.', shown: true }, []],
    ['a ticket read by its id whose start answers no', null, { ok: false, why: 'TKH did not open /w/app.' }, ['Work did not start: TKH did not open /w/app.']],
    // retry said in the banner that the ticket could not be read, and that stays.
    ['a ticket that could not be read', null, null, []],
    ['a start that fails', known, new Error('work_save: the disk is full'), ['work_save: the disk is full']],
  ])('%s', async (_, asked, answer, banners) => {
    const settle = async (): Promise<StartResult | null> => {
      if (answer instanceof Error) throw answer;
      return answer;
    };
    const work = { startWork: vi.fn(async () => (await settle()) ?? { ok: true }), retry: vi.fn(settle) };
    const setBanner = vi.fn();
    await workAsked(work, asked, 7, setBanner);
    expect(setBanner.mock.calls.map(([text]) => text)).toEqual(banners);
    expect(asked ? work.startWork : work.retry).toHaveBeenCalledWith(asked ?? 7);
  });
});
