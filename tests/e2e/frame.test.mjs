import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useAppSession } from './webdriver.mjs';

const app = useAppSession();

const pause = (ms) => `await new Promise((r) => setTimeout(r, ${ms}));`;

test('a first start shows the sign-in screen', async () => {
  await app.waitFor('document.querySelector(".signin .signin-card")');
  const { value } = await app.run('return !!document.querySelector(".signin-card input[name=org]");');
  assert.equal(value, true, 'without an organisation it asks for one first');
  for (const theme of ['light', 'dark']) {
    await app.run(`document.documentElement.setAttribute('data-theme', ${JSON.stringify(theme)}); ${pause(1500)}`);
    await app.screenshot(`signin-${theme}`);
  }
});

test('About shows the application version', async () => {
  await app.run(`document.querySelector('button[title="About Brindlewick"]').click(); ${pause(300)}`);
  await app.waitFor('document.querySelector(".about-version")?.textContent.endsWith("0.4.1")');
  const { value: filters } = await app.run(
    'const filterOf = (s) => getComputedStyle(document.querySelector(s)).filter;' +
      'return [filterOf(".app > .signin"), filterOf(".modal"), filterOf(".titlebar")];',
  );
  assert.deepEqual(filters, ['blur(4px)', 'none', 'none'], 'the page behind the dialog is blurred');
  await app.run('document.querySelector(".modal-actions .btn.primary").click();');
});

test('the title bar maximises and restores the window', async () => {
  const button = 'document.querySelector(".titlebar-caption .titlebar-btn:nth-child(2)")';
  const sizeOf = async () => {
    const { value } = await app.invoke('plugin:window|outer_size', { label: 'main' });
    return value;
  };
  const waitForTitle = (title) => app.waitFor(`${button}?.title === ${JSON.stringify(title)}`);

  const before = await sizeOf();
  await app.run(`${button}.click();`);
  await waitForTitle('Restore');
  const maximised = await sizeOf();
  assert.ok(maximised.width * maximised.height > before.width * before.height, 'the window grew');

  await app.run(`${button}.click();`);
  await waitForTitle('Maximize');
  assert.deepEqual(await sizeOf(), before);
});
