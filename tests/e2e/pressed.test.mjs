import { test } from 'node:test';
import assert from 'node:assert/strict';
import { signInToDemo, useAppSession, useFakeBacklog } from './webdriver.mjs';

// A button that holds a choice shows whether it is pressed, in both themes: its border and fill,
// as drawn over the page's background, differ plainly from those of an unpressed one.
const app = useAppSession();
const backlog = useFakeBacklog();

const pause = (ms) => `await new Promise((r) => setTimeout(r, ${ms}));`;
/** The smallest difference in one colour channel (0 to 255) that a person sees at a glance. */
const plain = 48;

/** In the page: the border and fill colours of a button, each as [r, g, b] over the page. */
const looks = `
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const paint = canvas.getContext('2d', { willReadFrequently: true });
  const overPage = (color) => {
    paint.fillStyle = getComputedStyle(document.body).backgroundColor;
    paint.fillRect(0, 0, 1, 1);
    paint.fillStyle = color;
    paint.fillRect(0, 0, 1, 1);
    return [...paint.getImageData(0, 0, 1, 1).data.slice(0, 3)];
  };
  const look = (button) => {
    const style = getComputedStyle(button);
    return { border: overPage(style.borderTopColor), fill: overPage(style.backgroundColor) };
  };`;

const apart = (a, b) => Math.max(...[0, 1, 2].map((i) => Math.abs(a[i] - b[i])));

/** Checks, in both themes, that `pressed` and `unpressed` (page expressions, each a button) look
 * plainly different, and takes a screenshot of each theme. */
async function pressedShows(name, pressed, unpressed) {
  for (const theme of ['light', 'dark']) {
    await app.run(`document.documentElement.setAttribute('data-theme', ${JSON.stringify(theme)}); ${pause(600)}`);
    const { value } = await app.run(`${looks}
      const [on, off] = [${pressed}, ${unpressed}];
      return { pressed: on.getAttribute('aria-pressed'), unpressed: off.getAttribute('aria-pressed'), on: look(on), off: look(off) };`);
    assert.equal(value.pressed, 'true');
    assert.equal(value.unpressed, 'false');
    const difference = Math.max(apart(value.on.border, value.off.border), apart(value.on.fill, value.off.fill));
    assert.ok(difference >= plain, `${name} in ${theme}: ${JSON.stringify(value)}`);
    await app.screenshot(`pressed-${name}-${theme}`);
  }
  await app.run(`document.documentElement.removeAttribute('data-theme');`);
}

const button = (group, text) => `[...document.querySelectorAll('${group} button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)})`;

test('the autopilot’s chosen mode shows', async () => {
  await signInToDemo(app, backlog.url);
  await app.pressKeys('\uE009', ',');
  const autopilot = '[aria-label="Autopilot"]';
  await app.waitFor(button(autopilot, 'Off'));
  await app.run(`${button(autopilot, 'Off')}.scrollIntoView({ block: 'center' });`);
  await pressedShows('autopilot', button(autopilot, 'Off'), button(autopilot, 'On'));
});

test('the Work page’s Mine, This machine and Agents only show when they are on', async () => {
  await app.pressKeys('\uE009', '3');
  const show = '.work-show';
  await app.waitFor(button(show, 'Mine'));
  await app.run(`${button(show, 'Mine')}.click(); ${pause(300)}`);
  await pressedShows('work-mine', button(show, 'Mine'), button(show, 'This machine'));
  await app.run(`${button(show, 'Mine')}.click(); ${button(show, 'This machine')}.click(); ${pause(300)}`);
  await pressedShows('work-this-machine', button(show, 'This machine'), button(show, 'Mine'));

  await app.run(`${button('.feed-filters', 'Agents only')}.click(); ${pause(300)}`);
  await pressedShows('work-agents-only', button('.feed-filters', 'Agents only'), button(show, 'Mine'));
});
