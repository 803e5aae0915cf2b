// The full-window diff viewer of a commit, a pull request or a comparison of two branches.
import { createPortal } from 'preact/compat';
import { useCallback, useContext, useEffect, useRef, useState } from 'preact/hooks';
import { ErrorNote, Icon, Kbd, SpinnerRow } from '../components';
import { DialogLayer, useDialogFocus } from '../frame';
import { gitErrorText } from '../git';
import { isTypingTarget, useLatestCall } from '../lib';
import { FileSection } from './FileSection';
import { readLayout, storeLayout } from './layoutChoice';
import type { Layout } from './lines';
import { loadDiffSource, type DiffSource, type LoadedDiff } from './load';
import type { DiffFile } from './parse';

/** How long the copy button shows its check, in milliseconds. */
const copiedMarkMs = 1500;

/** How far below the body's top a hunk still counts as the one at the top (with a pixel either way). */
const hunkSlack = 4;

const layoutNames: Record<Layout, string> = { unified: 'Unified', split: 'Side by side' };
const otherLayout = (layout: Layout): Layout => (layout === 'split' ? 'unified' : 'split');

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
const lastSegment = (path: string) => path.slice(path.lastIndexOf('/') + 1);

function toggled(set: ReadonlySet<number>, index: number): Set<number> {
  const next = new Set(set);
  if (!next.delete(index)) next.add(index);
  return next;
}

export function DiffViewer({ source, onClose }: { source: DiffSource; onClose: () => void }) {
  const [view, setView] = useState<LoadedDiff | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [layout, setLayout] = useState<Layout>(readLayout);
  const [collapsed, setCollapsed] = useState<ReadonlySet<number>>(new Set());
  const [shownAnyway, setShownAnyway] = useState<ReadonlySet<number>>(new Set());
  const [active, setActive] = useState(0);
  const [copied, setCopied] = useState(false);
  const dialog = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const sections = useRef<(HTMLElement | null)[]>([]);
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>();

  const loading = useLatestCall(
    (from: DiffSource) => loadDiffSource(from, openingEnded(dialog.current)),
    setView,
    (failure) => setError(gitErrorText(failure)),
  );
  const load = useCallback(() => {
    setView(null);
    setError(null);
    loading.call(source);
  }, [loading, source]);

  useEffect(load, [load]);
  // The viewer holds the focus itself, for its keys; then Tab stays among its controls.
  useEffect(() => dialog.current?.focus(), []);
  useDialogFocus(dialog);
  useEffect(() => storeLayout(layout), [layout]);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const sha = view?.sha ?? null;
  const copySha = useCallback(() => {
    if (!sha) return;
    navigator.clipboard?.writeText(sha).then(
      () => {
        setCopied(true);
        clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(false), copiedMarkMs);
      },
      () => {},
    );
  }, [sha]);

  const fileCount = view?.files.length ?? 0;
  const goToFile = useCallback(
    (index: number) => {
      if (index < 0 || index >= fileCount) return;
      setActive(index);
      setCollapsed((set) => (set.has(index) ? toggled(set, index) : set));
      requestAnimationFrame(() => {
        const section = sections.current[index];
        if (section && body.current) scrollToTop(body.current, section);
        tabs.current[index]?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      });
    },
    [fileCount],
  );

  const goToHunk = useCallback((direction: 1 | -1) => {
    if (!body.current) return;
    // `[` looks above the body's top, not the slack line: else a hunk just scrolled there is found again.
    const bodyTop = body.current.getBoundingClientRect().top;
    const headers = [...body.current.querySelectorAll<HTMLElement>('.dhunk')];
    const top = (header: HTMLElement) => header.getBoundingClientRect().top;
    const target =
      direction === 1
        ? headers.find((h) => top(h) > bodyTop + hunkSlack + 1)
        : headers.filter((h) => top(h) < bodyTop - 1).at(-1);
    if (!target) return;
    scrollToTop(body.current, target);
    setActive(Number(target.dataset.file));
  }, []);

  const keys = useRef({ onClose, copySha, goToFile, goToHunk, active });
  keys.current = { onClose, copySha, goToFile, goToHunk, active };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => handleKey(event, keys.current, setLayout);
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const layer = useContext(DialogLayer);
  const scrim = (
    <div
      class="modal-scrim diff-scrim"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div class="diffv" role="dialog" aria-modal="true" aria-label="Diff" tabIndex={-1} ref={dialog}>
        <Head view={view} failed={error !== null} layout={layout} copied={copied} onCopy={copySha} onLayout={setLayout} onClose={onClose} />
        {view && <Bar view={view} active={active} onTab={goToFile} tabs={tabs.current} />}
        <div class="diffv-body" ref={body}>
          {error ? (
            <ErrorNote text={error} onRetry={load} />
          ) : !view ? (
            <SpinnerRow label="Reading the diff from Git…" />
          ) : view.files.length === 0 ? (
            <div class="dnote">{emptyText(source)}</div>
          ) : (
            view.files.map((file, index) => (
              <FileSection
                key={index}
                file={file}
                index={index}
                layout={layout}
                active={index === active}
                collapsed={collapsed.has(index)}
                shownAnyway={shownAnyway.has(index)}
                onToggle={(i) => setCollapsed((set) => toggled(set, i))}
                onShowAnyway={(i) => setShownAnyway((set) => new Set(set).add(i))}
                sectionRef={(element) => {
                  sections.current[index] = element;
                }}
                body={body}
              />
            ))
          )}
        </div>
        <Foot layout={layout} hasSha={sha !== null} />
      </div>
    </div>
  );
  return layer ? createPortal(scrim, layer) : scrim;
}

/**
 * Resolves once the viewer's own opening motion has ended. The web view paints each of its frames
 * whole, so the files drawn meanwhile would add their text to every one of them. A motion that
 * never ends is not waited for.
 */
