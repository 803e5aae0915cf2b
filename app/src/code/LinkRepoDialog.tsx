// Links a repository of the organisation to a project, or creates one and links it.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { ErrorNote, Icon, SpinnerRow } from '../components';
import { errorStatus, errorText } from '../errors';
import { Modal } from '../frame';
import { gitCreateErrorText, gitErrorText, type RepoLink } from '../git';
import { useLatestCall } from '../lib';
import { clampIndex } from '../phone';
import { useStore } from '../store';
import { canManage, type Person } from '../tickets';
import { copiedNoteMs } from './RepoBrowser';
import { useCode, type ProjectToLink } from './context';
import { cloneUrl, newRepoName, searchRepos } from './repoSearch';
import type { OrgRepo } from './types';

const badNameText =
  'No repository matches. A new name starts with a letter or digit and has only letters, digits, “.”, “_” and “-”.';

interface Choices {
  repos: OrgRepo[];
  links: RepoLink[];
}

interface CreatedRepo {
  org: string;
  name: string;
  repo: string;
  flat: boolean;
  defaultBranch: string;
  primary: boolean;
  /** Why linking it failed; empty once linked. */
  linkError: string;
}

type Row = { kind: 'repo'; repo: OrgRepo } | { kind: 'create'; name: string };

function linkFailureText(failure: unknown): string {
  return errorStatus(failure) === 403 ? 'Only a manager of this project can link a repository.' : errorText(failure);
}

function CopyField({ value }: { value: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    navigator.clipboard?.writeText(value).catch(() => {});
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), copiedNoteMs);
  };
  return (
    <label class="field">
      <span>SSH clone URL</span>
      <div class="copy-row">
        <input class="mono" readOnly value={value} />
        <button type="button" class="btn small" onClick={copy}>
          {copied ? 'Copied' : 'Copy'}
        </button>
      </div>
    </label>
  );
}

function CreatedView({ created, project, onRetry, onClose }: { created: CreatedRepo; project: ProjectToLink; onRetry: () => void; onClose: () => void }) {
  return (
    <>
      <div class="modal-title">Created {created.repo}</div>
      {created.linkError ? (
        <>
          <p>
            The repository is in Git, but it was not linked to {project.name}: {created.linkError}
          </p>
          <button type="button" class="btn small" onClick={onRetry}>
            Try linking again
          </button>
        </>
      ) : (
        <p>
          Linked to {project.name}
          {created.primary ? ' as its primary repository' : ''}. It starts with a README on its default branch.
        </p>
      )}
      <CopyField value={cloneUrl(created.org, created.name, created.flat)} />
      <div class="modal-actions">
        <button type="button" class="btn primary" onClick={onClose}>
          Done
        </button>
      </div>
    </>
  );
}

function emptyText(choices: Choices, available: number, query: string, manager: boolean, project: string): string {
  if (choices.repos.length === 0) return 'This organisation has no repositories in Git yet.';
  if (available === 0) return `Every repository is already linked to ${project}.`;
  return manager && query.trim() !== '' ? badNameText : 'No repository matches.';
}

