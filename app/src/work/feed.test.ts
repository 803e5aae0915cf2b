import { describe, expect, it } from 'vitest';
import { agentNames, feedQuery, feedText, feedUrl, mergeFeed, readAgentsOnly, type WorkFeedEvent, type FeedFilters } from './feed';

const none: FeedFilters = { actor: null, agent: '', program: null, project: null, agentsOnly: false };
const ev = (id: string, at: string, fields: Partial<WorkFeedEvent> = {}): WorkFeedEvent => ({ id, at, ...fields });

describe('feedQuery', () => {
  it.each<[string | null, Partial<FeedFilters>, [string, string][]]>([
    [null, {}, [['limit', '100']]],
    ['c9', { agentsOnly: true, actor: 4, program: 2 }, [['after', 'c9'], ['limit', '200'], ['agents', '1'], ['actor', '4'], ['program', '2']]],
    [null, { agent: 'Veldra', program: 2, project: 5 }, [['limit', '100'], ['agent', 'Veldra'], ['project', '5']]],
  ])('cursor %s, %j', (cursor, filters, pairs) => {
    expect(feedQuery(cursor, { ...none, ...filters })).toEqual(pairs);
  });
});

describe('mergeFeed', () => {
  it('replaces events by id and orders newest first, the larger id number first at equal times', () => {
    const merged = mergeFeed(
      [ev('w1', '2026-05-01T10:00:00Z', { text: 'old' }), ev('w2', '2026-05-01T11:00:00Z')],
      [ev('w1', '2026-05-01T10:00:00Z', { text: 'new' }), ev('w10', '2026-05-01T10:00:00Z'), ev('w', '2026-05-01T10:00:00Z')],
    );
    expect(merged.map((e) => e.id)).toEqual(['w2', 'w10', 'w1', 'w']);
    expect(merged[2].text).toBe('new');
  });

  it('orders by the time each text means, not by the text', () => {
    const merged = mergeFeed(
      [ev('w1', '2026-05-01T10:00:00Z'), ev('w2', '2026-05-01T10:00:00.500Z')],
      [ev('w3', '2026-05-01T11:30:00+02:00'), ev('w4', '2026-05-01T09:45:00Z')],
    );
    expect(merged.map((e) => e.id)).toEqual(['w2', 'w1', 'w4', 'w3']);
  });

  it('lists automation first among equal times, and keeps at most the limit', () => {
    const at = '2026-05-01T10:00:00Z';
    const merged = mergeFeed([ev('p9', at, { source: 'person' })], [ev('a1', at, { source: 'automation' })]);
    expect(merged.map((e) => e.id)).toEqual(['a1', 'p9']);
    expect(mergeFeed(merged, [], 1).map((e) => e.id)).toEqual(['a1']);
  });
});

describe('feedText', () => {
  it.each<[Partial<WorkFeedEvent>, string]>([
    [{ agent: 'Veldra', desk: 'Studio', text: 'opened a PR' }, 'Veldra on Studio opened a PR'],
    [{ agent: 'Veldra', text: 'opened a PR' }, 'Veldra opened a PR'],
    [{ actor: { name: 'Ann' }, text: 'moved it' }, 'Ann moved it'],
    [{ source: 'automation', actor: null, text: 'Nightly build passed' }, 'Nightly build passed'],
    [{ text: 'changed' }, 'Brindlewick changed'],
  ])('%j', (fields, text) => {
    expect(feedText(ev('w1', 'x', fields))).toBe(text);
  });
});

describe('feed helpers', () => {
  it('links only one http or https address', () => {
    expect(feedUrl('HTTPS://x.org/a')).toBe('HTTPS://x.org/a');
    expect(feedUrl('javascript:alert(1)')).toBeUndefined();
    expect(feedUrl('https://x.org/a b')).toBeUndefined();
  });

  it('names each agent once, the first form met, in order', () => {
    expect(agentNames([{ agent: ' veldra ' }, { agent: 'Veldra' }, { agent: '' }, { agent: 'Claude' }])).toEqual(['Claude', 'veldra']);
  });

  it('reads Agents only as on only when stored as exactly true', () => {
    expect(readAgentsOnly('{"agentsOnly":true}')).toBe(true);
    expect(readAgentsOnly('{"agentsOnly":"true"}')).toBe(false);
    expect(readAgentsOnly('{')).toBe(false);
    expect(readAgentsOnly(null)).toBe(false);
  });
});
