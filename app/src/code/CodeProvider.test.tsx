import { act, render } from '@testing-library/preact';
import { beforeEach, expect, it } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { CodeProvider } from './CodeProvider';
import { useCode, type CodeValue } from './context';

let shell: FakeShell;
let code: CodeValue;
let answers: unknown[];

function Grab() {
  code = useCode();
  return null;
}

beforeEach(() => {
  shell = installFakeShell();
  answers = [];
  shell.answer('api_get', () => {
    const next = answers.shift();
    if (next instanceof Error) throw next;
    return next;
  });
  render(
    <CodeProvider>
      <Grab />
    </CodeProvider>,
  );
});

const reads = () => shell.calls.filter((c) => c.cmd === 'api_get').map((c) => c.args.path);

it('keeps a read list until changed, when the version goes up', async () => {
  answers = [[{ repo: 'acme/a' }], [{ repo: 'acme/b' }]];
  expect(await code.reposFor(7)).toEqual([{ repo: 'acme/a' }]);
  expect(await code.reposFor(7)).toEqual([{ repo: 'acme/a' }]);
  expect(reads()).toEqual(['/api/projects/7/repositories/']);
  const before = code.version;
  act(() => code.changed());
  expect(code.version).toBe(before + 1);
  expect(await code.reposFor(7)).toEqual([{ repo: 'acme/b' }]);
});

it('forgets a failed read, so that the next caller asks again', async () => {
  answers = [new Error('down'), [{ repo: 'acme/a' }]];
  await expect(code.allRepos()).rejects.toThrow('down');
  expect(await code.allRepos()).toEqual([{ repo: 'acme/a' }]);
  expect(reads()).toEqual(['/api/repositories/', '/api/repositories/']);
});

it('useCode outside the provider says so', () => {
  function Outside() {
    useCode();
    return null;
  }
  expect(() => render(<Outside />)).toThrow('useCode outside CodeProvider');
});
