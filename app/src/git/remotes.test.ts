import { expect, it } from 'vitest';
import { remoteMatchesRepo } from './remotes';

it.each([
  ['host/acme/web', 'acme/web.git', true],
  ['host/Acme/Web', 'ACME/web', true],
  ['host//acme/web/', 'acme/web', true],
  ['acme/web', 'acme/web', false],
  ['host/acme/api', 'acme/web', false],
  ['host/other/web', 'acme/web', false],
  ['', 'acme/web', false],
  [null, 'acme/web', false],
  ['host/acme/web', 'web', false],
  ['host/acme/web', 'x/acme/web', false],
  ['host/acme/web', 'acme/', false],
  ['git.fenwharf.cloud/repos/web', 'acme/web', true],
  ['eu.git.fenwharf.cloud/repos/web', 'acme/web', true],
  ['brindle.fenwharf.cloud/repos/web', 'acme/web', true],
  ['notgit.fenwharf.cloud/repos/web', 'acme/web', false],
  ['example.com/repos/web', 'acme/web', false],
  ['git.fenwharf.cloud/other/web', 'acme/web', false],
])('%j against %j: %s', (remote, repo, expected) => expect(remoteMatchesRepo(remote, repo)).toBe(expected));
