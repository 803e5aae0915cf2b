// Word-level comparison of two texts, and the words two texts share.

export type WordOp = 'same' | 'del' | 'add';

export interface WordPart {
  op: WordOp;
  text: string;
}

/** A shared-word run: a stretch of text whose words are all shared (hit) or none are. */
export interface WordRun {
  text: string;
  hit: boolean;
}

/** The largest longest-common-subsequence table `wordDiff` builds, in cells. */
export const wordDiffCellLimit = 4_000_000;

// White space; a word that may go on through one apostrophe or hyphen; any other character.
const tokenPattern = /\s+|[\p{L}\p{N}_]+(?:['\u2019-][\p{L}\p{N}_]+)*|[^]/gu;
const blankPattern = /^\s+$/u;
const trailingBlankPattern = /\s*$/u;

function tokensOf(text: string): string[] {
  return text.match(tokenPattern) ?? [];
}

/** A token with the white space that follows it. */
interface Unit {
  core: string;
  ws: string;
}

function unitsOf(text: string): Unit[] {
  const units: Unit[] = [];
  for (const token of tokensOf(text)) {
    const last = units.at(-1);
    if (!blankPattern.test(token)) units.push({ core: token, ws: '' });
    else if (last) last.ws += token;
    else units.push({ core: '', ws: token });
  }
  return units;
}

const sameUnit = (a: Unit, b: Unit) => a.core === b.core && a.ws === b.ws;

/** Appends to the last part when it has the same op; empty texts vanish. */
function emitter(parts: WordPart[]) {
  return (op: WordOp, text: string) => {
    if (!text) return;
    const last = parts.at(-1);
    if (last?.op === op) last.text += text;
    else parts.push({ op, text });
  };
}

type Emit = ReturnType<typeof emitter>;

const unitText = (units: Unit[]) => units.map((u) => u.core + u.ws).join('');

/** Longest-common-subsequence walk over the cores of two unit lists. */
function emitCommonWalk(left: Unit[], right: Unit[], emit: Emit): void {
  const d = left.length;
  const p = right.length;
  const ids = new Map<string, number>();
  const idOf = (core: string) => ids.get(core) ?? (ids.set(core, ids.size), ids.size - 1);
  const leftIds = left.map((u) => idOf(u.core));
  const rightIds = right.map((u) => idOf(u.core));
  const width = p + 1;
  const table = new Uint32Array((d + 1) * width);
  for (let i = d - 1; i >= 0; i--) {
    for (let j = p - 1; j >= 0; j--) {
      table[i * width + j] =
        leftIds[i] === rightIds[j]
          ? table[(i + 1) * width + j + 1] + 1
          : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }
  let i = 0;
  let j = 0;
  while (i < d && j < p) {
    if (leftIds[i] === rightIds[j]) {
      emit('same', left[i].core);
      if (left[i].ws === right[j].ws) emit('same', left[i].ws);
      else {
        emit('del', left[i].ws);
        emit('add', right[j].ws);
      }
      i++;
      j++;
    } else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) {
      emit('del', left[i].core + left[i].ws);
      i++;
    } else {
      emit('add', right[j].core + right[j].ws);
      j++;
    }
  }
  emit('del', unitText(left.slice(i)));
  emit('add', unitText(right.slice(j)));
}

/** Each changed stretch as all of its deletion, then all of its addition, then shared trailing space. */
function regroup(parts: WordPart[]): WordPart[] {
  const result: WordPart[] = [];
  const emit = emitter(result);
  let k = 0;
  while (k < parts.length) {
    if (parts[k].op === 'same') {
      emit('same', parts[k++].text);
      continue;
    }
    let removed = '';
    let added = '';
    for (; k < parts.length; k++) {
      const part = parts[k];
      if (part.op === 'del') removed += part.text;
      else if (part.op === 'add') added += part.text;
      else if (blankPattern.test(part.text) && k + 1 < parts.length && parts[k + 1].op !== 'same') {
        removed += part.text;
        added += part.text;
      } else break;
    }
    const trailing = removed && added ? trailingBlankPattern.exec(removed)![0] : '';
    const shared = trailing && added.endsWith(trailing) ? trailing : '';
    emit('del', removed.slice(0, removed.length - shared.length));
    emit('add', added.slice(0, added.length - shared.length));
    emit('same', shared);
  }
  return result;
}

/** The words changed between two texts: same and del parts give the old text, same and add the new. */
export function wordDiff(oldText: string, newText: string): WordPart[] {
  const left = unitsOf(oldText);
  const right = unitsOf(newText);
  let prefix = 0;
  while (prefix < left.length && prefix < right.length && sameUnit(left[prefix], right[prefix])) prefix++;
  let suffix = 0;
  while (
    suffix < left.length - prefix &&
    suffix < right.length - prefix &&
    sameUnit(left[left.length - 1 - suffix], right[right.length - 1 - suffix])
  ) {
    suffix++;
  }
  const parts: WordPart[] = [];
  const emit = emitter(parts);
  emit('same', unitText(left.slice(0, prefix)));
  const leftMiddle = left.slice(prefix, left.length - suffix);
  const rightMiddle = right.slice(prefix, right.length - suffix);
  const cells = (leftMiddle.length + 1) * (rightMiddle.length + 1);
  if (leftMiddle.length > 0 && rightMiddle.length > 0 && cells <= wordDiffCellLimit) {
    emitCommonWalk(leftMiddle, rightMiddle, emit);
  } else {
    emit('del', unitText(leftMiddle));
    emit('add', unitText(rightMiddle));
  }
  emit('same', unitText(left.slice(left.length - suffix)));
  return regroup(parts);
}

const stopWords = new Set(
  (
    'the and for with that this from into are was were not but its our out all can has have had will ' +
    'when what which then than they them there their been also any one two'
  ).split(' '),
);

function wordsOf(text: string): Set<string> {
  const words = (text.match(/[\p{L}\p{N}]{3,}/gu) ?? []).map((word) => word.toLowerCase());
  return new Set(words.filter((word) => !stopWords.has(word)));
}

/** The words of B that A has too: runs of three or more letters or digits, stop words left out. */
export function sharedWords(a: string, b: string): Set<string> {
  const inA = wordsOf(a);
  return new Set([...wordsOf(b)].filter((word) => inA.has(word)));
}

/** The text in runs, each run all shared words (hit) or all other text. */
export function markSharedWords(text: string, words: ReadonlySet<string>): WordRun[] {
  const runs: WordRun[] = [];
  for (const token of tokensOf(text)) {
    const hit = words.has(token.toLowerCase());
    const last = runs.at(-1);
    if (last?.hit === hit) last.text += token;
    else runs.push({ text: token, hit });
  }
  return runs;
}
