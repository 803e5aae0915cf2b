import type { ComponentChildren } from 'preact';

/** A key cap; a shortcut is written as one per key. */
export function Kbd({ children }: { children?: ComponentChildren }) {
  return <kbd class="kbd">{children}</kbd>;
}
