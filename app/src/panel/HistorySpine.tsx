// The History tab: the ticket's activity and comments on one line, with links to what they name.
import { useCode } from '../code';
import { Icon } from '../components';
import { formatDateTime, timeAgo } from '../format';
import { useNav } from '../nav';
import { useSuggest } from '../suggest';
import { ownRecord, sessionOfTicket, useSessions, useWork } from '../work';
import type { ActivityEntry, Comment } from './activity';
import { buildHistory, type HistoryItem } from './history';

export interface HistorySpineProps {
  activity: readonly ActivityEntry[];
  comments: readonly Comment[] | null;
  taskId: number;
}

function HistoryLinks({ item, pending, taskId }: { item: HistoryItem; pending: ReadonlySet<number>; taskId: number }) {
  const { openDiff } = useCode();
  const { go } = useNav();
  const code = item.code;
  const prNumber = code?.kind === 'pull_request' && /^\d+$/.test(code.ref) ? Number(code.ref) : null;
  const { openTranscript } = useWork();
  const ownRun = useSessions((sessions) => {
    const session = sessionOfTicket(sessions, taskId);
    return item.workSession !== null && !!session && ownRecord(session) === item.workSession;
  });
  return (
    <>
      {ownRun && (
        <button type="button" class="link" onClick={() => openTranscript(taskId)}>
          Transcript
        </button>
      )}
      {item.proposal !== null && pending.has(item.proposal) && (
        <button type="button" class="link" onClick={() => go({ kind: 'suggestions', task: taskId })}>
          Review
        </button>
      )}
      {code?.kind === 'commit' && (
        <button type="button" class="link" onClick={() => openDiff({ kind: 'commit', repo: code.repo, sha: code.ref })}>
          Diff
        </button>
      )}
      {code && prNumber !== null && (
        <button type="button" class="link" onClick={() => openDiff({ kind: 'pr', repo: code.repo, number: prNumber })}>
          Diff
        </button>
      )}
    </>
  );
}

export function HistorySpine({ activity, comments, taskId }: HistorySpineProps) {
  const { forTicket } = useSuggest();
  const items = buildHistory(activity, comments);
  if (items.length === 0) return <p class="faint">No history recorded.</p>;
  const pending = new Set(forTicket(taskId).map((proposal) => proposal.id));
  return (
    <div class="spine">
      {items.map((item) => (
        <div key={item.id} class={`k-${item.kind}`}>
          <span class={`spine-mark t-${item.tone}`}>
            <Icon name={item.icon} size={10} />
          </span>
          <div class="spine-text">
            <span>{item.text}</span>
            {item.who && <span> · {item.who}</span>} <HistoryLinks item={item} pending={pending} taskId={taskId} />{' '}
            <span class="faint small" title={formatDateTime(item.at)}>
              {timeAgo(item.at)}
            </span>
            {item.quote && <div class={item.kind === 'comment' ? 'spine-quote full' : 'spine-quote'}>{item.quote}</div>}
          </div>
        </div>
      ))}
    </div>
  );
}
