import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { Modal } from '../frame';
import { program, project } from '../test/storeAndNav';
import { ProjectPicker, type ProjectChoice } from './ProjectPicker';

const programs = [
  program(1, 'CX', 'Customer Experience', [project(11, 'Onboarding'), project(12, 'Billing')]),
  program(2, 'OPS', 'Operations', [project(21, 'Board care')]),
];

function show(value: ProjectChoice | null = null) {
  const onPick = vi.fn();
  render(<ProjectPicker programs={programs} value={value} onPick={onPick} autoFocus />);
  return onPick;
}

const box = () => screen.getByRole('combobox');
const options = () => screen.queryAllByRole('option').map((o) => o.textContent);

describe('ProjectPicker', () => {
  it('opens on focus with every project by name', () => {
    show();
    expect(document.activeElement).toBe(box());
    expect(options()).toEqual(['CXBillingCustomer Experience', 'OPSBoard careOperations', 'CXOnboardingCustomer Experience']);
  });

  it('ranks the typed text and picks the first with Enter', () => {
    const onPick = show();
    fireEvent.input(box(), { target: { value: 'boar' } });
    expect(options()).toEqual(['OPSBoard careOperations', 'CXOnboardingCustomer Experience']);
    fireEvent.keyDown(box(), { key: 'Enter' });
    expect(onPick).toHaveBeenCalledWith({ program: 2, project: 21 });
  });

  it('moves with the arrows and says when nothing fits', () => {
    const onPick = show();
    fireEvent.input(box(), { target: { value: 'boar' } });
    fireEvent.keyDown(box(), { key: 'ArrowDown' });
    fireEvent.keyDown(box(), { key: 'Enter' });
    expect(onPick).toHaveBeenCalledWith({ program: 1, project: 11 });
    fireEvent.input(box(), { target: { value: 'zzz' } });
    expect(screen.getByRole('listbox').textContent).toBe('No project is called that.');
  });

  it('keeps the Escape that closes its list from the dialog around it', () => {
    const onClose = vi.fn();
    render(
      <Modal title="Around" onClose={onClose}>
        <ProjectPicker programs={programs} value={null} onPick={vi.fn()} autoFocus />
      </Modal>,
    );
    fireEvent.keyDown(box(), { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(box(), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('shows a chosen project with its program, and Change picks none', () => {
    const onPick = show({ program: 1, project: 12 });
    expect(document.querySelector('.picker-input')!.textContent).toBe('CXCustomer Experience ›BillingChange');
    fireEvent.click(screen.getByRole('button', { name: 'Change' }));
    expect(onPick).toHaveBeenCalledWith(null);
  });

  it('highlights the first project to come after an arrow in an empty list', () => {
    const onPick = vi.fn();
    const { rerender } = render(<ProjectPicker programs={[]} value={null} onPick={onPick} autoFocus />);
    fireEvent.keyDown(box(), { key: 'ArrowUp' });
    rerender(<ProjectPicker programs={programs} value={null} onPick={onPick} autoFocus />);
    fireEvent.keyDown(box(), { key: 'Enter' });
    expect(onPick).toHaveBeenCalledWith({ program: 1, project: 12 });
  });
});
