import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { DiffViewer } from './DiffViewer';
import { layoutKey } from './layoutChoice';
import type { DiffSource } from './load';

const repo = 'acme/web';
const sha = '3f2a9c1d0b7e6a5f4c3b2a1908f7e6d5c4b3a291';

// Three lines deleted and two added in their place, then a new file.
const appDiff = `diff --git a/src/app.ts b/src/app.ts
index 1111111..2222222 100644
--- a/src/app.ts
+++ b/src/app.ts
@@ -1,4 +1,3 @@ main
-const total = sum(items);
-const label = 'old';
-const removed = true;
+const total = reduce(items);
+const label = 'new';
 export {};
diff --git a/docs/readme.md b/docs/readme.md
new file mode 100644
--- /dev/null
+++ b/docs/readme.md
@@ -0,0 +1,2 @@
+# Read me
+Second line
\\ No newline at end of file
`;

const commitReply = (fields: Record<string, unknown> = {}) => ({
  hash: sha,
  short: '3f2a9c1',
  subject: 'Sum with reduce',
  author: 'Ada',
  date: '2026-03-04T10:20:00Z',
  body: 'Why: the sum helper is gone.',
  diff: appDiff,
  truncated: false,
  ...fields,
});

const commit: DiffSource = { kind: 'commit', repo, sha };
const notFound = { kind: 'http', status: 404, message: 'HTTP 404', detail: { detail: 'No such commit' } };

let shell: FakeShell;
/** What the git reads answer, by path; a thrown value is the failure. */
let answer: (path: string, query: [string, string][]) => unknown;
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  localStorage.clear();
  shell = installFakeShell();
  answer = () => commitReply();
  shell.answer('git_get', ({ path, query }) => answer(path, query ?? []));
  writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  window.getSelection()?.removeAllRanges();
});

async function openViewer(source: DiffSource = commit) {
  const onClose = vi.fn();
  const view = render(<DiffViewer source={source} onClose={onClose} />);
  await flush();
  return { onClose, ...view };
}

const gitPaths = () => shell.calls.filter((c) => c.cmd === 'git_get').map((c) => c.args.path);
const head = () => document.querySelector('.diffv-head')!.textContent;
const bar = () => document.querySelector('.diffv-bar')!.textContent;
const body = () => document.querySelector('.diffv-body')!.textContent;
const press = (key: string, init: KeyboardEventInit = {}, target: Element = document.body) =>
  fireEvent.keyDown(target, { key, ...init });
const rowTexts = (selector: string) => [...document.querySelectorAll(selector)].map((row) => row.textContent);
const marked = () => [...document.querySelectorAll('.wd-del, .wd-add')].map((m) => `${m.className}:${m.textContent}`);
const activeTab = () => document.querySelector('.dtab.on')!.textContent;