function openingEnded(viewer: HTMLElement | null): Promise<unknown> {
  const motion = (viewer?.getAnimations?.() ?? []).filter((animation) => animation.effect?.getTiming().iterations !== Infinity);
  return Promise.all(motion.map((animation) => animation.finished)).catch(() => undefined);
}

function emptyText(source: DiffSource): string {
  return source.kind === 'commit'
    ? 'No changed files to show (a merge commit shows its changes in its pull request).'
    : 'No changed files to show.';
}

function scrollToTop(body: HTMLElement, element: HTMLElement): void {
  body.scrollTop += element.getBoundingClientRect().top - body.getBoundingClientRect().top;
}

interface KeyActions {
  onClose: () => void;
  copySha: () => void;
  goToFile: (index: number) => void;
  goToHunk: (direction: 1 | -1) => void;
  active: number;
}

/** The viewer's keys, taken on the window before the page's other handlers see them. */
function handleKey(event: KeyboardEvent, actions: KeyActions, setLayout: (change: (l: Layout) => Layout) => void) {
  const consume = () => {
    event.preventDefault();
    event.stopPropagation();
  };
  const command = event.ctrlKey || event.metaKey;
  if (event.key === 'Escape') {
    consume();
    return actions.onClose();
  }
  if (command && !event.shiftKey && event.key.toLowerCase() === 'c') {
    // With text selected the ordinary copy happens.
    if (window.getSelection()?.toString()) return;
    consume();
    return actions.copySha();
  }
  if (command || event.altKey || isTypingTarget(event.target)) return;
  const keyActions: Record<string, () => void> = {
    n: () => actions.goToFile(actions.active + 1),
    p: () => actions.goToFile(actions.active - 1),
    ']': () => actions.goToHunk(1),
    '[': () => actions.goToHunk(-1),
    u: () => setLayout(otherLayout),
  };
  const key = event.key.length === 1 ? event.key.toLowerCase() : '';
  if (Object.hasOwn(keyActions, key)) {
    consume();
    keyActions[key]();
  } else if (/^[a-z]$/.test(key)) {
    // No other handler of the page acts on a letter while the viewer is open.
    event.stopPropagation();
  }
}

interface HeadProps {
  view: LoadedDiff | null;
  /** The read failed: the body says why, and nothing is being read. */
  failed: boolean;
  layout: Layout;
  copied: boolean;
  onCopy: () => void;
  onLayout: (layout: Layout) => void;
  onClose: () => void;
}

function Head({ view, failed, layout, copied, onCopy, onLayout, onClose }: HeadProps) {
  return (
    <div class="diffv-head">
      {view ? (
        <>
          <button type="button" class="diffv-ref" title="Copy the sha (Ctrl+C)" disabled={!view.sha} onClick={onCopy}>
            <Icon name={copied ? 'check' : 'copy'} size={13} /> {view.ref}
          </button>
          <span class="diffv-title ellipsis">{view.title}</span>
          {view.badge && (
            <span class={view.badge.tone === 'plain' ? 'wmark' : `wmark w-${view.badge.tone}`}>
              <Icon name={view.badge.icon} size={14} />
              {view.badge.label}
            </span>
          )}
          <span class="muted small">{view.sub}</span>
        </>
      ) : (
        !failed && <span class="diffv-title">Reading the diff…</span>
      )}
      <span class="spacer" />
      <div class="segmented">
        {(['unified', 'split'] as const).map((choice) => (
          <button
            type="button"
            class={choice === layout ? 'on' : undefined}
            title={`${layoutNames[choice]} (U toggles)`}
            onClick={() => onLayout(choice)}
          >
            {layoutNames[choice]}
          </button>
        ))}
      </div>
      <button type="button" class="icon-btn" title="Close (Esc)" onClick={onClose}>
        <Icon name="x" />
      </button>
    </div>
  );
}

function Bar({ view, active, onTab, tabs }: { view: LoadedDiff; active: number; onTab: (i: number) => void; tabs: (HTMLButtonElement | null)[] }) {
  const sum = (count: (file: DiffFile) => number) => view.files.reduce((total, file) => total + count(file), 0);
  return (
    <>
      {view.description.trim() && <div class="diffv-desc">{view.description}</div>}
      <div class="diffv-bar">
        <span class="small nowrap">
          {plural(view.files.length, 'file')}
          {' · '}
          <span class="d-plus">+{sum((f) => f.additions)}</span> <span class="d-minus">−{sum((f) => f.deletions)}</span>
        </span>
        <div class="dtabs">
          {view.files.map((file, index) => (
            <button
              type="button"
              class={index === active ? 'dtab on' : 'dtab'}
              title={file.path}
              ref={(element) => {
                tabs[index] = element;
              }}
              onClick={() => onTab(index)}
            >
              {lastSegment(file.path)}
            </button>
          ))}
        </div>
      </div>
      {view.truncated && <div class="dnote warn">The diff was cut at Git's size limit: the last file may end early.</div>}
    </>
  );
}

function Foot({ layout, hasSha }: { layout: Layout; hasSha: boolean }) {
  return (
    <div class="diffv-foot">
      <span>
        <Kbd>N</Kbd> <Kbd>P</Kbd> files
      </span>
      <span>
        <Kbd>]</Kbd> <Kbd>[</Kbd> hunks
      </span>
      <span>
        <Kbd>U</Kbd> {layout === 'split' ? 'unified' : 'side by side'}
      </span>
      {hasSha && (
        <span>
          <Kbd>Ctrl</Kbd> <Kbd>C</Kbd> copies the sha
        </span>
      )}
      <span>
        <Kbd>Esc</Kbd> closes
      </span>
    </div>
  );
}
