import { fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { OrgEntry } from '../api';
import { flush } from '../test/async';
import { orgEntry } from '../test/auth';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { OrgSwitcher } from './OrgSwitcher';

let shell: FakeShell;
let entries: OrgEntry[];

beforeEach(() => {
  shell = installFakeShell();
  entries = [
    orgEntry('kestrel', { name: 'Kestrel' }),
    orgEntry('mxv', { name: 'Marsh Vale', current: true }),
    orgEntry('tern', { signed_in: false }),
  ];
  shell.answer('orgs_list', () => entries);
  shell.answer('org_forget', ({ org }) => {
    entries = entries.filter((e) => e.org !== org);
    return null;
  });
});

const sent = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const toggle = () => document.querySelector('.org') as HTMLButtonElement;
const rows = () => [...document.querySelectorAll('.org-row')];
const pick = (name: string) => screen.getByRole('menuitem', { name: new RegExp(`^${name}`) }) as HTMLButtonElement;
const removeButton = (row: number) => rows()[row].querySelector('.org-remove') as HTMLButtonElement;

async function openMenu(props: { onSwitch?: (org: string) => void; onAdd?: () => void } = {}) {
  render(<OrgSwitcher auth={{ org: 'mxv', org_name: 'Marsh Vale' }} onSwitch={props.onSwitch ?? (() => {})} onAdd={props.onAdd ?? (() => {})} />);
  fireEvent.click(toggle());
  await flush();
}

describe('OrgSwitcher', () => {
  it('shows the current organisation on its toggle, and opens and closes the menu', async () => {
    render(<OrgSwitcher auth={{ org: 'mxv', org_name: 'marsh Vale' }} onSwitch={() => {}} onAdd={() => {}} />);
    expect(toggle().querySelector('.org-badge')!.textContent).toBe('M');
    expect(toggle().querySelector('.org-name')!.getAttribute('title')).toBe('marsh Vale');
    expect(toggle().querySelector('.org-sub')!.textContent).toBe('mxv.id.fenwharf.cloud');
    expect(toggle().title).toBe('Switch organization');
    expect(toggle().getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(toggle());
    await flush();
    expect(screen.getByRole('menu', { name: 'Organizations' })).toBeTruthy();
    expect(toggle().title).toBe('Hide organizations');
    expect(toggle().getAttribute('aria-expanded')).toBe('true');
    expect(toggle().querySelector('.org-chevron')!.getAttribute('class')).toBe('org-chevron rot');
    fireEvent.click(toggle());
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it.each([
    ['its name', { org: 'mxv', org_name: 'ärla' }, 'Ä'],
    ['its slug without a name', { org: 'mxv', org_name: '' }, 'M'],
    ['"?" with neither', { org: '', org_name: '' }, '?'],
  ])('badges the organisation with %s', (_name, auth, letter) => {
    render(<OrgSwitcher auth={auth} onSwitch={() => {}} onAdd={() => {}} />);
    expect(toggle().querySelector('.org-badge')!.textContent).toBe(letter);
  });

  it('lists the entries in the order received, marking the current one', async () => {
    await openMenu();
    expect(rows().map((r) => r.querySelector('.org-name')!.textContent)).toEqual(['Kestrel', 'Marsh Vale', 'tern']);
    expect(rows().map((r) => r.querySelector('.org-sub')!.textContent)).toEqual([
      'kestrel.id.fenwharf.cloud',
      'mxv.id.fenwharf.cloud',
      'Not signed in',
    ]);
    expect(rows().map((r) => r.className)).toEqual(['org-row', 'org-row on', 'org-row']);
    expect([pick('Kestrel').title, pick('Marsh Vale').title, pick('tern').title]).toEqual([
      'Switch to Kestrel',
      'In use',
      'Switch to tern and sign in',
    ]);
    expect(pick('Marsh Vale').disabled).toBe(true);
    expect(removeButton(1)).toBeNull();
  });

  it('switches: closes the menu and hands over the slug', async () => {
    const onSwitch = vi.fn();
    await openMenu({ onSwitch });
    fireEvent.click(pick('tern'));
    expect(onSwitch).toHaveBeenCalledWith('tern');
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('"Add an organization" closes the menu and calls back', async () => {
    const onAdd = vi.fn();
    await openMenu({ onAdd });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Add an organization' }));
    expect(onAdd).toHaveBeenCalledOnce();
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('removes an entry on the second click of the same button, then reads the list again', async () => {
    await openMenu();
    expect(removeButton(0).title).toBe('Remove from this computer');
    fireEvent.click(removeButton(0));
    expect(removeButton(0).textContent).toBe('Remove?');
    expect(removeButton(0).title).toBe('Click again to remove it and its sign-in from this computer');
    fireEvent.click(removeButton(0));
    await flush();
    expect(sent('org_forget')).toEqual([{ org: 'kestrel' }]);
    expect(sent('orgs_list')).toHaveLength(2);
    expect(rows()).toHaveLength(2);
    expect(document.querySelector('.org-remove.confirm')).toBeNull();
  });

  it("moves the confirmation to another entry's button without removing anything", async () => {
    await openMenu();
    fireEvent.click(removeButton(0));
    fireEvent.click(removeButton(2));
    await flush();
    expect(sent('org_forget')).toEqual([]);
    expect(removeButton(0).className).toBe('org-remove');
    expect(removeButton(2).className).toBe('org-remove confirm');
  });

  it('shows a failed removal and keeps the confirmation; opening again clears both', async () => {
    shell.answer('org_forget', () => Promise.reject('switch to another organisation before removing this one'));
    await openMenu();
    fireEvent.click(removeButton(0));
    fireEvent.click(removeButton(0));
    await flush();
    expect(document.querySelector('.org-error')!.textContent).toBe('switch to another organisation before removing this one');
    expect(removeButton(0).textContent).toBe('Remove?');
    fireEvent.click(toggle());
    fireEvent.click(toggle());
    await flush();
    expect(document.querySelector('.org-error')).toBeNull();
    expect(document.querySelector('.org-remove.confirm')).toBeNull();
  });

  it('shows a failed list in its error line', async () => {
    shell.answer('orgs_list', () => Promise.reject('cannot read the settings'));
    await openMenu();
    expect(document.querySelector('.org-error')!.textContent).toBe('cannot read the settings');
    expect(screen.getByRole('menuitem', { name: 'Add an organization' })).toBeTruthy();
  });

  it('closes on Escape, which goes no further, and gives the focus back to its toggle', async () => {
    const bubbling = vi.fn();
    await openMenu();
    pick('Kestrel').focus();
    window.addEventListener('keydown', bubbling);
    fireEvent.keyDown(pick('Kestrel'), { key: 'Escape' });
    window.removeEventListener('keydown', bubbling);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(bubbling).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(toggle());
  });

  it('closes on a press outside it, not on one inside its menu', async () => {
    const outside = document.body.appendChild(document.createElement('p'));
    await openMenu();
    fireEvent.mouseDown(screen.getByRole('menu'));
    expect(screen.queryByRole('menu')).not.toBeNull();
    fireEvent.mouseDown(outside);
    expect(screen.queryByRole('menu')).toBeNull();
    outside.remove();
  });
});