describe('loading', () => {
  it('reads the diff while a spinner shows, then shows the commit', async () => {
    let release!: (value: unknown) => void;
    answer = () => new Promise((resolve) => (release = resolve));
    await openViewer();
    expect(head()).toContain('Reading the diff…');
    expect(body()).toBe('Reading the diff from Git…');
    await act(async () => release(commitReply()));
    await flush();
    expect(gitPaths()).toEqual([`/git/api/repos/${repo}/commits/${sha}`]);
    expect(head()).toContain('3f2a9c1');
    expect(head()).toContain('Sum with reduce');
    expect(head()).toMatch(/Ada · .*2026.* · acme\/web/);
    expect(document.querySelector('.diffv-desc')!.textContent).toBe('Why: the sum helper is gone.');
    expect(bar()).toMatch(/^2 files · \+4 −3/);
    expect(rowTexts('.dtab')).toEqual(['app.ts', 'readme.md']);
    expect(screen.getByTitle('src/app.ts')).toBeTruthy();
  });

  /** Runs `check` with the viewer's own motion stood in for by `animations`: jsdom plays none. */
  async function withViewerMotion(animations: object[], check: () => Promise<void>) {
    Object.defineProperty(HTMLElement.prototype, 'getAnimations', {
      configurable: true,
      value(this: HTMLElement) {
        return this.classList.contains('diffv') ? animations : [];
      },
    });
    try {
      await check();
    } finally {
      delete (HTMLElement.prototype as Partial<HTMLElement>).getAnimations;
    }
  }

  it.each([
    ['ends', (motion: { end: () => void; cut: () => void }) => motion.end()],
    ['is cut short', (motion: { end: () => void; cut: () => void }) => motion.cut()],
  ])('reads at once but shows the files once its opening motion %s', async (_, settle) => {
    const motion = { end: () => {}, cut: () => {} };
    const finished = new Promise<void>((resolve, reject) => {
      motion.end = resolve;
      motion.cut = () => reject(new DOMException('The animation was cancelled.', 'AbortError'));
    });
    await withViewerMotion([{ finished }], async () => {
      await openViewer();
      expect(gitPaths()).toEqual([`/git/api/repos/${repo}/commits/${sha}`]);
      expect(body()).toBe('Reading the diff from Git…');
      expect(document.querySelector('.dfile')).toBeNull();
      await act(async () => settle(motion));
      await flush();
      expect(head()).toContain('Sum with reduce');
      expect(rowTexts('.dfile-path')).toEqual(['src/app.ts', 'docs/readme.md']);
    });
  });

  it('does not wait for a motion of its own that never ends', async () => {
    const endless = { finished: new Promise(() => {}), effect: { getTiming: () => ({ iterations: Infinity }) } };
    await withViewerMotion([endless], async () => {
      await openViewer();
      expect(rowTexts('.dfile-path')).toEqual(['src/app.ts', 'docs/readme.md']);
    });
  });

  it('shows the git error text of a failure, and reads again on Try again', async () => {
    answer = () => {
      throw notFound;
    };
    await openViewer();
    expect(screen.getByRole('alert').textContent).toContain(
      'Git has no such repository, branch or commit here (or it is not your organisation’s).',
    );
    expect(head()).not.toContain('Reading the diff…');
    answer = () => commitReply();
    fireEvent.click(screen.getByText('Try again'));
    await flush();
    expect(head()).toContain('Sum with reduce');
    expect(gitPaths()).toHaveLength(2);
  });

  it('reads a pull request with its mark, branches and ahead count', async () => {
    answer = () => ({
      number: 12,
      title: 'Faster totals',
      author: '',
      head: 'feature/ABC-12',
      base: 'main',
      status: 'open',
      is_draft: true,
      description: '  ',
      head_sha: sha,
      compare: { ahead: 1, behind: 0, diff: appDiff, truncated: true },
    });
    await openViewer({ kind: 'pr', repo, number: 12 });
    expect(gitPaths()).toEqual([`/git/api/repos/${repo}/pulls/12`]);
    expect(head()).toContain('#12');
    expect(head()).toContain('Draft');
    expect(head()).toContain('Someone · feature/ABC-12 → main · 1 commit ahead of main');
    expect(document.querySelector('.diffv-desc')).toBeNull();
    expect(screen.getByText("The diff was cut at Git's size limit: the last file may end early.")).toBeTruthy();
  });

  it('says why a pull request whose branches cannot be compared shows nothing', async () => {
    answer = () => ({ number: 3, title: 'Gone', head: 'x', base: 'main', status: 'open', compare: { error: 'head branch deleted' } });
    await openViewer({ kind: 'pr', repo, number: 3 });
    expect(screen.getByRole('alert').textContent).toContain("The pull request's branches can't be compared: head branch deleted");
  });

  it('reads a comparison of two branches, without a sha to copy', async () => {
    answer = () => ({ ahead: 3, behind: 2, diff: '', truncated: false });
    await openViewer({ kind: 'compare', repo, base: 'main', head: 'feature/x' });
    expect(shell.calls[0].args.query).toEqual([
      ['base', 'main'],
      ['head', 'feature/x'],
    ]);
    expect(head()).toContain('feature/x');
    expect(head()).toContain('3 commits ahead of main');
    expect(head()).toContain('acme/web · 2 behind main');
    expect((screen.getByTitle('Copy the sha (Ctrl+C)') as HTMLButtonElement).disabled).toBe(true);
    expect(body()).toBe('No changed files to show.');
    expect(document.querySelector('.diffv-foot')!.textContent).not.toContain('copies the sha');
  });

  it.each([
    ['no diff', 'not a diff'],
    ['the combined diff git gives a merge', readFileSync(join(import.meta.dirname, 'fixtures', 'merge-combined.diff'), 'utf8')],
  ])('tells that a merge commit shows its changes in its pull request: %s', async (_case, diff) => {
    answer = () => commitReply({ diff });
    await openViewer();
    expect(body()).toBe('No changed files to show (a merge commit shows its changes in its pull request).');
  });
});

