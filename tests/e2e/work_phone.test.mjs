import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  demoGet,
  demoKey,
  openTicket,
  phoneEnv,
  screenshotBothThemes,
  signInToDemo,
  textOf,
  ticketWorkSection,
  useAppSession,
  useFakeBacklog,
} from './webdriver.mjs';
import { ownDesk, smallScreensTicket, until } from './workDesk.mjs';

// The application as a phone shows it: the web view names an Android phone, in a phone-narrow
// window. The phone asks a desk of the fake backlog to work a ticket; the test plays that desk,
// telling the service how the request goes and recording its run.
const app = useAppSession({ env: phoneEnv });
const backlog = useFakeBacklog();

const ticket = smallScreensTicket;
const studio = ownDesk(7, 'studio', 'mobile');

const api = (path) => `${backlog.url.replace(/\/$/, '')}${path}`;

/** A write to the service with the demo key, as the studio desk makes it. */
async function asStudio(method, path, body) {
  const answer = await fetch(api(path), {
    method,
    headers: { Authorization: `Bearer ${demoKey}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.ok(answer.status < 300, `${method} ${path} answered ${answer.status}`);
  return answer.json();
}

/** Where the Work section and its first button sit in the narrow window. */
async function sectionFits() {
  const { value } = await app.run(`
    const section = ${ticketWorkSection};
    section.scrollIntoView({ block: 'start' });
    const box = section.getBoundingClientRect();
    const button = section.querySelector('button:not([disabled])') ?? section.querySelector('button');
    const b = button.getBoundingClientRect();
    return {
      inside: box.left >= 0 && box.right <= innerWidth + 1,
      buttonOnTop: document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2)?.closest('button') === button,
    };`);
  assert.deepEqual(value, { inside: true, buttonOnTop: true });
}

test('on a phone, asking a desk posts a request the service records, and the panel follows it until the run started', async () => {
  await asStudio('PATCH', '/api/projects/1/', { agent_workable: true });
  await backlog.test('autopilot', { desks: [studio] });
  await signInToDemo(app, backlog.url);
  await app.resizeWindow(412, 860);
  assert.equal((await app.run('return document.documentElement.classList.contains("phone");')).value, true);

  await openTicket(app, ticket);
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Ask a desk to work this')`);
  const { value: form } = await app.run(`
    const section = ${ticketWorkSection};
    return {
      desk: section.querySelector('.work-pick select').selectedOptions[0].textContent,
      folder: section.querySelector('select[aria-label="The folder on studio to work in"]').selectedOptions[0].textContent,
    };`);
  assert.deepEqual(form, { desk: 'studio', folder: 'mobile (where studio works this project)' });
  await sectionFits();
  await screenshotBothThemes(app, 'phone-ask-desk');

  await app.clickButton('Ask a desk to work this', ticketWorkSection);
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Asked studio · waiting for it to pick this up')`);
  const { value: asked } = await app.run(`return JSON.parse(localStorage.getItem('brindle.phone.asked'));`);
  assert.equal(asked.length, 1);
  const requestPath = `/api/tickets/${ticket.id}/work/requests/${asked[0].id}/`;
  const recorded = await demoGet(api(requestPath));
  assert.deepEqual(
    { task: recorded.task, desk: recorded.desk, state: recorded.state, folder: recorded.folder },
    { task: ticket.id, desk: 'studio', state: 'asked', folder: '' },
  );
  assert.match(recorded.key, new RegExp(`^phone-${ticket.id}-[0-9a-z]+-[0-9a-z]+$`));
  await screenshotBothThemes(app, 'phone-asked');

  // The studio desk picks the request up, starts its run and says so.
  await asStudio('POST', `${requestPath}state/`, { state: 'seen' });
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('studio is starting it · TKH, the folder, the conversation')`, 20000);
  await asStudio('POST', `/api/tickets/${ticket.id}/work/`, { conversation: 'conv-studio', desk: 'studio', agent: 'Veldra' });
  await asStudio('POST', `${requestPath}state/`, { state: 'started' });
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Running on studio · Veldra')`, 20000);
  assert.equal((await app.run(`return ${textOf(ticketWorkSection)}.includes('Cancel request');`)).value, false);
  const told = await until(() => demoGet(api(requestPath)), (r) => r.state === 'started', 'the request started');
  assert.deepEqual(told.states.map((s) => s.state), ['seen', 'started']);
  await sectionFits();
  await screenshotBothThemes(app, 'phone-request-running');
});
