// The work keys, on whatever view the person is: work the ticket, toggle its transcript, put
// away a toast or the transcript, and bring TKH forward on the ticket's run.
import { useEffect, useRef } from 'preact/hooks';
import { isTypingTarget, modalOpen } from '../lib';
import { useNav, type Nav } from '../nav';
import { useStore, type Store } from '../store';
import { isLive, opensFolderInTkh, useWork, workAsked, type WorkValue } from '../work';

/** The ticket the keys act on: the open one, else the focused card of a project view. */
function targetTicket(nav: Nav): number | null {
  if (nav.selected !== null) return nav.selected;
  return nav.view.kind === 'project' && nav.view.focus !== undefined ? nav.view.focus : null;
}

function takeKey(event: KeyboardEvent): void {
  event.preventDefault();
  event.stopImmediatePropagation();
}

export function workKey(event: KeyboardEvent, work: WorkValue, store: Store, nav: Nav): void {
  if (modalOpen()) return;
  const control = event.ctrlKey || event.metaKey;
  const key = event.key.toLowerCase();
  const target = targetTicket(nav);

  if (control && event.shiftKey && key === 'w') {
    takeKey(event);
    if (target === null) return;
    const known = [...store.open, ...(store.project?.tickets ?? [])].find((t) => t.id === target);
    void workAsked(work, known, target, store.setBanner);
    return;
  }
  if (control && event.shiftKey && key === 't') {
    takeKey(event);
    if (work.transcriptTask !== null) work.openTranscript(null);
    else if (target !== null && work.sessionFor(target)?.conversation) work.openTranscript(target);
    return;
  }
  if (isTypingTarget(event.target) || control || event.altKey) return;

  if (key === 'escape') {
    if (work.toasts.length > 0) {
      event.stopImmediatePropagation();
      work.dismissToast();
    } else if (work.transcriptTask !== null) {
      event.stopImmediatePropagation();
      work.openTranscript(null);
    }
    return;
  }
  if (key === 'o' && !event.shiftKey && nav.view.kind !== 'work') {
    const ticket = target ?? work.transcriptTask;
    const s = ticket === null ? undefined : work.sessionFor(ticket);
    if (!s) return;
    event.preventDefault();
    if (opensFolderInTkh(s)) void work.openInTkh(s).catch(() => {});
    else if (isLive(s) || s.conversation) void work.focusTkh(s).catch(() => {});
  }
}

/** One key listener on the window, ahead of every other handler, for as long as it is mounted. */
export function WorkShortcuts() {
  const latest = useRef({ work: useWork(), store: useStore(), nav: useNav() });
  latest.current = { work: useWork(), store: useStore(), nav: useNav() };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => workKey(event, latest.current.work, latest.current.store, latest.current.nav);
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
  return null;
}
