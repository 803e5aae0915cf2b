// Arbitrary JSON values for property tests of readers, from a seed so a failure repeats. Object
// keys are drawn mostly from the names the readers look for, so that values reach deep.

/** A seeded generator of whole numbers below a bound. */
export function seeded(seed: number): (below: number) => number {
  let state = seed >>> 0;
  return (below: number) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % below;
  };
}

const texts = ['', ' ', 'x', 'Studio', 'running', 'waiting', 'done', 'failed', 'cancelled', 'agent', 'user', 'text', '2026-05-01T10:00:00Z', 'soon', '/w', '🚀', '\r\n', 'w1'];
const numbers = [0, 1, -1, 7, 55, 1.5, 1e21, Number.MAX_SAFE_INTEGER];

export interface AnyJsonOptions {
  /** The member names to draw from beside a few of their own. */
  keys: readonly string[];
  depth?: number;
}

/** One arbitrary JSON value. */
export function anyJson(next: (below: number) => number, { keys, depth = 4 }: AnyJsonOptions): unknown {
  const kind = next(depth <= 0 ? 5 : 8);
  switch (kind) {
    case 0:
      return null;
    case 1:
      return next(2) === 0;
    case 2:
      return numbers[next(numbers.length)];
    case 3:
    case 4:
      return texts[next(texts.length)];
    case 5:
      return Array.from({ length: next(4) }, () => anyJson(next, { keys, depth: depth - 1 }));
    default: {
      const value: Record<string, unknown> = {};
      for (let n = next(7); n > 0; n--) {
        const key = next(6) === 0 ? texts[next(texts.length)] : keys[next(keys.length)];
        value[key] = anyJson(next, { keys, depth: depth - 1 });
      }
      return value;
    }
  }
}

/** `count` arbitrary values for each of the seeds. */
export function anyJsonValues(seeds: readonly number[], count: number, options: AnyJsonOptions): unknown[] {
  return seeds.flatMap((seed) => {
    const next = seeded(seed);
    return Array.from({ length: count }, () => anyJson(next, options));
  });
}
