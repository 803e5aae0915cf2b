// Suggests linking a commit to a ticket: through the ticket it names, or as a comment.
import { useState } from 'preact/hooks';
import { api } from '../api';
import { ErrorNote } from '../components';
import { errorText } from '../errors';
import { Modal } from '../frame';
import type { CodeRef } from '../git';
import { useNav } from '../nav';
import { TicketPicker } from '../pickers';
import { useSuggest } from '../suggest';
import { ticketKey, type Ticket } from '../tickets';
import type { CommitToLink, TicketCode } from './types';

/** The anchor's reference to the commit: the same hash, or one a prefix of the other. */
export function commitRefOf(code: TicketCode, repo: string, hash: string): CodeRef | null {
  const refs = code.repos?.find((group) => group.repo === repo)?.refs ?? [];
  const wanted = hash.toLowerCase();
  return (
    refs.find((ref) => {
      const have = ref.ref.toLowerCase();
      return ref.kind === 'commit' && (have.startsWith(wanted) || wanted.startsWith(have));
    }) ?? null
  );
}

interface Suggested {
  key: string;
  /** Whether the anchor's reference to the commit goes along. */
  copied: boolean;
  ticketId: number;
}

function introText(commit: CommitToLink): string {
  if (!commit.anchor) {
    return 'This commit names no ticket, so Brindlewick holds no reference to it. The ticket you choose gets a suggested comment naming it; accept it in Suggestions.';
  }
  return `Links ${ticketKey(commit.anchor)}, which this commit names, to the ticket you choose, and copies the commit onto it. It is a suggestion: accept it in Suggestions.`;
}

async function suggest(commit: CommitToLink, chosen: Ticket): Promise<boolean> {
  const { anchor, repo, short, hash, subject } = commit;
  if (!anchor) {
    await api.proposals.comment(
      chosen.id,
      `Commit ${short} in ${repo}: ${subject}\n\n${hash}`,
      'Linked from the Code tab; the commit names no ticket.',
    );
    return false;
  }
  const ref = commitRefOf(((await api.code.ticket(anchor.id)) ?? {}) as TicketCode, repo, hash);
  await api.proposals.link(anchor.id, chosen.id, ref?.id ?? null, `Linked from the Code tab: commit ${short} in ${repo}.`);
  return ref !== null;
}

export function LinkCommitDialog({ commit, onClose }: { commit: CommitToLink; onClose: () => void }) {
  const { reload } = useSuggest();
  const { go } = useNav();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [suggested, setSuggested] = useState<Suggested | null>(null);
  const anchorKey = commit.anchor ? ticketKey(commit.anchor) : '';

  const pick = async (chosen: Ticket) => {
    if (commit.anchor && chosen.id === commit.anchor.id) {
      setError(`${anchorKey} is the ticket this commit already names.`);
      return;
    }
    setBusy(true);
    setError('');
    try {
      const copied = await suggest(commit, chosen);
      await reload();
      setSuggested({ key: ticketKey(chosen), copied, ticketId: chosen.id });
    } catch (failure) {
      setError(errorText(failure));
    }
    setBusy(false);
  };

  const title = `Link ${commit.short} to a ticket`;
  if (suggested) {
    const { key, copied, ticketId } = suggested;
    const what = commit.anchor
      ? `Suggested: link ${anchorKey} to ${key}${copied ? `, with ${commit.short} copied onto ${key}` : ''}.`
      : `Suggested on ${key}: a comment naming ${commit.short}.`;
    return (
      <Modal title={title} onClose={onClose}>
        <div class="modal-title">{title}</div>
        <p>
          {what} It waits in Suggestions until it is accepted.
        </p>
        <div class="modal-actions">
          <button
            type="button"
            class="btn ghost"
            onClick={() => {
              onClose();
              go({ kind: 'suggestions', task: ticketId });
            }}
          >
            Review
          </button>
          <button type="button" class="btn primary" autoFocus onClick={onClose}>
            Done
          </button>
        </div>
      </Modal>
    );
  }
  return (
    <Modal title={title} onClose={onClose}>
      <div class="modal-title">{title}</div>
      <div class="faint small mono">{commit.repo}</div>
      <div class="ellipsis">{commit.subject}</div>
      <p class="small">{introText(commit)}</p>
      <TicketPicker onPick={(t) => void pick(t)} exclude={commit.anchor ? [commit.anchor.id] : []} busy={busy} />
      <ErrorNote text={error} />
    </Modal>
  );
}
