import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet, signInToDemo, useAppSession, useFakeBacklog } from './webdriver.mjs';

const app = useAppSession();
const backlog = useFakeBacklog();

const serviceGet = (path) => demoGet(`${backlog.url}${path}`);

/** Types into the field the selector finds, as a person would: its value, then an input event. */
function type(selector, text) {
  return app.run(
    `const field = document.querySelector(args[0]);
     field.focus();
     field.value = args[1];
     field.dispatchEvent(new Event('input', { bubbles: true }));`,
    selector,
    text,
  );
}

function press(selector, key) {
  return app.run(
    `document.querySelector(args[0]).dispatchEvent(new KeyboardEvent('keydown', { key: args[1], bubbles: true }));`,
    selector,
    key,
  );
}

function clickButton(text) {
  return app.run(
    `[...document.querySelectorAll('.modal button, .sidebar button')].find((b) => b.textContent === args[0]).click();`,
    text,
  );
}

const fieldErrors = 'return [...document.querySelectorAll(".modal .field-error")].map((e) => e.textContent);';

test('signs in to the demo organisation', async () => {
  await signInToDemo(app, backlog.url);
});

test('the new-ticket dialog shows its checks, then creates the ticket at the service', async () => {
  await app.run('document.querySelector(".sidebar .new-btn").click();');
  await app.waitFor('document.querySelector(".modal[aria-label=\'New ticket\'] [role=combobox]")');
  await type('.modal [role=combobox]', 'mobile');
  await app.waitFor('document.querySelector(".modal .picker-list [role=option]")');
  await press('.modal [role=combobox]', 'Enter');
  await app.waitFor('document.querySelector(".modal .picker-input")?.textContent.includes("Mobile app")');

  await clickButton('Create ticket');
  await app.waitFor('document.querySelector(".modal .field-error")');
  assert.deepEqual((await app.run(fieldErrors)).value, ['A ticket needs a title.']);
  await app.screenshot('dialog-field-error');

  const title = 'Offline banner for the payments screen';
  await type('.modal input[placeholder="What needs doing"]', title);
  await app.waitFor('(document.querySelector(".modal .field-error") === null)');
  await clickButton('Create ticket');
  await app.waitFor('!document.querySelector(".modal[aria-label=\'New ticket\']")');
  await app.waitFor('[...document.querySelectorAll(".toast-title")].some((t) => t.textContent.startsWith("Created HBR-"))');

  const found = await serviceGet(`/api/tickets/?q=${encodeURIComponent('offline banner')}`);
  const made = (found.results ?? found).find((t) => t.title === title);
  assert.ok(made, 'the fake holds the new ticket');
  assert.equal(made.project_name, 'Mobile app');
  assert.equal(made.priority, 3);
});

test('the board dialog shows the service’s refusal of a name at the name field', async () => {
  await app.run('document.querySelector(".sidebar .nav-heading-add[aria-label=\'New board\']").click();');
  await app.waitFor('document.querySelector(".modal[aria-label=\'New board\']")');
  await type('.modal input[placeholder="CPP, everything open"]', 'payments TRIAGE');
  await clickButton('Make board');
  await app.waitFor('document.querySelector(".modal .field-error")');
  assert.deepEqual((await app.run(fieldErrors)).value, ['You already have a board with this name.']);
  await app.screenshot('dialog-board-name-refused');

  await type('.modal input[placeholder="CPP, everything open"]', 'Payments, everything open');
  await clickButton('Make board');
  await app.waitFor('!document.querySelector(".modal[aria-label=\'New board\']")');
  const boards = await serviceGet('/api/saved-boards/');
  assert.ok((boards.results ?? boards).some((b) => b.name === 'Payments, everything open'));
});