export function LinkRepoDialog({ project, onClose }: { project: ProjectToLink; onClose: () => void }) {
  const { reposFor, changed } = useCode();
  const store = useStore();
  const manager = canManage(store.me as Person | null);
  const org = store.auth?.org ?? '';
  const [choices, setChoices] = useState<Choices | null>(null);
  const [loadError, setLoadError] = useState('');
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(0);
  const [primary, setPrimary] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [created, setCreated] = useState<CreatedRepo | null>(null);

  const load = useLatestCall(
    () => Promise.all([api.git.repos(), reposFor(project.id)]),
    ([repos, links]) => {
      setChoices({ repos: repos as OrgRepo[], links });
      setLoadError('');
    },
    (failure) => {
      setChoices({ repos: [], links: [] });
      setLoadError(gitErrorText(failure));
    },
  );
  useEffect(() => load.call(), [load]);

  const hasLinks = (choices?.links.length ?? 0) > 0;
  const linked = choices?.links.map((link) => link.repo) ?? [];
  const found = choices ? searchRepos(choices.repos, linked, query) : [];
  const newName = manager && org && choices ? newRepoName(query, org, choices.repos) : null;
  const rows: Row[] = [...found.map((repo) => ({ kind: 'repo' as const, repo })), ...(newName ? [{ kind: 'create' as const, name: newName }] : [])];
  const chosen = rows[clampIndex(highlight, rows.length)] as Row | undefined;

  const linkRepo = (repo: string, defaultBranch: string) =>
    api.code.link(project.id, repo, { default_branch: defaultBranch, ...(hasLinks ? { is_primary: primary } : {}) });

  const act = async (row: Row | undefined) => {
    if (!row || busy) return;
    setBusy(true);
    setError('');
    if (row.kind === 'repo') {
      try {
        await linkRepo(row.repo.name, row.repo.default_branch || 'master');
        changed();
        onClose();
      } catch (failure) {
        setError(linkFailureText(failure));
        setBusy(false);
      }
      return;
    }
    try {
      const reply = ((await api.git.createRepo(org, row.name)) ?? {}) as Partial<{ org: string; name: string; flat: boolean; default_branch: string }>;
      const name = (reply.name ?? row.name).split('/').at(-1) ?? row.name;
      const made = { org: reply.org ?? org, name, flat: reply.flat === true, defaultBranch: reply.default_branch || 'master' };
      await finishCreated({ ...made, repo: `${made.org}/${name}`, primary: !hasLinks || primary, linkError: '' }, made.defaultBranch);
    } catch (failure) {
      setError(gitCreateErrorText(failure, 'repository'));
    }
    setBusy(false);
  };

  const finishCreated = async (repo: CreatedRepo, defaultBranch: string) => {
    try {
      await linkRepo(repo.repo, defaultBranch);
      setCreated({ ...repo, linkError: '' });
      changed();
    } catch (failure) {
      setCreated({ ...repo, linkError: linkFailureText(failure) });
    }
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'ArrowDown') setHighlight(clampIndex(highlight + 1, rows.length));
    else if (event.key === 'ArrowUp') setHighlight(clampIndex(highlight - 1, rows.length));
    else if (event.key === 'Enter') void act(chosen);
    else return;
    event.preventDefault();
  };

  const title = `Link a repository to ${project.name}`;
  if (created) {
    return (
      <Modal title={title} onClose={onClose}>
        <CreatedView created={created} project={project} onRetry={() => void finishCreated(created, 'master')} onClose={onClose} />
      </Modal>
    );
  }
  return (
    <Modal title={title} onClose={onClose}>
      <div class="modal-title">{title}</div>
      <div class="search-box">
        <Icon name="search" size={14} />
        <input
          autoFocus
          value={query}
          placeholder={manager ? 'Find a repository, or type a new name to create it' : 'Find a repository by name or description'}
          aria-label="Find a repository"
          onInput={(event) => {
            setQuery(event.currentTarget.value);
            setHighlight(0);
          }}
          onKeyDown={onKeyDown}
        />
      </div>
      <ErrorNote text={loadError} onRetry={() => load.call()} />
      {!choices ? (
        <SpinnerRow />
      ) : (
        <div class="rows" role="listbox" aria-label="Repositories">
          {rows.map((row, i) => (
            <button
              key={row.kind === 'repo' ? row.repo.name : 'create'}
              type="button"
              role="option"
              aria-selected={row === chosen}
              class={row === chosen ? 'find-item on' : 'find-item'}
              onMouseMove={() => setHighlight(i)}
              onClick={() => void act(row)}
            >
              <Icon name={row.kind === 'repo' ? 'code' : 'plus'} size={14} />
              {row.kind === 'repo' ? (
                <>
                  <span class="find-title mono">{row.repo.name}</span>
                  <span class="faint small ellipsis">{row.repo.description}</span>
                </>
              ) : (
                <>
                  <span class="find-title">
                    Create {org}/{row.name}
                  </span>
                  <span class="faint small">a new repository with a README, linked to {project.name}</span>
                </>
              )}
            </button>
          ))}
          {rows.length === 0 && !loadError && (
            <div class="find-empty">{emptyText(choices, searchRepos(choices.repos, linked, '').length, query, manager, project.name)}</div>
          )}
        </div>
      )}
      {hasLinks ? (
        <label class="check">
          <input type="checkbox" checked={primary} onChange={(event) => setPrimary(event.currentTarget.checked)} />
          Make it the primary repository
        </label>
      ) : (
        <div class="faint small">The first repository linked is the project’s primary.</div>
      )}
      <ErrorNote text={error} />
      <div class="modal-actions">
        <button type="button" class="btn ghost" onClick={onClose}>
          Cancel
        </button>
        <button type="button" class="btn primary" disabled={!chosen || busy} onClick={() => void act(chosen)}>
          {chosen?.kind === 'create' ? 'Create and link' : 'Link'}
        </button>
      </div>
    </Modal>
  );
}
