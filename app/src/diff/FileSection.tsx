// One file of the diff: its head with the status and counts, and its lines once it comes into view.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Ref } from 'preact';
import { Icon } from '../components';
import { Hunks, rowCountOf, type Layout } from './lines';
import type { DiffFile, DiffStatus } from './parse';

/** A file with more changed lines than this is folded until asked for. */
const largeFileLines = 2000;

const statusMarks: Record<DiffStatus, { label: string; tone: string }> = {
  added: { label: 'Added', tone: 'done' },
  deleted: { label: 'Deleted', tone: 'failed' },
  modified: { label: 'Changed', tone: 'running' },
  renamed: { label: 'Renamed', tone: 'waiting' },
  copied: { label: 'Copied', tone: 'waiting' },
};

const binaryNotes: Partial<Record<DiffStatus, string>> = {
  added: 'Binary file added.',
  deleted: 'Binary file deleted.',
};

function pathLabel(file: DiffFile): string {
  const moved = file.status === 'renamed' || file.status === 'copied';
  return moved ? `${file.oldPath} → ${file.newPath}` : file.path;
}

/** What a file without lines to draw says instead, or null when it has lines. */
function noteOf(file: DiffFile): string | null {
  if (file.binary) return binaryNotes[file.status] ?? 'Binary file changed.';
  if (file.hunks.length > 0) return null;
  if (file.status === 'renamed') return `Renamed from ${file.oldPath} without changes.`;
  if (file.newMode && file.oldMode !== file.newMode) return `Mode changed ${file.oldMode ?? ''} → ${file.newMode}.`;
  return 'No changed lines.';
}

/**
 * True once the element has come near the scrolled body's view, and from then on. Without an
 * intersection observer everything counts as in view.
 */
function useRevealed(element: { current: Element | null }, root: { current: Element | null }): boolean {
  const [revealed, setRevealed] = useState(typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    if (revealed || !element.current) return;
    // A view's height ahead and behind, so lines are there before they scroll in.
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setRevealed(true), {
      root: root.current,
      rootMargin: '100% 0px',
    });
    observer.observe(element.current);
    return () => observer.disconnect();
  }, [revealed, element, root]);
  return revealed;
}

export interface FileSectionProps {
  file: DiffFile;
  index: number;
  layout: Layout;
  active: boolean;
  collapsed: boolean;
  shownAnyway: boolean;
  onToggle: (index: number) => void;
  onShowAnyway: (index: number) => void;
  sectionRef: Ref<HTMLElement>;
  body: { current: HTMLElement | null };
}

export function FileSection(props: FileSectionProps) {
  const { file, index, active, collapsed } = props;
  const mark = statusMarks[file.status];
  return (
    <section class={active ? 'dfile on' : 'dfile'} ref={props.sectionRef}>
      <div class="dfile-head">
        <button
          type="button"
          class="icon-btn tiny"
          title={collapsed ? 'Expand' : 'Collapse'}
          aria-expanded={!collapsed}
          onClick={() => props.onToggle(index)}
        >
          <Icon name={collapsed ? 'chevron' : 'down'} size={14} />
        </button>
        <span class={`wmark w-${mark.tone}`}>{mark.label}</span>
        <span class="dfile-path">{pathLabel(file)}</span>
        {!file.binary && (
          <span class="small nowrap">
            <span class="d-plus">+{file.additions}</span> <span class="d-minus">−{file.deletions}</span>
          </span>
        )}
      </div>
      {!collapsed && <FileBody {...props} />}
    </section>
  );
}

function FileBody({ file, index, layout, shownAnyway, onShowAnyway, body }: FileSectionProps) {
  const note = noteOf(file);
  const changed = file.additions + file.deletions;
  if (note) return <div class="dnote">{note}</div>;
  if (changed > largeFileLines && !shownAnyway) {
    return (
      <div class="dnote warn">
        Large file, {changed.toLocaleString()} changed lines.{' '}
        <button type="button" class="btn-mini" onClick={() => onShowAnyway(index)}>
          Show anyway
        </button>
      </div>
    );
  }
  return <LazyHunks file={file} index={index} layout={layout} body={body} />;
}

/** The hunks once they come near the view; until then a block of about their height. */
function LazyHunks({ file, index, layout, body }: Pick<FileSectionProps, 'file' | 'index' | 'layout' | 'body'>) {
  const placeholder = useRef<HTMLDivElement>(null);
  const revealed = useRevealed(placeholder, body);
  // Keyed by the layout: a new layout starts drawing its rows a slice at a time again.
  if (revealed) return <Hunks key={layout} hunks={file.hunks} layout={layout} file={index} />;
  return <div ref={placeholder} class="dlines" style={{ height: `${rowCountOf(file.hunks, layout) * 1.55}em` }} />;
}
