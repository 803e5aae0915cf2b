import { test } from 'node:test';
import assert from 'node:assert/strict';
import { signInToDemo, useAppSession, useFakeBacklog } from './webdriver.mjs';

const app = useAppSession();
const backlog = useFakeBacklog();

const navItem = (label) =>
  `[...document.querySelectorAll('.sidebar .nav-item')].find((b) => b.textContent.startsWith(${JSON.stringify(label)}))`;

test('a view that fails while it draws shows why in its place, and the sidebar goes on working', async () => {
  await signInToDemo(app, backlog.url);
  // My work's read of the person's finished tickets throws at once, as it starts while the view
  // draws. The handler's own object is made afresh for each script the test runs; its prototype stays.
  await app.run(`
    const prototype = Object.getPrototypeOf(window.webkit.messageHandlers.ipc);
    const post = prototype.postMessage;
    prototype.postMessage = function (message) {
      const query = JSON.stringify(message.args?.query ?? []);
      if (message.cmd === 'api_get' && query.includes('["assignee","me"]') && query.includes('["category","done"]'))
        throw new Error('drawing failed on purpose');
      return post.call(this, message);
    };`);
  await app.run(`${navItem('My work')}.click();`);
  await app.waitFor('document.querySelector(".main > .page .error-note")');
  const { value: failed } = await app.run(`
    const note = document.querySelector('.main > .page .error-note');
    const button = note.querySelector('button');
    const box = button.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    const item = ${navItem('Home')}.getBoundingClientRect();
    return {
      text: note.textContent,
      buttonHit: hit === button || button.contains(hit),
      sidebarHit: ${navItem('Home')}.contains(document.elementFromPoint(item.left + item.width / 2, item.top + item.height / 2)),
      titleBar: !!document.querySelector('.titlebar'),
    };`);
  assert.deepEqual(failed, { text: 'Something went wrong.Try again', buttonHit: true, sidebarHit: true, titleBar: true });
  await app.screenshot('draw-failure');

  await app.run(`${navItem('Home')}.click();`);
  await app.waitFor(`${navItem('Home')}.classList.contains('on') && !document.querySelector(".main .error-note")`);
});
