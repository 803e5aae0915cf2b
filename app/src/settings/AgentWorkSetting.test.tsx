import { act, fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, expect, it, vi } from 'vitest';
import { deferred } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { AgentWorkSetting } from './AgentWorkSetting';

let shell: FakeShell;
const onChanged = vi.fn();
const help =
  'On: every project’s tickets can be worked by an agent, on any of your desks, with nothing to turn on per project. Off: only projects turned on one by one. For the whole organization; on by default.';

beforeEach(() => {
  shell = installFakeShell();
  onChanged.mockReset();
  shell.answer('api_get', () => ({ agent_work_all_projects: true, name: 'Acme' }));
});

const settle = () => act(() => new Promise<void>((done) => setTimeout(done, 0)));
const toggle = () => screen.getByRole('switch', { name: 'Agent work on all projects' }) as HTMLInputElement;

async function show(manager: boolean) {
  render(<AgentWorkSetting manager={manager} onChanged={onChanged} />);
  await settle();
}

it('lets a manager change the switch, and reloads the store once stored', async () => {
  const reply = deferred<unknown>();
  shell.answer('api_write', () => reply.promise);
  await show(true);
  expect(document.querySelector('p')!.textContent).toBe(help);
  fireEvent.click(toggle());
  await settle();
  expect(toggle().disabled).toBe(true);
  expect(shell.calls.find((c) => c.cmd === 'api_write')?.args).toEqual({
    method: 'PATCH',
    path: '/api/tenant/settings/',
    body: { agent_work_all_projects: false },
  });
  reply.resolve({ agent_work_all_projects: false });
  await settle();
  expect(toggle().checked).toBe(false);
  expect(toggle().disabled).toBe(false);
  expect(onChanged).toHaveBeenCalledOnce();
});

it('shows the stored value again and the reason when the change fails', async () => {
  shell.answer('api_write', () => {
    throw { kind: 'http', status: 403, message: 'HTTP 403' };
  });
  await show(true);
  fireEvent.click(toggle());
  await settle();
  expect(toggle().checked).toBe(true);
  expect(screen.getByRole('alert').textContent).toBe("Your sign-in isn't allowed to do that. A read-only key can look but not change.");
  expect(onChanged).not.toHaveBeenCalled();
});

it('is shown disabled to a person who is no manager', async () => {
  await show(false);
  expect(toggle().disabled).toBe(true);
  expect(document.querySelector('p')!.textContent).toBe(`${help} Only a manager can change it.`);
});

it('shows why the setting could not be read', async () => {
  shell.answer('api_get', () => {
    throw { kind: 'network', status: 0, message: 'down' };
  });
  await show(true);
  expect(screen.queryByRole('switch')).toBeNull();
  expect(screen.getByRole('alert').textContent).toBe("Can't reach Brindlewick. Check the connection; the app keeps trying.");
});
