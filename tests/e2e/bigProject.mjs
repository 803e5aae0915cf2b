// A project of many tickets on the fake backlog, made through the service's own writes.
import { demoKey } from './webdriver.mjs';

/** The demo organisation's program that the projects are added to. */
export const lantern = { id: 2, name: 'Lantern' };

async function call(base, method, path, body) {
  const answer = await fetch(`${base}/api/${path}`, {
    method,
    headers: { Authorization: `Bearer ${demoKey}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!answer.ok) throw new Error(`${method} ${path} answered ${answer.status}: ${await answer.text()}`);
  return answer.json();
}

/** Ticket n: open over the open stages but every tenth done, with a mix of assignees, labels and
 * due dates (some overdue). */
function ticketFields(n, project, stages) {
  const open = stages.filter((s) => s.category !== 'done');
  const done = stages.find((s) => s.category === 'done');
  const day = new Date(Date.now() + ((n % 40) - 10) * 86_400_000).toISOString().slice(0, 10);
  return {
    title: `Ticket ${n} of ${project.name}: ${['export', 'login', 'search', 'billing'][n % 4]} work`,
    project: project.id,
    stage: (n % 10 === 9 ? done : open[n % open.length]).id,
    priority: 1 + (n % 4),
    assignee: n % 5 === 0 ? null : 1 + (n % 4),
    labels: [[], [1], [2, 3]][n % 3],
    due_date: n % 3 === 0 ? day : null,
  };
}

/** Adds the project `name` with `count` tickets to Lantern; resolves with its stages and its
 * tickets as the service answered them, ticket n at n. */
export async function seedProject(base, name, count) {
  const { project_id: id } = await call(base, 'POST', `programs/${lantern.id}/projects/create/`, {
    project_name: name,
    board_name: name,
  });
  const { stages } = await call(base, 'GET', `projects/${id}/stages/`);
  const tickets = new Array(count);
  const lanes = 8;
  await Promise.all(
    Array.from({ length: lanes }, async (_, lane) => {
      for (let n = lane; n < count; n += lanes) {
        tickets[n] = await call(base, 'POST', 'tickets/', ticketFields(n, { id, name }, stages));
      }
    }),
  );
  return { id, stages, tickets };
}
