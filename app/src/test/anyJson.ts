// Arbitrary JSON values from a seed, so that a failure repeats: for the property tests of readers
// of outside data. Member names lean towards the ones the readers look for, so that a value often
// gets past the first check and is read further.

/** A small seeded generator: a number from 0 to below - 1. */
export function seededRandom(seed: number): (below: number) => number {
  let state = seed >>> 0;
  return (below: number) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % below;
  };
}

/** The seeds 1 to count, one property test run each. */
export function seeds(count: number): number[] {
  return Array.from({ length: count }, (_, n) => n + 1);
}

const texts = [
  ...['', ' ', 'a', '1', 'é😀', '🚀', '\r\n', '<b>', '/w', '__proto__', 'constructor', '2026-01-02T03:04:05Z'],
  ...['pending', 'running', 'waiting', 'done', 'failed', 'cancelled', 'agent', 'user', 'text'],
];
const numbers = [0, 1, -1, 2, 7, 0.5, -3.25, 1e21, Number.MAX_SAFE_INTEGER];

/** Any JSON value; objects take their member names from `names` and from a few odd ones. */
export function anyJson(next: (below: number) => number, names: readonly string[], depth = 3): unknown {
  const pick = <T>(list: readonly T[]) => list[next(list.length)];
  switch (next(depth > 0 ? 8 : 5)) {
    case 0:
      return null;
    case 1:
      return next(2) === 1;
    case 2:
      return pick(numbers);
    case 3:
    case 4:
      return pick(texts);
    case 5:
    case 6:
      // Made as JSON.parse makes them: "__proto__" is a member like any other.
      return Object.fromEntries(
        Array.from({ length: next(6) }, () => [pick([...names, ...texts]), anyJson(next, names, depth - 1)]),
      );
    default:
      return Array.from({ length: next(4) }, () => anyJson(next, names, depth - 1));
  }
}

function anyLeaf(next: (below: number) => number): unknown {
  const kind = next(10);
  if (kind < 5) return numbers[next(numbers.length)];
  if (kind < 9) return texts[next(texts.length)];
  return next(2) === 1 ? null : next(2) === 1;
}

export interface RecordShape {
  /** Names of members, some of which each record has. */
  names: readonly string[];
  /** Names of members every record has, each a number, a text, true, false or null. */
  keys?: readonly string[];
}

/** An object of some of the shape's members, each mostly a number or a text, else a record, a list of them or anything. */
export function anyRecord(next: (below: number) => number, shape: RecordShape, depth = 1): Record<string, unknown> {
  const valueOf = () => {
    const kind = next(depth > 0 ? 6 : 3);
    if (kind < 3) return anyLeaf(next);
    if (kind === 3) return anyRecord(next, shape, depth - 1);
    if (kind === 4) return anyRecords(next, shape, depth - 1);
    return anyJson(next, shape.names, depth);
  };
  const keys = (shape.keys ?? []).map((key) => [key, anyLeaf(next)]);
  return Object.fromEntries([...keys, ...shape.names.filter(() => next(3) === 0).map((name) => [name, valueOf()])]);
}

/** A list of mostly records (see anyRecord), with some values of any kind among them. */
export function anyRecords(next: (below: number) => number, shape: RecordShape, depth = 1): unknown[] {
  return Array.from({ length: next(5) }, () => (next(4) === 0 ? anyJson(next, shape.names) : anyRecord(next, shape, depth)));
}

/** `count` values of any kind for each of the seeds. */
export function anyJsonValues(seeds: readonly number[], count: number, names: readonly string[]): unknown[] {
  return seeds.flatMap((seed) => {
    const next = seededRandom(seed);
    return Array.from({ length: count }, () => anyJson(next, names, 4));
  });
}

const payloadNames = [
  'children', 'title', 'description', 'criteria', 'duplicate', 'target', 'code_ref', 'estimate_minutes', 'priority',
  'labels', 'stage', 'assignee', 'parent', 'due_date', 'archived', 'body', 'archive', 'create_missing',
];
const proposalNames = ['id', 'task', 'task_key', 'kind', 'payload', 'rationale', 'source', 'created_at', 'created_by_name', 'before'];

/** A record with the members a proposal is read by, each of any kind, of one of the kinds and a known source. */
function anyProposal(next: (below: number) => number, kinds: readonly string[]): unknown {
  return {
    ...anyRecord(next, { names: proposalNames }),
    id: next(3),
    task: next(3),
    kind: ['', ...kinds][next(kinds.length + 1)],
    payload: anyRecord(next, { names: payloadNames }, 2),
    before: anyRecord(next, { names: payloadNames }),
    source: { ...anyRecord(next, { names: ['model', 'prompt', 'agent'] }), kind: ['ai', 'conversation', 7][next(3)] },
  };
}

/** `count` entries of a proposals list for each seed: mostly records close to proposals, else any JSON. */
export function anyProposalEntries(seeds: readonly number[], count: number, kinds: readonly string[]): unknown[] {
  return seeds.flatMap((seed) => {
    const next = seededRandom(seed);
    return Array.from({ length: count }, () =>
      next(3) === 0 ? anyJson(next, [...proposalNames, ...payloadNames], 4) : anyProposal(next, kinds),
    );
  });
}
