import { fireEvent, screen } from '@testing-library/preact';
import { beforeEach, expect, it } from 'vitest';
import { flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { renderInWorkspace, storeValue } from '../test/storeAndNav';
import { CodeProvider } from './CodeProvider';
import { LinkRepoDialog } from './LinkRepoDialog';

const project = { id: 7, name: 'Mobile app' };
const http = (status: number) => ({ kind: 'http', status, message: `HTTP ${status}` });

let shell: FakeShell;
let repos: () => unknown;

beforeEach(() => {
  shell = installFakeShell();
  shell.answer('api_get', () => []);
  shell.answer('git_get', () => repos());
});

async function showDialog() {
  renderInWorkspace(
    <CodeProvider>
      <LinkRepoDialog project={project} onClose={() => {}} />
    </CodeProvider>,
    { store: storeValue({ me: { id: 2, quibb_permissions: ['vrel:access'] } }) },
  );
  await flush();
}

it('a read that works after a failed one leaves no error behind and says what it found', async () => {
  repos = () => {
    throw http(502);
  };
  await showDialog();
  expect(screen.getByRole('alert').textContent).toContain('Git is unreachable right now. Please try again.');

  repos = () => ({ repos: [] });
  fireEvent.click(screen.getByText('Try again'));
  await flush();
  expect(screen.queryByRole('alert')).toBeNull();
  expect(screen.getByText('This organisation has no repositories in Git yet.')).toBeTruthy();
});
