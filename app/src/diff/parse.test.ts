import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { parseUnifiedDiff, unquotePath, type DiffFile } from './parse';

/** A diff that git wrote (fixtures/make.sh makes them). */
const gitFixture = (name: string) => readFileSync(join(import.meta.dirname, 'fixtures', name), 'utf8');

// What git writes for one commit with a new file under a quoted name, an edit that ends without
// a newline, a binary change, a path with a space, an added and a deleted file, a rename with an
// edit and a mode change.
const commitDiff = `diff --git "a/caf\\303\\251.txt" "b/caf\\303\\251.txt"
new file mode 100644
index 0000000..c600332
--- /dev/null
+++ "b/caf\\303\\251.txt"
@@ -0,0 +1 @@
+é
diff --git a/keep.txt b/keep.txt
index f384549..daea82f 100644
--- a/keep.txt
+++ b/keep.txt
@@ -1,4 +1,5 @@
 one
-two
+2
 three
 four
+five
\\ No newline at end of file
diff --git a/logo.bin b/logo.bin
index 8352675..a903574 100644
Binary files a/logo.bin and b/logo.bin differ
diff --git a/my file.txt b/my file.txt
index 587be6b..975fbec 100644
--- a/my file.txt\t
+++ b/my file.txt\t
@@ -1 +1 @@
-x
+y
diff --git a/new.txt b/new.txt
new file mode 100644
index 0000000..3e75765
--- /dev/null
+++ b/new.txt
@@ -0,0 +1 @@
+new
diff --git a/old.txt b/old.txt
deleted file mode 100644
index 286c5f5..0000000
--- a/old.txt
+++ /dev/null
@@ -1 +0,0 @@
-gone
diff --git a/moved.txt b/renamed.txt
similarity index 58%
rename from moved.txt
rename to renamed.txt
index 600d48a..34f6f94 100644
--- a/moved.txt
+++ b/renamed.txt
@@ -2,4 +2,4 @@ alpha
 beta
 gamma
 delta
-epsilon
+epsilon changed
diff --git a/run.sh b/run.sh
old mode 100644
new mode 100755
`;

// A rename without changes and a binary file added.
const renameAndBinaryDiff = `diff --git a/keep.txt b/kept.txt
similarity index 100%
rename from keep.txt
rename to kept.txt
diff --git a/pic.png b/pic.png
new file mode 100644
index 0000000..d0c3599
Binary files /dev/null and b/pic.png differ
`;

const summary = (f: DiffFile) => ({
  path: f.path,
  oldPath: f.oldPath,
  newPath: f.newPath,
  status: f.status,
  binary: f.binary,
  additions: f.additions,
  deletions: f.deletions,
});

