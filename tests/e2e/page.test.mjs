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
  await app.run('location.hash = "#gallery"; location.reload();');
  await app.waitFor('document.readyState === "complete" && document.querySelector("#root")?.childElementCount > 0');
  for (const theme of ['light', 'dark']) {
    await app.run(`document.documentElement.setAttribute('data-theme', ${JSON.stringify(theme)});
      await new Promise((r) => setTimeout(r, 1500));`);
    await app.screenshot(`components-${theme}`);
  }
});
