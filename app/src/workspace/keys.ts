// The workspace's global keys: the first row that matches acts, and the handling ends there.
import { isTypingTarget } from '../lib';
import type { ProjectMode, View } from '../nav';

export type ShellAction =
  | { kind: 'find' }
  | { kind: 'new-ticket' }
  | { kind: 'go'; view: View }
  | { kind: 'refresh' }
  | { kind: 'back' }
  | { kind: 'copy-key'; id: number }
  | { kind: 'close-ticket' };

export interface KeyContext {
  view: View;
  selected: number | null;
}

interface KeyRow {
  /** The row's action for the key, or null when the row does not match. */
  read: (event: KeyboardEvent, context: KeyContext) => ShellAction | null;
  /** The browser's own use of the key is held back, so F5 never reloads the page. */
  preventDefault: boolean;
}

// Meta counts as Ctrl; a modifier a row does not name is not looked at.
const ctrl = (event: KeyboardEvent) => event.ctrlKey || event.metaKey;
const keyOf = (event: KeyboardEvent) => event.key.toLowerCase();
const dialogOpen = () => document.querySelector('.modal-scrim') !== null;
const when = (matches: boolean, action: ShellAction) => (matches ? action : null);

const modeKeys: Readonly<Record<string, ProjectMode>> = { b: 'board', l: 'list', c: 'code' };

function withCtrl(key: string, action: ShellAction): KeyRow {
  return { read: (event) => when(ctrl(event) && keyOf(event) === key, action), preventDefault: true };
}

const rows: readonly KeyRow[] = [
  withCtrl('k', { kind: 'find' }),
  {
    read: (event) => when(ctrl(event) && !event.shiftKey && keyOf(event) === 'n', { kind: 'new-ticket' }),
    preventDefault: true,
  },
  withCtrl('1', { kind: 'go', view: { kind: 'home' } }),
  withCtrl('2', { kind: 'go', view: { kind: 'mine' } }),
  withCtrl('3', { kind: 'go', view: { kind: 'work' } }),
  withCtrl('4', { kind: 'go', view: { kind: 'suggestions' } }),
  withCtrl(',', { kind: 'go', view: { kind: 'settings' } }),
  {
    read: (event) => when(keyOf(event) === 'f5' || (ctrl(event) && keyOf(event) === 'r'), { kind: 'refresh' }),
    preventDefault: true,
  },
  { read: (event) => when(event.altKey && event.key === 'ArrowLeft', { kind: 'back' }), preventDefault: true },
  {
    read: (event, { selected }) => {
      if (!ctrl(event) || !event.shiftKey || keyOf(event) !== 'c') return null;
      return selected === null || isTypingTarget(event.target) ? null : { kind: 'copy-key', id: selected };
    },
    preventDefault: true,
  },
  {
    read: (event, context) =>
      when(event.key === 'Escape' && context.selected !== null && !isTypingTarget(event.target), {
        kind: 'close-ticket',
      }),
    preventDefault: false,
  },
  {
    read: (event, { view }) => {
      const key = keyOf(event);
      if (ctrl(event) || event.altKey || event.shiftKey || !Object.hasOwn(modeKeys, key)) return null;
      if (view.kind !== 'project' || dialogOpen() || isTypingTarget(event.target)) return null;
      return { kind: 'go', view: { kind: 'project', projectId: view.projectId, mode: modeKeys[key] } };
    },
    preventDefault: false,
  },
];

/** What a key pressed in the workspace does, and whether the browser's own action is held back. */
export function shellKeyAction(
  event: KeyboardEvent,
  context: KeyContext,
): { action: ShellAction; preventDefault: boolean } | null {
  for (const row of rows) {
    const action = row.read(event, context);
    if (action) return { action, preventDefault: row.preventDefault };
  }
  return null;
}
