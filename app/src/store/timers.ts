// Every timer of the store under one roof, so that unmounting stops them all.

export class Timers {
  private readonly handles = new Map<string, ReturnType<typeof setTimeout>>();
  private closed = false;

  /** Runs the task once after the delay, in place of a pending one of the same name. */
  after(name: string, ms: number, task: () => void): void {
    this.cancel(name);
    if (this.closed) return;
    this.handles.set(
      name,
      setTimeout(() => {
        this.handles.delete(name);
        task();
      }, ms),
    );
  }

  cancel(name: string): void {
    clearTimeout(this.handles.get(name));
    this.handles.delete(name);
  }

  /** Cancels every timer and refuses new ones. */
  close(): void {
    this.closed = true;
    for (const handle of this.handles.values()) clearTimeout(handle);
    this.handles.clear();
  }
}
