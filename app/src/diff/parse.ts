// Reading the unified diff text that Git sends into files, hunks and lines.

export type DiffStatus = 'added' | 'deleted' | 'modified' | 'renamed' | 'copied';

export interface DiffLine {
  kind: 'context' | 'add' | 'del';
  text: string;
  oldNo: number | null;
  newNo: number | null;
  noNewline: boolean;
}

export interface DiffHunk {
  header: string;
  oldStart: number;
  oldLines: number;
  newStart: number;
  newLines: number;
  section: string;
  lines: DiffLine[];
}

export interface DiffFile {
  oldPath: string | null;
  newPath: string | null;
  path: string;
  status: DiffStatus;
  binary: boolean;
  similarity: number | null;
  oldMode: string | null;
  newMode: string | null;
  hunks: DiffHunk[];
  additions: number;
  deletions: number;
}

// The section text may hold any character, a carriage return or a line separator too.
const hunkHeader = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@ ?([^]*)$/;
const binaryLine = /^([^]+) differ$/;
/** A merge commit's combined diff: its files have no single side to compare. */
const combinedStarts = ['diff --cc ', 'diff --combined '];
const cEscapes: Readonly<Record<string, number>> = { n: 10, t: 9, r: 13, '"': 34, '\\': 92, a: 7, b: 8, f: 12, v: 11 };
const utf8 = new TextEncoder();

