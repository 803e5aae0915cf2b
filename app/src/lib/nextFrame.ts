// Work that should not share a task with what came before it: the frame between them is painted.

/** How long to wait for a frame that may never come: a hidden window draws none. */
const noFrameMs = 100;

/** Resolves in the next frame, before it is drawn; after a while when no frame comes. */
export function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      cancelAnimationFrame(frame);
      resolve();
    };
    const timer = setTimeout(done, noFrameMs);
    const frame = requestAnimationFrame(done);
  });
}
