// The navigation state of one workspace and the NavCtx value built from it. Nothing of it is
// stored: a fresh workspace starts at Home with an empty history.
import { useCallback, useMemo, useRef, useState } from 'preact/hooks';
import type { Nav, NewTicketDefaults, View } from '../nav';
import type { Store } from '../store';
import { goBack, goTo, startPlace, type Place } from './history';
import { viewDefaults } from './viewDefaults';

export interface ShellState {
  nav: Nav;
  /** Null while the new-ticket dialog is closed. */
  newTicketDefaults: NewTicketDefaults | null;
  closeNewTicket: () => void;
  paletteOpen: boolean;
  closePalette: () => void;
}

/** `beforeTicketOpens` runs as any ticket is opened, to make room for it. */
export function useShellState(projectById: Store['projectById'], beforeTicketOpens: () => void): ShellState {
  const [place, setPlace] = useState<Place>(startPlace);
  const [selected, setSelected] = useState<number | null>(null);
  const latestBefore = useRef(beforeTicketOpens);
  latestBefore.current = beforeTicketOpens;
  const openTicket = useCallback((id: number | null) => {
    if (id !== null) latestBefore.current();
    setSelected(id);
  }, []);
  const [newTicketDefaults, setNewTicketDefaults] = useState<NewTicketDefaults | null>(null);
  const [paletteOpen, setPaletteOpen] = useState(false);

  // They read the place current when called, so one pair serves the whole life of the shell.
  const go = useCallback((target: View) => setPlace((current) => goTo(current, target)), []);
  const back = useCallback(() => setPlace(goBack), []);
  const find = useCallback(() => setPaletteOpen(true), []);
  const closePalette = useCallback(() => setPaletteOpen(false), []);
  const closeNewTicket = useCallback(() => setNewTicketDefaults(null), []);

  const { view, backStack } = place;
  const canGoBack = backStack.length > 0;
  // Rebuilt only on a real change of navigation, so the readers of useNav re-render only then.
  const nav = useMemo<Nav>(
    () => ({
      view,
      go,
      back,
      canGoBack,
      selected,
      openTicket,
      newTicket: (defaults) => setNewTicketDefaults(defaults ?? viewDefaults(view, projectById)),
      find,
    }),
    [view, go, back, canGoBack, selected, openTicket, projectById, find],
  );
  return { nav, newTicketDefaults, closeNewTicket, paletteOpen, closePalette };
}
