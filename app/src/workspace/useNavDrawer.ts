// The phone's navigation drawer: the title bar's Menu button turns it over, and any move
// elsewhere closes it. Other devices show the sidebar always, so the drawer stays shut.
import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { navToggleEvent } from '../frame';
import type { View } from '../nav';

export function useNavDrawer(phone: boolean, view: View, selected: number | null) {
  const [open, setOpen] = useState(false);

  useEffect(() => {
    if (!phone) return;
    const toggle = () => setOpen((was) => !was);
    window.addEventListener(navToggleEvent, toggle);
    return () => window.removeEventListener(navToggleEvent, toggle);
  }, [phone]);

  // Before paint, so the drawer never shows over the view it led to.
  useLayoutEffect(() => setOpen(false), [view, selected]);

  return { open, close: () => setOpen(false) };
}
