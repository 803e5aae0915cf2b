import { act, renderHook } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import type { NewTicketDefaults, View } from '../nav';
import type { Store } from '../store';
import type { Program, Project } from '../tickets';
import { useShellState } from './useShellState';

const program: Program = { id: 2, name: 'Harbour', key: 'HBR' };
const project: Project = { id: 4, name: 'Quays' };
const knownProjects: Store['projectById'] = new Map([[4, { project, program }]]);

function mount(projectById = knownProjects) {
  return renderHook(({ projects }) => useShellState(projects, () => {}), { initialProps: { projects: projectById } });
}

describe('useShellState: the new ticket a view opens', () => {
  const rows: [name: string, view: View, given: NewTicketDefaults | null | undefined, defaults: NewTicketDefaults][] = [
    ['a project presets the project and its program', { kind: 'project', projectId: 4, mode: 'board' }, undefined, { project: 4, program: 2 }],
    ['a project the store does not know presets only the project', { kind: 'project', projectId: 8, mode: 'list' }, null, { project: 8 }],
    ['a program presets the program', { kind: 'program', programId: 2 }, undefined, { program: 2 }],
    ['Home presets nothing', { kind: 'home' }, undefined, {}],
    ['defaults given by the caller are taken as they are', { kind: 'project', projectId: 4, mode: 'board' }, { parent: { id: 7 } }, { parent: { id: 7 } }],
  ];

  it.each(rows)('%s', (_name, view, given, defaults) => {
    const { result } = mount();
    act(() => result.current.nav.go(view));
    expect(result.current.newTicketDefaults).toBeNull();
    act(() => result.current.nav.newTicket(given));
    expect(result.current.newTicketDefaults).toEqual(defaults);
  });
});

describe('useShellState: the navigation value', () => {
  it('keeps go and back for the life of the shell, and the value until navigation really changes', () => {
    const { result, rerender } = mount();
    const first = result.current.nav;
    rerender({ projects: knownProjects });
    act(() => first.go({ kind: 'home' }));
    expect(result.current.nav).toBe(first);

    act(() => first.go({ kind: 'mine' }));
    const second = result.current.nav;
    expect(second).not.toBe(first);
    expect(second).toMatchObject({ view: { kind: 'mine' }, canGoBack: true, go: first.go, back: first.back, find: first.find });

    act(() => second.openTicket(12));
    expect(result.current.nav).toMatchObject({ selected: 12, view: { kind: 'mine' } });

    // Other projects change what a new ticket starts from.
    const third = result.current.nav;
    rerender({ projects: new Map() });
    expect(result.current.nav).not.toBe(third);
  });

  it('go and back read the place at the moment they run, so several steps in one turn all count', () => {
    const { result } = mount();
    const { go, back } = result.current.nav;
    act(() => {
      go({ kind: 'mine' });
      go({ kind: 'work' });
      back();
    });
    expect(result.current.nav).toMatchObject({ view: { kind: 'mine' }, canGoBack: true });
  });

  it('opens and closes the palette', () => {
    const { result } = mount();
    act(() => result.current.nav.find());
    expect(result.current.paletteOpen).toBe(true);
    act(() => result.current.closePalette());
    expect(result.current.paletteOpen).toBe(false);
  });
});