describe('layouts', () => {
  it('shows each line as a row in the unified layout, words marked on paired lines only', async () => {
    await openViewer();
    expect(document.querySelector('.dlines.unified')).toBeTruthy();
    expect(rowTexts('.dfile')[0]).toContain('@@ -1,4 +1,3 @@  main');
    expect(rowTexts('.dlines.unified .dl').slice(0, 6)).toEqual([
      '1-const total = sum(items);',
      '2-const label = \'old\';',
      '3-const removed = true;',
      '1+const total = reduce(items);',
      '2+const label = \'new\';',
      '43 export {};',
    ]);
    // Marks come in a task after the next frame.
    await waitFor(() => expect(marked()).toEqual(['wd-del:sum', 'wd-del:old', 'wd-add:reduce', 'wd-add:new']));
  });

  it('puts a deleted run beside the added run in the side-by-side layout', async () => {
    localStorage.setItem(layoutKey, 'split');
    await openViewer();
    const rows = [...document.querySelectorAll('.dlines.split')[0].querySelectorAll('.drow')];
    const sides = rows.map((row) => [...row.children].map((cell) => cell.textContent));
    expect(sides).toEqual([
      ['1', 'const total = sum(items);', '1', 'const total = reduce(items);'],
      ['2', "const label = 'old';", '2', "const label = 'new';"],
      ['3', 'const removed = true;', '', ''],
      ['4', 'export {};', '3', 'export {};'],
    ]);
    expect(rows[2].children[3].childNodes).toHaveLength(0);
    await waitFor(() => expect(marked()).toEqual(['wd-del:sum', 'wd-add:reduce', 'wd-del:old', 'wd-add:new']));
  });

  it('marks a line that ends without a newline', async () => {
    await openViewer();
    // The second file draws in its turn, after the first.
    const mark = await screen.findByTitle('No newline at end of file');
    expect(mark.textContent).toBe(' ⊘');
    expect(mark.parentElement!.textContent).toBe('Second line ⊘');
  });

  it('switches with U and the buttons, keeps the choice, and opens the next viewer in it', async () => {
    const { unmount } = await openViewer();
    expect(localStorage.getItem(layoutKey)).toBe('unified');
    press('U');
    expect(document.querySelector('.dlines.split')).toBeTruthy();
    expect(localStorage.getItem(layoutKey)).toBe('split');
    expect(document.querySelector('.diffv-foot')!.textContent).toContain('unified');
    fireEvent.click(screen.getByTitle('Unified (U toggles)'));
    expect(localStorage.getItem(layoutKey)).toBe('unified');
    fireEvent.click(screen.getByTitle('Side by side (U toggles)'));
    unmount();
    await openViewer();
    expect(document.querySelector('.dlines.split')).toBeTruthy();
  });

  it('writes the stored layout as it opens', async () => {
    localStorage.setItem(layoutKey, 'something else');
    await openViewer();
    expect(localStorage.getItem(layoutKey)).toBe('unified');
  });
});

