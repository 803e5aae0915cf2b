// The code features' provider: cached repository lists, the diff being shown and the code dialogs.
import type { ComponentChildren } from 'preact';
import { useMemo, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { DiffViewer, type DiffSource } from '../diff';
import type { RepoLink } from '../git';
import { lazyView } from '../lib';
import { CodeCtx, type CodeValue, type ProjectToLink } from './context';
import type { CommitToLink } from './types';

const LinkRepoDialog = lazyView(() => import('./LinkRepoDialog').then((m) => m.LinkRepoDialog));
const LinkCommitDialog = lazyView(() => import('./LinkCommitDialog').then((m) => m.LinkCommitDialog));

/** Pending or settled reads by key; a failed one is dropped so that the next caller asks again. */
function useListCache() {
  const cache = useRef(new Map<string, Promise<RepoLink[]>>());
  const cached = (key: string, read: () => Promise<unknown[]>): Promise<RepoLink[]> => {
    const known = cache.current.get(key);
    if (known) return known;
    const pending = read().then(
      (list) => list as RepoLink[],
      (failure: unknown) => {
        if (cache.current.get(key) === pending) cache.current.delete(key);
        throw failure;
      },
    );
    cache.current.set(key, pending);
    return pending;
  };
  return { cached, clear: () => cache.current.clear() };
}

function sourceKey(source: DiffSource): string {
  return JSON.stringify(source);
}

export function CodeProvider({ children }: { children: ComponentChildren }) {
  const [source, setSource] = useState<DiffSource | null>(null);
  const [linkProject, setLinkProject] = useState<ProjectToLink | null>(null);
  const [commitToLink, setCommitToLink] = useState<CommitToLink | null>(null);
  const [version, setVersion] = useState(0);
  const { cached, clear } = useListCache();

  const value = useMemo<CodeValue>(
    () => ({
      openDiff: setSource,
      requestLink: setLinkProject,
      linkTicket: setCommitToLink,
      version,
      changed: () => {
        clear();
        setVersion((n) => n + 1);
      },
      allRepos: () => cached('all', api.code.allRepos),
      reposFor: (projectId) => cached(`p${projectId}`, () => api.code.projectRepos(projectId)),
    }),
    // The cache lives in a ref: only the version changes what the value gives.
    [version],
  );

  return (
    <CodeCtx.Provider value={value}>
      {children}
      {source && <DiffViewer key={sourceKey(source)} source={source} onClose={() => setSource(null)} />}
      {linkProject && <LinkRepoDialog project={linkProject} onClose={() => setLinkProject(null)} />}
      {commitToLink && <LinkCommitDialog commit={commitToLink} onClose={() => setCommitToLink(null)} />}
    </CodeCtx.Provider>
  );
}
