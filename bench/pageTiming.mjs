// Timing in the application's own web view, shared by the benchmarks that drive it.

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const median = (values) => values.toSorted((a, b) => a - b)[Math.floor(values.length / 2)];
// Page code: a timer set in the next frame runs once that frame is painted.
export const painted = 'await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));';
// Page code: resolves once `done()` holds, checked on every change of the page.
export const until = `const until = (done) => new Promise((resolve) => {
  if (done()) return resolve();
  const watch = new MutationObserver(() => done() && (watch.disconnect(), resolve()));
  watch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
});`;
// Page code: starts noting the longest gap between two frames, until `longestFrameGap`.
export const watchFrameGaps = `
  const gaps = (window.benchGaps = { longest: 0, last: performance.now(), on: true });
  const frame = (now) => {
    gaps.longest = Math.max(gaps.longest, now - gaps.last);
    gaps.last = now;
    if (gaps.on) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;
// Page code: stops the watch and returns the longest gap, ms.
export const longestFrameGap = 'window.benchGaps.on = false; return window.benchGaps.longest;';

/** Runs page code that returns a figure; fails with the page's error. */
export async function figure(app, what, body, ...args) {
  const { value, error } = await app.run(body, ...args);
  if (error) throw new Error(`${what}: ${error}`);
  return value;
}

export const cell = (value, width) => value.toFixed(1).padStart(width);

/** The figures found over their goals so far, as lines to print. */
const missed = [];

/**
 * Notes `value` against its goal, the most it may be; the text to print beside the figure. A figure
 * over its goal fails the run once `endWithGoals` is called.
 */
export function againstGoal(what, value, goal, unit) {
  const met = value <= goal;
  if (!met) missed.push(`${what}: ${value.toFixed(1)}${unit}, the goal ${goal}${unit}`);
  return `goal ≤ ${goal}${unit}${met ? '' : ', over'}`;
}

/** Prints the figures over their goals; the process then ends in failure when there is one. */
export function endWithGoals() {
  for (const line of missed) console.log(`  over the goal: ${line}`);
  if (missed.length > 0) process.exitCode = 1;
}
