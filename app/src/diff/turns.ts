// The order in which the files of the viewer draw their slices: one slice per frame, whichever
// file it belongs to, so that the page paints between any two.
const waiting: (() => void)[] = [];
let turn: { frame: number; timer?: ReturnType<typeof setTimeout> } | null = null;
let drewInThisTask = false;

function nextTurn() {
  turn = {
    frame: requestAnimationFrame(() => {
      if (turn) turn.timer = setTimeout(runTurn, 0);
    }),
  };
}

function runTurn() {
  turn = null;
  waiting.shift()?.();
  if (waiting.length) nextTurn();
}

/** Runs `work` in a task of its own after the next frame, once the slices asked for before it have run; gives what cancels it. */
export function inTurn(work: () => void): () => void {
  waiting.push(work);
  if (!turn) nextTurn();
  return () => {
    const index = waiting.indexOf(work);
    if (index >= 0) waiting.splice(index, 1);
    if (turn && !waiting.length) {
      cancelAnimationFrame(turn.frame);
      clearTimeout(turn.timer);
      turn = null;
    }
  };
}

/**
 * Whether a file may draw its first slice at once: no slice is waiting, and no other file drew one
 * in this task. Files come into view in separate observer callbacks of one task, each drawn at its
 * own microtask checkpoint, so the mark lasts until a later task.
 */
export function mayDrawNow(): boolean {
  if (drewInThisTask || turn || waiting.length) return false;
  drewInThisTask = true;
  afterThisTask(() => {
    drewInThisTask = false;
  });
  return true;
}

/** Calls back in a task of its own once this one has ended: a posted message, which no timer delays. */
function afterThisTask(callback: () => void): void {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    callback();
  };
  channel.port2.postMessage(null);
}
