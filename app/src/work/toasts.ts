// A toast: a short notice in the corner of the window.

export interface Toast {
  id: number;
  kind: string;
  title: string;
  body?: string;
  taskId?: number;
  action?: { label: string; run: () => void };
  ttl?: number;
}

/** How long a toast without a ttl of its own stays, in milliseconds. */
export const defaultToastTtl = 6000;