/** Reads git's quoting of an unusual path: C escapes over UTF-8 bytes; an unquoted text stays. */
export function unquotePath(text: string): string {
  if (text.length < 2 || !text.startsWith('"') || !text.endsWith('"')) return text;
  const bytes: number[] = [];
  const body = Array.from(text.slice(1, -1));
  for (let i = 0; i < body.length; i++) {
    const ch = body[i];
    if (ch !== '\\' || i + 1 === body.length) {
      bytes.push(...utf8.encode(ch));
      continue;
    }
    const next = body[++i];
    const octal = body.slice(i, i + 3).join('');
    if (/^[0-7]{3}$/.test(octal)) {
      bytes.push(parseInt(octal, 8) & 0xff);
      i += 2;
    } else {
      bytes.push(...(cEscapes[next] !== undefined ? [cEscapes[next]] : utf8.encode(next)));
    }
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

const withoutSidePrefix = (path: string) => (path.startsWith('a/') || path.startsWith('b/') ? path.slice(2) : path);

/** A path of a minus, plus or binary line; null for /dev/null. Git ends a name that holds a
 * space with a tab, so the text before a tab is the name as it is, a trailing space included. */
function pathText(text: string): string | null {
  const tab = text.indexOf('\t');
  const path = unquotePath(tab >= 0 ? text.slice(0, tab) : text.trim());
  return path === '/dev/null' ? null : withoutSidePrefix(path);
}

/** The end of the quoted text that starts at `start`, just past its closing quote. */
function quotedEnd(text: string, start: number): number {
  for (let i = start + 1; i < text.length; i++) {
    if (text[i] === '\\') i++;
    else if (text[i] === '"') return i + 1;
  }
  return text.length;
}

/** The two paths of a "diff --git" line's rest, or null when it gives none. */
function gitLinePaths(rest: string): [string, string] | null {
  if (rest.startsWith('"')) {
    const end = quotedEnd(rest, 0);
    const second = rest.slice(end).trim();
    return [withoutSidePrefix(unquotePath(rest.slice(0, end))), withoutSidePrefix(unquotePath(second))];
  }
  const splits: [string, string][] = [];
  for (let at = rest.indexOf(' b/'); at >= 0; at = rest.indexOf(' b/', at + 1)) {
    splits.push([withoutSidePrefix(rest.slice(0, at)), withoutSidePrefix(rest.slice(at + 1))]);
  }
  return splits.find(([a, b]) => a === b) ?? splits[0] ?? null;
}

function newFile(): DiffFile {
  return {
    oldPath: null,
    newPath: null,
    path: '',
    status: 'modified',
    binary: false,
    similarity: null,
    oldMode: null,
    newMode: null,
    hunks: [],
    additions: 0,
    deletions: 0,
  };
}

function finishFile(file: DiffFile, gitPaths: [string, string] | null): DiffFile {
  const keepsPaths = file.status === 'modified' || file.status === 'renamed' || file.status === 'copied';
  if (gitPaths && keepsPaths && file.oldPath === null && file.newPath === null) {
    [file.oldPath, file.newPath] = gitPaths;
  }
  if (gitPaths && file.status === 'added' && file.newPath === null) file.newPath = gitPaths[1];
  if (gitPaths && file.status === 'deleted' && file.oldPath === null) file.oldPath = gitPaths[0];
  if (file.status === 'modified' && file.hunks.length > 0) {
    if (file.oldPath === null) file.status = 'added';
    else if (file.newPath === null) file.status = 'deleted';
  }
  file.path = file.newPath ?? file.oldPath ?? '';
  for (const line of file.hunks.flatMap((hunk) => hunk.lines)) {
    if (line.kind === 'add') file.additions++;
    else if (line.kind === 'del') file.deletions++;
  }
  return file;
}

/** The header lines that set a file's status, paths and modes, each with what it does. */
const headerRules: [prefix: string, apply: (file: DiffFile, rest: string, gitPaths: [string, string] | null) => void][] = [
  ['--- ', (file, rest) => (file.oldPath = pathText(rest))],
  ['+++ ', (file, rest) => (file.newPath = pathText(rest))],
  ['new file mode ', (file, rest) => ((file.status = 'added'), (file.newMode = rest.trim()))],
  ['deleted file mode ', (file, rest) => ((file.status = 'deleted'), (file.oldMode = rest.trim()))],
  ['old mode ', (file, rest) => (file.oldMode = rest.trim())],
  ['new mode ', (file, rest) => (file.newMode = rest.trim())],
  ['similarity index ', (file, rest) => (file.similarity = /^\d+/.test(rest) ? parseInt(rest, 10) : null)],
  ['rename from ', (file, rest) => ((file.status = 'renamed'), (file.oldPath = unquotePath(rest)))],
  ['rename to ', (file, rest) => ((file.status = 'renamed'), (file.newPath = unquotePath(rest)))],
  ['copy from ', (file, rest) => ((file.status = 'copied'), (file.oldPath = unquotePath(rest)))],
  ['copy to ', (file, rest) => ((file.status = 'copied'), (file.newPath = unquotePath(rest)))],
  ['Binary files ', markBinary],
  ['GIT binary patch', (file) => (file.binary = true)],
];

/** The two sides of a binary line's "X and Y", split only where X reads as a/… or /dev/null and Y
 * as b/… or /dev/null (names may hold " and "): where both name the same path, else the first. */
function binaryPaths(rest: string): [string | null, string | null] | null {
  const match = binaryLine.exec(rest);
  if (!match) return null;
  const sides = match[1];
  const splits: [string, string][] = [];
  for (let at = sides.indexOf(' and '); at >= 0; at = sides.indexOf(' and ', at + 1)) {
    const [from, to] = [unquotePath(sides.slice(0, at).trim()), unquotePath(sides.slice(at + 5).trim())];
    if ((from === '/dev/null' || from.startsWith('a/')) && (to === '/dev/null' || to.startsWith('b/'))) {
      splits.push([sides.slice(0, at), sides.slice(at + 5)]);
    }
  }
  const [from, to] = splits.find(([a, b]) => pathText(a) === pathText(b)) ?? splits[0] ?? [];
  return from === undefined ? null : [pathText(from), pathText(to)];
}

/** A binary file; "X and Y differ" tells added or deleted by /dev/null on a side, and names the
 * paths that no "diff --git" line gave. */
function markBinary(file: DiffFile, rest: string, gitPaths: [string, string] | null): void {
  file.binary = true;
  const paths = binaryPaths(rest);
  if (!paths) return;
  const [from, to] = paths;
  if (from === null) file.status = 'added';
  else if (to === null) file.status = 'deleted';
  if (gitPaths) return;
  file.oldPath ??= from;
  file.newPath ??= to;
}

/** The reader's place in the text: the current file, its hunk and the lines the hunk still expects. */
class DiffReader {
  readonly files: DiffFile[] = [];
  private file: DiffFile | null = null;
  private gitPaths: [string, string] | null = null;
  private hunk: DiffHunk | null = null;
  private oldNo = 0;
  private newNo = 0;
  private oldLeft = 0;
  private newLeft = 0;
  /** Inside a merge's combined diff, which is skipped up to the next "diff --git" line. */
  private combined = false;

  read(line: string, next: string | undefined): void {
    if (this.readHunkLine(line)) return;
    if (line.startsWith('\\')) return this.markNoNewline();
    if (line.startsWith('diff --git ')) return this.startFile(gitLinePaths(line.slice('diff --git '.length)));
    if (combinedStarts.some((start) => line.startsWith(start))) return this.skipCombined();
    if (this.combined) return;
    if (!this.file) {
      // Without git's headers a file starts at a minus line that a plus line follows.
      if (!line.startsWith('--- ') || !next?.startsWith('+++ ')) return;
      this.startFile(null);
    }
    if (this.startHunk(line)) return;
    if (line.startsWith('--- ') && this.file!.hunks.length > 0) this.startFile(null);
    const rule = headerRules.find(([prefix]) => line.startsWith(prefix));
    rule?.[1](this.file!, line.slice(rule[0].length), this.gitPaths);
  }

  finish(): DiffFile[] {
    if (this.file) this.files.push(finishFile(this.file, this.gitPaths));
    this.file = null;
    return this.files;
  }

  private startFile(paths: [string, string] | null): void {
    this.finish();
    this.file = newFile();
    this.gitPaths = paths;
    this.hunk = null;
    this.oldLeft = this.newLeft = 0;
    this.combined = false;
  }

  private skipCombined(): void {
    this.finish();
    this.hunk = null;
    this.oldLeft = this.newLeft = 0;
    this.combined = true;
  }

  /** True when the line belongs to the hunk that still expects lines. */
  private readHunkLine(line: string): boolean {
    if (!this.hunk || (this.oldLeft <= 0 && this.newLeft <= 0)) return false;
    if (line === '' || line.startsWith(' ')) {
      this.push('context', line, this.oldNo++, this.newNo++);
      this.oldLeft--;
      this.newLeft--;
    } else if (line.startsWith('-') && this.oldLeft > 0) {
      this.push('del', line, this.oldNo++, null);
      this.oldLeft--;
    } else if (line.startsWith('+') && this.newLeft > 0) {
      this.push('add', line, null, this.newNo++);
      this.newLeft--;
    } else if (line.startsWith('\\')) {
      this.markNoNewline();
    } else {
      this.oldLeft = this.newLeft = 0;
      return false;
    }
    return true;
  }

  private push(kind: DiffLine['kind'], line: string, oldNo: number | null, newNo: number | null): void {
    this.hunk!.lines.push({ kind, text: line.slice(1), oldNo, newNo, noNewline: false });
  }

  private markNoNewline(): void {
    const last = this.hunk?.lines.at(-1);
    if (last) last.noNewline = true;
  }

  private startHunk(line: string): boolean {
    const match = hunkHeader.exec(line);
    if (!match) return false;
    const count = (text: string | undefined) => (text === undefined ? 1 : Number(text));
    this.hunk = {
      header: line,
      oldStart: Number(match[1]),
      oldLines: count(match[2]),
      newStart: Number(match[3]),
      newLines: count(match[4]),
      section: match[5],
      lines: [],
    };
    this.file!.hunks.push(this.hunk);
    this.oldNo = this.hunk.oldStart;
    this.newNo = this.hunk.newStart;
    this.oldLeft = this.hunk.oldLines;
    this.newLeft = this.hunk.newLines;
    return true;
  }
}

/** The files of a unified diff; a text that is not a diff gives none. */
export function parseUnifiedDiff(text: string): DiffFile[] {
  const pieces = text.split('\n');
  if (pieces.at(-1) === '') pieces.pop();
  const lines = pieces.map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line));
  const reader = new DiffReader();
  lines.forEach((line, k) => reader.read(line, lines[k + 1]));
  return reader.finish();
}
