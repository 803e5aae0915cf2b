// Creates a ticket's branch in the project's primary repository.
import { useState } from 'preact/hooks';
import { api } from '../api';
import { ErrorNote, Icon } from '../components';
import { branchName, gitCreateErrorText, isGitRefName, shortSha, type CodeRef, type RepoLink } from '../git';
import { ticketKey, type Ticket } from '../tickets';
import { useCode } from './context';
import { defaultBranchOf } from './types';

export const badBranchText = 'A branch name has letters, digits, “.”, “_”, “-” and “/” between parts.';

interface Created {
  name: string;
  from: string;
  sha: string;
}

export interface CreateBranchRowProps {
  t: Ticket;
  link: RepoLink;
  /** The ticket's references in this repository. */
  refs: readonly CodeRef[];
}

export function CreateBranchRow({ t, link, refs }: CreateBranchRowProps) {
  const { openDiff } = useCode();
  const base = defaultBranchOf(link);
  const [name, setName] = useState(() => branchName(ticketKey(t), t.title ?? ''));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [created, setCreated] = useState<Created | null>(null);

  if (refs.some((ref) => ref.kind === 'branch' && ref.state !== 'deleted')) return null;
  if (created) {
    return (
      <button
        type="button"
        class="code-row"
        onClick={() => openDiff({ kind: 'compare', repo: link.repo, base, head: created.name })}
      >
        <Icon name="branch" size={14} />
        <span class="code-ref mono">{created.name}</span>
        <span class="wmark w-done">just created</span>
        <span class="faint small">
          {`from ${created.from}${created.sha ? ` at ${shortSha(created.sha)}` : ''} · Work this ticket will use it.`}
        </span>
      </button>
    );
  }

  const trimmed = name.trim();
  const valid = isGitRefName(trimmed);
  const create = async () => {
    if (!valid || busy) return;
    setBusy(true);
    setError('');
    try {
      const reply = (await api.git.createBranch(link.repo, trimmed, base)) as Partial<Created> | null;
      setCreated({ name: reply?.name ?? trimmed, from: reply?.from ?? base, sha: reply?.sha ?? '' });
    } catch (failure) {
      setError(gitCreateErrorText(failure, 'branch'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="code-create">
      <div>
        <Icon name="branch" size={14} />
        <input
          class="mono"
          value={name}
          aria-label="Branch name"
          onInput={(event) => setName(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') void create();
          }}
        />
        <button type="button" class="btn small" disabled={!valid || busy} onClick={create}>
          Create branch
        </button>
      </div>
      <span class={valid ? 'faint small' : 'small field-error'}>
        {valid ? `from ${base} in ${link.repo}; Work this ticket will use it.` : badBranchText}
      </span>
      <ErrorNote text={error} />
    </div>
  );
}
