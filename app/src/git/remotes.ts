// Whether a folder's git remote is a clone of a repository of the service.

/** The service's own Git hosts; each also stands for its subdomains. */
const gitHosts = ['git.fenwharf.cloud', 'brindle.fenwharf.cloud'];

function isGitHost(host: string): boolean {
  return gitHosts.some((own) => host === own || host.endsWith(`.${own}`));
}

/** remote: a normalised remote ("host/owner/name"); repo: "owner/name". */
export function remoteMatchesRepo(remote: string | null | undefined, repo: string): boolean {
  if (!remote) return false;
  const repoParts = repo.toLowerCase().replace(/\.git$/, '').split('/');
  if (repoParts.length !== 2 || repoParts.some((part) => part === '')) return false;
  const [owner, name] = repoParts;
  const parts = remote.toLowerCase().split('/').filter((part) => part !== '');
  if (parts.length < 3) return false;
  const [last, beforeLast] = [parts.at(-1), parts.at(-2)];
  if (beforeLast === owner && last === name) return true;
  return isGitHost(parts[0]) && beforeLast === 'repos' && last === name;
}
