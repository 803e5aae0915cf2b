import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { authStatus } from '../test/auth';
import { NoAccessScreen } from './NoAccessScreen';

describe('NoAccessScreen', () => {
  it('is an alert naming the organisation, the reason and the error, with both ways out', () => {
    const onSignOut = vi.fn();
    const { container } = render(
      <NoAccessScreen auth={authStatus({ kind: 'quibb' })} why="Brindlewick doesn't let this sign-in use Marsh Vale." onSignOut={onSignOut} error="cannot sign out" />,
    );
    const card = container.querySelector('.signin-card')!;
    expect(card.getAttribute('role')).toBe('alert');
    expect(card.querySelector('h1')!.textContent).toBe('No access');
    expect(card.querySelector('.org-line')!.textContent).toBe('Marsh Vale · mxv.id.fenwharf.cloud');
    expect(screen.getByText("Brindlewick doesn't let this sign-in use Marsh Vale.")).toBeTruthy();
    expect(card.querySelector('.error-note')!.textContent).toBe('cannot sign out');
    fireEvent.click(screen.getByRole('button', { name: 'Choose another organisation' }));
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(onSignOut.mock.calls).toEqual([[true], [false]]);
  });

  it('names the organisation by its slug while it has no name, and shows no error line without an error', () => {
    const { container } = render(<NoAccessScreen auth={authStatus({ kind: 'key', org_name: '' })} why="No." onSignOut={() => {}} error="" />);
    expect(container.querySelector('.org-line b')!.textContent).toBe('mxv');
    expect(container.querySelector('.error-note')).toBeNull();
  });
});
