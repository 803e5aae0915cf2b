import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, enterDemoKey, startFake, textOf } from './webdriver.mjs';

// The README's way to try the application by hand: the fake backlog writes the settings into a
// fresh data folder, the application starts over it, and the person signs in with the demo key.
const app = new AppSession(mkdtempSync(join(tmpdir(), 'brindle-e2e-')), {});
let backlog;
after(async () => {
  backlog?.kill();
  await app.stop();
});

test('the demo backlog writes the settings, and the application then signs in to the demo organisation', async () => {
  ({ fake: backlog } = await startFake('brindle-fake-backlog', ['--write-settings'], { XDG_DATA_HOME: join(app.home, 'data') }));
  await app.open();

  await app.waitFor('document.querySelector(".signin-card input[name=key]")');
  const { value: card } = await app.run(`return ${textOf('document.querySelector(".signin-card")')};`);
  assert.match(card, /Acme · acme\./);
  await enterDemoKey(app);
  await app.waitFor('document.querySelectorAll(".sidebar .nav-group").length > 0');
  assert.equal((await app.run(`return ${textOf('document.querySelector(".org-switcher .org-name")')};`)).value, 'Acme');
  await app.screenshot('hand-try-signed-in');
});
