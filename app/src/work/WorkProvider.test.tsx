import { act, render } from '@testing-library/preact';
import { beforeEach, describe, expect, it } from 'vitest';
import { flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { ticket } from '../test/storeAndNav';
import { useWork, WorkProvider, type WorkValue } from '.';

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});

function harness(props: { settings?: Record<string, unknown>; org?: string } = {}) {
  let work!: WorkValue;
  function Probe() {
    work = useWork();
    return null;
  }
  render(
    <WorkProvider {...props}>
      <Probe />
    </WorkProvider>,
  );
  return () => work;
}

describe('WorkProvider toasts', () => {
  it('keeps the last three, oldest first, with ids counted from 1', () => {
    const work = harness();
    const ids: number[] = [];
    act(() => {
      for (const title of ['a', 'b', 'c', 'd']) ids.push(work().toast({ kind: 'info', title }));
    });
    expect(ids).toEqual([1, 2, 3, 4]);
    expect(work().toasts.map((t) => t.title)).toEqual(['b', 'c', 'd']);
  });

  it('dismisses by id, or the newest without one', () => {
    const work = harness();
    act(() => {
      for (const title of ['a', 'b', 'c']) work().toast({ kind: 'info', title });
    });
    act(() => work().dismissToast(1));
    expect(work().toasts.map((t) => t.title)).toEqual(['b', 'c']);
    act(() => work().dismissToast());
    expect(work().toasts.map((t) => t.title)).toEqual(['b']);
  });
});

describe('WorkProvider: TKH and folders', () => {
  it('holds TKH’s status from the start and from every status event', async () => {
    shell.answer('tkh_status', () => ({ status: 'not-found', tkh_path: null }));
    const work = harness();
    expect(work().tkh).toBeNull();
    await flush();
    expect(work().tkh?.status).toBe('not-found');
    act(() => shell.emit('tkh:status', { status: 'connected', tkh_path: null }));
    expect(work().tkh?.status).toBe('connected');
  });

  it('finds a ticket’s remembered folders under the organisation and its project, case kept', () => {
    const settings = { codebases: { 'acme/3': ['/w/App', '/w/app'], 'other/3': ['/x'] } };
    const work = harness({ settings, org: 'acme' });
    expect(work().foldersFor(ticket(1, { task_project_id: 3 }))).toEqual(['/w/App', '/w/app']);
    expect(work().folderFor(ticket(1, { context: { project: { id: 3, name: 'P' } } }))).toBe('/w/App');
    expect(work().foldersFor(ticket(1, { task_project_id: 4 }))).toEqual([]);
    expect(harness({ settings })().foldersFor(ticket(1, { task_project_id: 3 }))).toEqual([]);
  });

  it('lists TKH’s projects, or none when the reply has no list', async () => {
    shell.answer('tkh_request', ({ method }) => (method === 'projects.list' ? { projects: [{ name: 'a', path: '/a' }] } : null));
    const work = harness();
    await expect(work().listTkhProjects()).resolves.toEqual([{ name: 'a', path: '/a' }]);
    shell.answer('tkh_request', () => ({}));
    await expect(work().listTkhProjects()).resolves.toEqual([]);
  });

  it('asks for the setup again when a start lacks TKH or a folder', async () => {
    shell.answer('tkh_status', () => ({ status: 'disconnected', tkh_path: '/opt/tkh' }));
    const work = harness();
    await flush();
    const t = ticket(5, { task_project_id: 3 });
    let answer: unknown;
    await act(async () => {
      answer = await work().startWork(t, { folder: '/w' });
    });
    expect(answer).toEqual({ ok: false, why: 'tkh' });
    expect(work().setup).toBe(t);
  });
});