describe('files', () => {
  const changedLines = (count: number) =>
    `diff --git a/big.txt b/big.txt\n--- a/big.txt\n+++ b/big.txt\n@@ -1,${count} +0,0 @@\n${'-x\n'.repeat(count)}`;

  it.each([
    [2000, false],
    [2001, true],
  ])('folds a file of %i changed lines: %s', async (count, folded) => {
    // Lines are never drawn here: what counts is whether the file is folded.
    vi.stubGlobal('IntersectionObserver', class { observe() {} disconnect() {} });
    answer = () => commitReply({ diff: changedLines(count) });
    await openViewer();
    const note = screen.queryByText(/^Large file/);
    expect([note !== null, document.querySelector('.dfile .dlines') === null]).toEqual([folded, folded]);
    if (!folded) return;
    expect(note!.textContent).toContain('Large file, 2,001 changed lines.');
    fireEvent.click(screen.getByText('Show anyway'));
    expect(screen.queryByText(/^Large file/)).toBeNull();
    expect(document.querySelector('.dfile .dlines')).toBeTruthy();
  });

  it.each([
    ['a binary file added', 'diff --git a/p.png b/p.png\nnew file mode 100644\nBinary files /dev/null and b/p.png differ\n', 'Binary file added.'],
    ['a binary file deleted', 'diff --git a/p.png b/p.png\ndeleted file mode 100644\nBinary files a/p.png and /dev/null differ\n', 'Binary file deleted.'],
    ['a binary file changed', 'diff --git a/p.png b/p.png\nBinary files a/p.png and b/p.png differ\n', 'Binary file changed.'],
    ['a rename without changes', 'diff --git a/a.txt b/b.txt\nsimilarity index 100%\nrename from a.txt\nrename to b.txt\n', 'Renamed from a.txt without changes.'],
    ['a mode change', 'diff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 100755\n', 'Mode changed 100644 → 100755.'],
    ['a new empty file', 'diff --git a/e b/e\nnew file mode 100644\n', 'Mode changed  → 100644.'],
    ['a copy without a mode', 'diff --git a/a b/c\ncopy from a\ncopy to c\n', 'No changed lines.'],
  ])('notes %s', async (_case, diff, note) => {
    answer = () => commitReply({ diff });
    await openViewer();
    expect(document.querySelector('.dfile .dnote')!.textContent).toBe(note);
  });

  it('labels each file with its status, its paths and counts', async () => {
    answer = () => commitReply({ diff: `${appDiff}diff --git a/a.txt b/b.txt\nsimilarity index 100%\nrename from a.txt\nrename to b.txt\n` });
    await openViewer();
    expect(rowTexts('.dfile-head')).toEqual(['Changedsrc/app.ts+2 −3', 'Addeddocs/readme.md+2 −0', 'Renameda.txt → b.txt+0 −0']);
    expect(document.querySelector('.dfile-head .wmark')!.className).toBe('wmark w-running');
  });

  it('collapses and expands a file', async () => {
    await openViewer();
    fireEvent.click(screen.getAllByTitle('Collapse')[0]);
    expect(document.querySelectorAll('.dlines')).toHaveLength(1);
    fireEvent.click(screen.getByTitle('Expand'));
    expect(document.querySelectorAll('.dlines')).toHaveLength(2);
  });

  it('goes to files with N and P, with the tabs, and expands the file it goes to', async () => {
    await openViewer();
    expect(activeTab()).toBe('app.ts');
    fireEvent.click(screen.getAllByTitle('Collapse')[1]);
    press('n');
    expect(activeTab()).toBe('readme.md');
    expect(document.querySelectorAll('.dfile.on .dlines')).toHaveLength(1);
    press('N');
    expect(activeTab()).toBe('readme.md');
    press('p');
    expect(activeTab()).toBe('app.ts');
    press('p');
    expect(activeTab()).toBe('app.ts');
    fireEvent.click(screen.getByText('readme.md'));
    expect(activeTab()).toBe('readme.md');
  });
});

describe('drawing', () => {
  const manyLines = (count: number) =>
    `diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -0,0 +1,${count} @@\n${'+y\n'.repeat(count)}`;

  // Hundreds of rows in jsdom: slow on a busy machine.
  it('draws a long file a slice of rows per frame', { timeout: 30_000 }, async () => {
    vi.useFakeTimers();
    answer = () => commitReply({ diff: manyLines(350) });
    render(<DiffViewer source={commit} onClose={() => {}} />);
    const drawnAfterTask = async () => {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(0);
      });
      return document.querySelectorAll('.dl').length;
    };
    const drawnInEachFrame = [];
    for (let frame = 0; frame < 8; frame++) {
      drawnInEachFrame.push([await drawnAfterTask(), await drawnAfterTask()]);
      act(() => {
        vi.advanceTimersToNextFrame();
      });
    }
    // Tasks alone draw no further slice: a frame comes between any two.
    expect(drawnInEachFrame.filter(([first, second]) => first !== second)).toEqual([]);
    // The hunk header takes a row of the first slice.
    expect([...new Set(drawnInEachFrame.flat())]).toEqual([99, 199, 299, 350]);
    press('u');
    expect(document.querySelectorAll('.drow')).toHaveLength(99);
  });

  it('draws a file only once it comes near the view', async () => {
    const observed: { callback: IntersectionObserverCallback; element: Element }[] = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(private callback: IntersectionObserverCallback) {}
        observe(element: Element) {
          observed.push({ callback: this.callback, element });
        }
        disconnect() {}
      },
    );
    await openViewer();
    expect(document.querySelectorAll('.dl')).toHaveLength(0);
    expect(observed).toHaveLength(2);
    const [second] = observed.slice(1);
    act(() => second.callback([{ isIntersecting: true } as IntersectionObserverEntry], {} as IntersectionObserver));
    expect(rowTexts('.dl')).toEqual(['1+# Read me', '2+Second line ⊘']);
  });
});