describe('parseUnifiedDiff', () => {
  it('reads every file of a commit with its paths, status and counts', () => {
    expect(parseUnifiedDiff(commitDiff).map(summary)).toEqual([
      { path: 'café.txt', oldPath: null, newPath: 'café.txt', status: 'added', binary: false, additions: 1, deletions: 0 },
      { path: 'keep.txt', oldPath: 'keep.txt', newPath: 'keep.txt', status: 'modified', binary: false, additions: 2, deletions: 1 },
      { path: 'logo.bin', oldPath: 'logo.bin', newPath: 'logo.bin', status: 'modified', binary: true, additions: 0, deletions: 0 },
      { path: 'my file.txt', oldPath: 'my file.txt', newPath: 'my file.txt', status: 'modified', binary: false, additions: 1, deletions: 1 },
      { path: 'new.txt', oldPath: null, newPath: 'new.txt', status: 'added', binary: false, additions: 1, deletions: 0 },
      { path: 'old.txt', oldPath: 'old.txt', newPath: null, status: 'deleted', binary: false, additions: 0, deletions: 1 },
      { path: 'renamed.txt', oldPath: 'moved.txt', newPath: 'renamed.txt', status: 'renamed', binary: false, additions: 1, deletions: 1 },
      { path: 'run.sh', oldPath: 'run.sh', newPath: 'run.sh', status: 'modified', binary: false, additions: 0, deletions: 0 },
    ]);
  });

  it('numbers the lines of a hunk and marks the last one that lacks a newline', () => {
    const keep = parseUnifiedDiff(commitDiff)[1];
    expect(keep.hunks).toHaveLength(1);
    const row = (l: { kind: string; text: string; oldNo: number | null; newNo: number | null; noNewline: boolean }) =>
      [l.kind, l.text, l.oldNo, l.newNo, l.noNewline];
    expect(keep.hunks[0].lines.map(row)).toEqual([
      ['context', 'one', 1, 1, false],
      ['del', 'two', 2, null, false],
      ['add', '2', null, 2, false],
      ['context', 'three', 3, 3, false],
      ['context', 'four', 4, 4, false],
      ['add', 'five', null, 5, true],
    ]);
  });

  it('keeps a rename’s similarity and section text, and a mode change’s modes', () => {
    const files = parseUnifiedDiff(commitDiff);
    expect(files[6].similarity).toBe(58);
    expect(files[6].hunks[0]).toMatchObject({ header: '@@ -2,4 +2,4 @@ alpha', section: 'alpha', oldStart: 2, newStart: 2 });
    expect(files[7]).toMatchObject({ oldMode: '100644', newMode: '100755', hunks: [] });
  });

  it('reads a rename without changes and a binary file added', () => {
    expect(parseUnifiedDiff(renameAndBinaryDiff).map(summary)).toEqual([
      { path: 'kept.txt', oldPath: 'keep.txt', newPath: 'kept.txt', status: 'renamed', binary: false, additions: 0, deletions: 0 },
      { path: 'pic.png', oldPath: null, newPath: 'pic.png', status: 'added', binary: true, additions: 0, deletions: 0 },
    ]);
    expect(parseUnifiedDiff(renameAndBinaryDiff)[0].similarity).toBe(100);
  });

  it.each([
    ['old count left out', '@@ -3 +3,2 @@ main', { oldStart: 3, oldLines: 1, newStart: 3, newLines: 2, section: 'main' }],
    ['both counts left out, no section', '@@ -1 +1 @@', { oldLines: 1, newLines: 1, section: '' }],
    ['zero counts', '@@ -0,0 +1,2 @@', { oldStart: 0, oldLines: 0, newLines: 2 }],
  ])('reads a hunk header with %s', (_case, header, fields) => {
    const [file] = parseUnifiedDiff(`diff --git a/f b/f\n--- a/f\n+++ b/f\n${header}\n+x\n+y\n`);
    expect(file.hunks[0]).toMatchObject({ header, ...fields });
  });

  it('reads a diff without git headers, starting a file at each minus line', () => {
    const text = '--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1 @@\n+hello\n--- a/x.txt\t2026-01-01\n+++ b/x.txt\t2026-01-02\n@@ -1 +1 @@\n-a\n+b\n';
    expect(parseUnifiedDiff(text).map((f) => [f.path, f.status])).toEqual([
      ['new.txt', 'added'],
      ['x.txt', 'modified'],
    ]);
  });

  it('takes lines that look like headers as lines while the hunk expects them', () => {
    const text = 'diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n--- not a header\n-diff --git a/x b/x\n+++ added\n+@@ -1 +1 @@\n';
    const [file] = parseUnifiedDiff(text);
    expect(file.hunks[0].lines.map((l) => [l.kind, l.text])).toEqual([
      ['del', '-- not a header'],
      ['del', 'diff --git a/x b/x'],
      ['add', '++ added'],
      ['add', '@@ -1 +1 @@'],
    ]);
  });

  it('reads carriage returns at line ends as part of the line break', () => {
    const [file] = parseUnifiedDiff('diff --git a/f b/f\r\n--- a/f\r\n+++ b/f\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n');
    expect(file.hunks[0].lines.map((l) => l.text)).toEqual(['a', 'b']);
    expect(file.path).toBe('f');
  });

  it.each([
    ['a path with " b/" in it', 'diff --git a/x b/y b/x b/y', 'x b/y'],
    ['a quoted pair', 'diff --git "a/tab\\there" "b/tab\\there"', 'tab\there'],
    ['different paths without a rename line', 'diff --git a/one b/two', 'two'],
  ])('takes the paths of a mode-only change from its git line: %s', (_case, gitLine, path) => {
    const [file] = parseUnifiedDiff(`${gitLine}\nold mode 100644\nnew mode 100755\n`);
    expect(file.path).toBe(path);
  });

  it.each(['', 'hello\nworld\n', 'not a diff at all', '@@ -1 +1 @@\n-a\n+b\n'])('finds no files in %j', (text) => {
    expect(parseUnifiedDiff(text)).toEqual([]);
  });
});

