import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useAppSession } from './webdriver.mjs';

const app = useAppSession();

test('the stylesheet gives the two themes their own colours', async () => {
  const { value } = await app.run(`
    const colour = async (theme) => {
      document.documentElement.setAttribute('data-theme', theme);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return getComputedStyle(document.body).getPropertyValue('--bg').trim() || getComputedStyle(document.body).backgroundColor;
    };
    return { light: await colour('light'), dark: await colour('dark') };`);
  assert.ok(value.light, 'the light theme has a background');
  assert.notEqual(value.light, value.dark);
});

test('the shared components render in the real web view', async () => {
  await app.run('location.hash = "#gallery";');
  await app.reload();
  await app.waitFor('document.readyState === "complete" && [...document.querySelectorAll("h3")].some((h) => h.textContent === "Icons")');
  for (const theme of ['light', 'dark']) {
    await app.run(`document.documentElement.setAttribute('data-theme', ${JSON.stringify(theme)});
      await new Promise((r) => setTimeout(r, 1500));`);
    await app.screenshot(`components-${theme}`);
  }
});

test('a checkbox shows keyboard focus like the other controls', async () => {
  await app.waitFor('document.querySelector(".check input[type=checkbox]")');
  await app.run(`const box = document.querySelector('.check input[type=checkbox]');
    box.closest('label').previousElementSibling.querySelector('input').focus();`);
  await app.pressKeys('\uE004'); // Tab
  const { value } = await app.run(`const box = document.activeElement;
    const style = getComputedStyle(box);
    return { checkbox: box.matches('.check input[type=checkbox]:focus-visible'), outline: [style.outlineStyle, style.outlineWidth] };`);
  assert.equal(value.checkbox, true, 'Tab reaches the checkbox');
  assert.deepEqual(value.outline, ['solid', '2px']);
});