describe('keys', () => {
  it('goes to the next and previous hunk with ] and [, making its file active', async () => {
    answer = () => commitReply({ diff: `${appDiff}diff --git a/c.txt b/c.txt\n--- a/c.txt\n+++ b/c.txt\n@@ -1 +1 @@\n-a\n+b\n@@ -9 +9 @@\n-c\n+d\n` });
    await openViewer();
    const viewBody = document.querySelector<HTMLElement>('.diffv-body')!;
    // Each file draws in its turn, a frame after the one before.
    await waitFor(() => expect(document.querySelectorAll('.dhunk')).toHaveLength(4));
    const headers = [...document.querySelectorAll<HTMLElement>('.dhunk')];
    expect(headers.map((h) => h.dataset.file)).toEqual(['0', '1', '2', '2']);
    // The body's top is at 100 and it is scrolled by scrollTop; the headers stand 200 apart.
    const topOf = (k: number) => 100 + 5 + 200 * k - viewBody.scrollTop;
    vi.spyOn(viewBody, 'getBoundingClientRect').mockReturnValue({ top: 100 } as DOMRect);
    headers.forEach((h, k) => vi.spyOn(h, 'getBoundingClientRect').mockImplementation(() => ({ top: topOf(k) }) as DOMRect));
    const steps: [string, number, string][] = [
      [']', 1, 'readme.md'],
      [']', 2, 'c.txt'],
      [']', 3, 'c.txt'],
      [']', 3, 'c.txt'],
      ['[', 2, 'c.txt'],
      ['[', 1, 'readme.md'],
      ['[', 0, 'app.ts'],
      ['[', 0, 'app.ts'],
    ];
    for (const [key, header, tab] of steps) {
      press(key);
      expect([topOf(header), activeTab()]).toEqual([100, tab]);
    }
  });

  it('closes on Escape, the close button and a press on the backdrop, not one inside', async () => {
    const { onClose } = await openViewer();
    press('Escape');
    fireEvent.click(screen.getByTitle('Close (Esc)'));
    fireEvent.mouseDown(document.querySelector('.diffv-body')!);
    expect(onClose).toHaveBeenCalledTimes(2);
    fireEvent.mouseDown(document.querySelector('.modal-scrim')!);
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it('takes the keyboard focus as it opens', async () => {
    await openViewer();
    expect(document.activeElement).toBe(document.querySelector('.diffv'));
  });

  it('copies the sha on Ctrl+C and shows a check for a moment', async () => {
    vi.useFakeTimers();
    render(<DiffViewer source={commit} onClose={() => {}} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    const icon = () => screen.getByTitle('Copy the sha (Ctrl+C)').querySelector('path')!.getAttribute('d');
    const copyIcon = icon();
    const event = press('c', { ctrlKey: true });
    expect(event).toBe(false);
    expect(writeText).toHaveBeenCalledWith(sha);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(icon()).not.toBe(copyIcon);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    expect(icon()).toBe(copyIcon);
  });

  it('leaves Ctrl+C to the ordinary copy while text is selected', async () => {
    await openViewer();
    window.getSelection()!.selectAllChildren(document.querySelector('.diffv-title')!);
    expect(press('c', { ctrlKey: true })).toBe(true);
    expect(writeText).not.toHaveBeenCalled();
  });

  it('shows no check when the clipboard refuses', async () => {
    writeText.mockImplementation(() => Promise.reject(new Error('denied')));
    await openViewer();
    const before = screen.getByTitle('Copy the sha (Ctrl+C)').innerHTML;
    fireEvent.click(screen.getByTitle('Copy the sha (Ctrl+C)'));
    await flush();
    expect(screen.getByTitle('Copy the sha (Ctrl+C)').innerHTML).toBe(before);
  });

  it('does nothing with its keys while the focus is in an input or a modifier is held', async () => {
    await openViewer();
    const input = document.createElement('input');
    document.body.append(input);
    try {
      press('u', {}, input);
      press('u', { altKey: true });
      press('n', { ctrlKey: true });
      expect(document.querySelector('.dlines.unified')).toBeTruthy();
      expect(activeTab()).toBe('app.ts');
    } finally {
      input.remove();
    }
  });

  it('stops other letters at the window without preventing their default', async () => {
    await openViewer();
    const seen = vi.fn();
    window.addEventListener('keydown', seen);
    try {
      expect(press('g')).toBe(true);
      expect(press('5')).toBe(true);
      expect(press('u')).toBe(false);
      expect(seen.mock.calls.map(([event]) => event.key)).toEqual(['5']);
    } finally {
      window.removeEventListener('keydown', seen);
    }
  });
});