describe('parseUnifiedDiff on diffs made by git', () => {
  it('reads hunks whose section text holds a carriage return, U+2028 or U+2029', () => {
    const files = parseUnifiedDiff(gitFixture('section-texts.diff'));
    expect(files.map(summary)).toEqual([
      { path: 'sections.txt', oldPath: 'sections.txt', newPath: 'sections.txt', status: 'modified', binary: false, additions: 6, deletions: 6 },
    ]);
    expect(files[0].hunks.map((h) => h.section)).toEqual(['carriage\rreturn', 'line\u2028separator', 'paragraph\u2029separator']);
    expect(files[0].hunks[0].lines.filter((l) => l.kind !== 'context').map((l) => l.text)).toEqual(['a', '--- a', 'A', '--- A']);
  });

  it('keeps the paths of binary files whose names hold " and "', () => {
    expect(parseUnifiedDiff(gitFixture('binary-and-names.diff')).map(summary)).toEqual([
      { path: 'birds and bees.bin', oldPath: 'birds and bees.bin', newPath: null, status: 'deleted', binary: true, additions: 0, deletions: 0 },
      { path: 'cats and dogs.bin', oldPath: 'cats and dogs.bin', newPath: 'cats and dogs.bin', status: 'modified', binary: true, additions: 0, deletions: 0 },
      { path: 'old and new.bin', oldPath: null, newPath: 'old and new.bin', status: 'added', binary: true, additions: 0, deletions: 0 },
    ]);
  });

  it('keeps the space at the end of a file name', () => {
    expect(parseUnifiedDiff(gitFixture('trailing-space.diff')).map(summary)).toEqual([
      { path: 'notes ', oldPath: 'notes ', newPath: 'notes ', status: 'modified', binary: false, additions: 1, deletions: 1 },
    ]);
  });

  it('shows no files for the combined diff of a merge commit, and reads the files after it', () => {
    const merge = gitFixture('merge-combined.diff');
    expect(parseUnifiedDiff(merge)).toEqual([]);
    expect(parseUnifiedDiff(merge + gitFixture('trailing-space.diff')).map((f) => f.path)).toEqual(['notes ']);
  });

  it.each([
    ['a/ and b/ sides', 'Binary files a/cats and dogs.bin and b/cats and dogs.bin differ', ['cats and dogs.bin', 'cats and dogs.bin']],
    ['a side of /dev/null', 'Binary files /dev/null and b/old and new.bin differ', [null, 'old and new.bin']],
    ['quoted sides', 'Binary files "a/caf\\303\\251 and x" and "b/caf\\303\\251 and x" differ', ['café and x', 'café and x']],
    ['sides of another form', 'Binary files old/cats and dogs.bin and new/cats and dogs.bin differ', [null, null]],
  ])('takes the paths of a binary line that a git line without paths precedes: %s', (_case, line, paths) => {
    const [file] = parseUnifiedDiff(`diff --git unsplittable\n${line}\n`);
    expect([file.binary, file.oldPath, file.newPath]).toEqual([true, ...paths]);
  });
});

describe('unquotePath', () => {
  it.each([
    ['"caf\\303\\251.txt"', 'café.txt'],
    ['"\\346\\227\\245\\346\\234\\254.md"', '日本.md'],
    ['"a\\"b\\\\c\\td"', 'a"b\\c\td'],
    ['"\\q"', 'q'],
    ['plain name.txt', 'plain name.txt'],
    ['"unbalanced', '"unbalanced'],
  ])('reads %s', (quoted, path) => {
    expect(unquotePath(quoted)).toBe(path);
  });
});

describe('parseUnifiedDiff on mangled diffs', () => {
  // A small seeded generator, so a failure repeats.
  function random(seed: number) {
    let state = seed >>> 0;
    return (below: number) => {
      state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
      return state % below;
    };
  }

  const pieces = ['', ' ', '+', '-', '\\', '@@ -1 +1 @@', '@@ -2,0 +0,9 @@ x', 'diff --git ', '--- ', '+++ ', '"', '\\3', '\t', '\r', 'a/', 'b/', '/dev/null', 'Binary files ', ' and ', ' differ', 'rename to ', 'é'];

  function mangle(text: string, next: (below: number) => number): string {
    const lines = text.split('\n');
    for (let edits = next(6); edits >= 0; edits--) {
      const at = next(lines.length);
      const line = lines[at];
      switch (next(5)) {
        case 0:
          lines.splice(at, 1);
          break;
        case 1:
          lines.splice(at, 0, line);
          break;
        case 2:
          lines[at] = line.slice(0, next(line.length + 1));
          break;
        case 3:
          lines[at] = pieces[next(pieces.length)] + line.slice(next(line.length + 1));
          break;
        default:
          lines[at] = line + pieces[next(pieces.length)];
      }
    }
    return lines.join('\n');
  }

  it.each([1, 2, 3, 4, 5, 6, 7, 8])('reads every mangled text without failing, with sound counts (seed %i)', (seed) => {
    const next = random(seed);
    for (let round = 0; round < 250; round++) {
      const files = parseUnifiedDiff(mangle(next(2) ? commitDiff : renameAndBinaryDiff, next));
      for (const file of files) {
        const lines = file.hunks.flatMap((hunk) => hunk.lines);
        expect(file.additions).toBe(lines.filter((l) => l.kind === 'add').length);
        expect(file.deletions).toBe(lines.filter((l) => l.kind === 'del').length);
        expect(file.path).toBe(file.newPath ?? file.oldPath ?? '');
        for (const hunk of file.hunks) {
          const olds = hunk.lines.filter((l) => l.kind !== 'add').map((l) => l.oldNo);
          const news = hunk.lines.filter((l) => l.kind !== 'del').map((l) => l.newNo);
          expect(olds).toEqual(olds.map((_, k) => hunk.oldStart + k));
          expect(news).toEqual(news.map((_, k) => hunk.newStart + k));
        }
      }
    }
  });
});
