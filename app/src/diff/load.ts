// Reading a commit, a pull request or a comparison from Git into what the viewer shows.
import { api } from '../api';
import { formatDateTime } from '../format';
import { aheadText, pullStateMark, shortSha, type Mark } from '../git';
import { textOf, type JsonObject } from '../lib';
import { parseUnifiedDiff, type DiffFile } from './parse';

/** What the diff viewer shows. */
export type DiffSource =
  | { kind: 'commit'; repo: string; sha: string }
  | { kind: 'pr'; repo: string; number: number }
  | { kind: 'compare'; repo: string; base: string; head: string };

export interface LoadedDiff {
  ref: string;
  title: string;
  badge: Mark | null;
  sub: string;
  description: string;
  sha: string | null;
  files: DiffFile[];
  truncated: boolean;
}

/** What a reply gives before its diff text is read into files. */
type ReadDiff = Omit<LoadedDiff, 'files'> & { diff: string };

/** The diff text and its cut flag, as the commit and compare replies carry them. */
function diffOf(reply: JsonObject): Pick<ReadDiff, 'diff' | 'truncated'> {
  return { diff: textOf(reply.diff) ?? '', truncated: reply.truncated === true };
}

const text = (value: unknown) => textOf(value) ?? '';
const countOf = (value: unknown) => (typeof value === 'number' ? value : 0);

async function readCommit(repo: string, sha: string): Promise<ReadDiff> {
  const commit = (await api.git.commit(repo, sha)) as JsonObject;
  const hash = text(commit.hash);
  return {
    ref: text(commit.short) || shortSha(hash),
    title: text(commit.subject),
    badge: null,
    sub: `${text(commit.author)} · ${formatDateTime(text(commit.date))} · ${repo}`,
    description: text(commit.body),
    sha: hash || null,
    ...diffOf(commit),
  };
}

async function readPull(repo: string, number: number): Promise<ReadDiff> {
  const pull = (await api.git.pull(repo, number)) as JsonObject;
  const compare = (pull.compare ?? {}) as JsonObject;
  if (compare.error !== undefined && compare.error !== null) {
    throw new Error(`The pull request's branches can't be compared: ${text(compare.error) || String(compare.error)}`);
  }
  const base = text(pull.base);
  const created = text(pull.created_at);
  return {
    ref: `#${number}`,
    title: text(pull.title),
    badge: pullStateMark(textOf(pull.status), pull.is_draft === true),
    sub:
      `${text(pull.author) || 'Someone'} · ${text(pull.head)} → ${base} · ${aheadText(countOf(compare.ahead), base)}` +
      (created ? ` · ${formatDateTime(created)}` : ''),
    description: text(pull.description),
    sha: textOf(pull.head_sha) || null,
    ...diffOf(compare),
  };
}

async function readCompare(repo: string, base: string, head: string): Promise<ReadDiff> {
  const compare = (await api.git.compare(repo, base, head)) as JsonObject;
  const behind = countOf(compare.behind);
  return {
    ref: head,
    title: aheadText(countOf(compare.ahead), base),
    badge: null,
    sub: behind ? `${repo} · ${behind} behind ${base}` : repo,
    description: '',
    sha: null,
    ...diffOf(compare),
  };
}

function readDiffSource(source: DiffSource): Promise<ReadDiff> {
  switch (source.kind) {
    case 'commit':
      return readCommit(source.repo, source.sha);
    case 'pr':
      return readPull(source.repo, source.number);
    case 'compare':
      return readCompare(source.repo, source.base, source.head);
  }
}

/** Asks for the source at once; reads its diff text into files, and answers, once `ready` has resolved too. */
export async function loadDiffSource(source: DiffSource, ready?: Promise<unknown>): Promise<LoadedDiff> {
  const { diff, ...read } = await readDiffSource(source);
  await ready;
  return { ...read, files: parseUnifiedDiff(diff) };
}
