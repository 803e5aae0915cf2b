// The corner stack of toasts. Each toast lives for its ttl; hovering it or focusing inside
// it holds the clock, so nobody loses a toast they are reading.
import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Icon } from '../components';
import { defaultToastTtl, workMarkOf, WorkMark, type Toast } from '../work';

/** The least life a toast keeps after the pointer or the focus leaves it, in milliseconds. */
export const minToastLifeAfterPause = 800;

/** The kinds drawn with a run status's mark. */
const workKinds: Readonly<Record<string, { status: string; label?: string }>> = {
  'needs-you': { status: 'waiting' },
  finished: { status: 'done' },
  accepted: { status: 'done', label: 'Accepted' },
  failed: { status: 'failed' },
};

/** The toast's extra class: the tone of its run status, "ai", or none. */
export function toastKindClass(kind: string): string {
  const work = Object.hasOwn(workKinds, kind) ? workKinds[kind] : undefined;
  if (work) return `w-${workMarkOf(work.status)!.tone}`;
  return kind === 'ai' ? 'ai' : '';
}

function ToastMark({ kind }: { kind: string }) {
  const work = Object.hasOwn(workKinds, kind) ? workKinds[kind] : undefined;
  if (work) return <WorkMark status={work.status} label={work.label} />;
  if (kind === 'ai') {
    return (
      <span class="wmark ai-mark">
        <Icon name="sparkle" size={14} />
        our model
      </span>
    );
  }
  return (
    <span class="wmark w-stale">
      <Icon name="clock" size={14} />
      Note
    </span>
  );
}

/** Removes the toast when its life runs out; the life counts only while not paused. */
function useToastLife(ttl: number | undefined, paused: boolean, expire: () => void): void {
  // Fixed at the first draw: a later change of the record's ttl does not count.
  const remaining = useRef(ttl ?? defaultToastTtl);
  const latestExpire = useRef(expire);
  latestExpire.current = expire;
  useEffect(() => {
    if (paused) return;
    const started = Date.now();
    const timer = setTimeout(() => latestExpire.current(), remaining.current);
    return () => {
      clearTimeout(timer);
      remaining.current = Math.max(minToastLifeAfterPause, remaining.current - (Date.now() - started));
    };
  }, [paused]);
}

export interface ToastCardProps {
  t: Toast;
  onDismiss: () => void;
  /** Present only for a toast about a ticket: opens it. */
  onOpen?: () => void;
}

export function ToastCard({ t, onDismiss, onOpen }: ToastCardProps) {
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  useToastLife(t.ttl, hovered || focused, onDismiss);
  const classes = ['toast', toastKindClass(t.kind)].filter(Boolean).join(' ');
  const runAction = () => {
    try {
      t.action!.run();
    } finally {
      onDismiss();
    }
  };

  return (
    <div
      class={classes}
      role="status"
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onFocusIn={() => setFocused(true)}
      onFocusOut={(event) => setFocused((event.currentTarget as Element).contains(event.relatedTarget as Node | null))}
    >
      <button type="button" class="toast-main" disabled={!onOpen} title={onOpen ? 'Open the ticket' : undefined} onClick={onOpen}>
        <ToastMark kind={t.kind} />
        <span class="toast-title">{t.title}</span>
        {t.body && <span class="toast-body">{t.body}</span>}
      </button>
      {t.action && (
        <button type="button" class="btn ghost small toast-action" onClick={runAction}>
          {t.action.label}
        </button>
      )}
      <button type="button" class="icon-btn" title="Dismiss (Esc)" onClick={onDismiss}>
        <Icon name="x" size={12} />
      </button>
    </div>
  );
}

export interface ToastStackProps {
  toasts: readonly Toast[];
  dismissToast: (id: number) => void;
  openTicket: (id: number) => void;
  /** The width at the window's right edge that the side panels on screen take, in px. */
  panelsWidth?: number;
}

/** The narrowest a toast still reads; with less room beside the panels (a phone's sheet) the
 * stack keeps its own place. */
const leastToastWidth = 240;
const toastMargin = 16;

/** The stack's place left of the side panels, whose controls it must not hide. */
function placeBeside(panelsWidth: number): JSX.CSSProperties | undefined {
  const room = window.innerWidth - panelsWidth - 2 * toastMargin;
  if (panelsWidth <= 0 || room < leastToastWidth) return undefined;
  return { right: `${panelsWidth + toastMargin}px`, maxWidth: `${room}px` };
}

export function ToastStack({ toasts, dismissToast, openTicket, panelsWidth = 0 }: ToastStackProps) {
  return (
    <div class="toasts" role="region" aria-live="polite" aria-label="Notifications" style={placeBeside(panelsWidth)}>
      {toasts.map((t) => {
        const dismiss = () => dismissToast(t.id);
        const taskId = t.taskId;
        const open =
          taskId === undefined
            ? undefined
            : () => {
                openTicket(taskId);
                dismiss();
              };
        return <ToastCard key={t.id} t={t} onDismiss={dismiss} onOpen={open} />;
      })}
    </div>
  );
}
