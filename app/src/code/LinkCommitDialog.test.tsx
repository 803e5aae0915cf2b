import { fireEvent, screen } from '@testing-library/preact';
import { expect, it, vi } from 'vitest';
import { flush } from '../test/async';
import { installFakeShell } from '../test/fakeShell';
import { renderInWorkspace, storeValue, ticket } from '../test/storeAndNav';
import { suggestValue, WithSuggest } from '../test/suggest';
import { LinkCommitDialog } from './LinkCommitDialog';

const commit = { repo: 'acme/app', hash: 'abcdef0123', short: 'abcdef0', subject: 'Tidy up', anchor: null };

it('Enter on "Done" closes once: the button’s own click does it', async () => {
  installFakeShell().answer('api_write', () => ({ id: 1 }));
  const onClose = vi.fn();
  renderInWorkspace(
    <WithSuggest value={suggestValue()}>
      <LinkCommitDialog commit={commit} onClose={onClose} />
    </WithSuggest>,
    { store: storeValue({ open: [ticket(4, { key: 'HBR-4', title: 'Offline mode' })] }) },
  );
  const find = screen.getByRole('textbox');
  fireEvent.input(find, { target: { value: 'HBR-4' } });
  fireEvent.keyDown(find, { key: 'Enter' });
  await flush();
  expect(screen.getByText(/Suggested on HBR-4: a comment naming abcdef0\./)).toBeTruthy();

  // A browser turns Enter on a focused button into the key event and then a click.
  const done = screen.getByText('Done');
  fireEvent.keyDown(done, { key: 'Enter' });
  fireEvent.click(done);
  expect(onClose).toHaveBeenCalledTimes(1);
});
