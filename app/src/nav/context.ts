import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { NewTicketDefaults, View } from './view';

/** The workspace's navigation, as every part of it reads it. */
export interface Nav {
  view: View;
  go: (view: View) => void;
  back: () => void;
  canGoBack: boolean;
  selected: number | null;
  openTicket: (id: number | null) => void;
  newTicket: (defaults?: NewTicketDefaults | null) => void;
  find: () => void;
}

export const NavCtx = createContext<Nav | null>(null);

export function useNav(): Nav {
  const nav = useContext(NavCtx);
  if (!nav) throw new Error('useNav outside NavCtx');
  return nav;
}
