// "Needs your OK": the requests waiting for the person, or why there are none.
import { useState } from 'preact/hooks';
import { EmptyState, ErrorNote, Icon, SpinnerRow } from '../components';
import { timeAgo } from '../format';
import { useNav } from '../nav';
import { useApprovals } from './context';
import { deviceStateText } from './device';
import { ImpactChip, RequestLine, Shown, SignedText, useExpiresText } from './parts';
import type { ApprovalRequest, UnreadableRequest } from './requests';
import { valueText } from './texts';

function RequestRow({ request, onOpen }: { request: ApprovalRequest; onOpen: () => void }) {
  const summary = valueText(request.summary);
  const expires = useExpiresText(request.expires_at);
  return (
    <button type="button" class="approval-row" onClick={onOpen}>
      <span class="approval-row-head">
        <span class="approval-title ellipsis">
          <Shown value={request.title} />
        </span>
        <ImpactChip impact={request.impact} />
      </span>
      {summary && (
        <span class="approval-summary">
          <Shown value={summary} />
        </span>
      )}
      <span class="faint small">
        <RequestLine request={request} parts={[timeAgo(valueText(request.created_at)), expires]} />
      </span>
    </button>
  );
}

/** A request the native side could not read: it cannot be opened, but the person learns it waits and why. */
function UnreadableRow({ request }: { request: UnreadableRequest }) {
  return (
    <div class="approval-row unreadable">
      <span class="approval-title">A request that could not be read</span>
      <span class="approval-summary">
        <Shown value={request.reason} />
      </span>
      {request.id !== null && (
        <span class="faint small">
          id <SignedText text={request.id} kind="machine" />
        </span>
      )}
    </div>
  );
}

function ListBody() {
  const { status, pending, unreadable, error } = useApprovals();
  const { go } = useNav();
  if (!status) return <SpinnerRow label="Reading…" />;
  if (!status.enrolled) {
    return (
      <EmptyState title="This device is not enrolled for approvals" icon="alert">
        <p>{deviceStateText(status)}</p>
        <button type="button" class="btn primary" onClick={() => go({ kind: 'settings', section: 'approvals' })}>
          Settings → Approvals
        </button>
      </EmptyState>
    );
  }
  return (
    <>
      {status.status === 'pending' && (
        <p class="approval-warning" role="status">
          This device is waiting to be trusted: approve it from one of your trusted devices. Until then it can read the list
          but not answer.
        </p>
      )}
      <ErrorNote text={error} />
      {pending.length === 0 && unreadable.length === 0 ? (
        <EmptyState title="Nothing is waiting for you">Requests appear here within 10 seconds while the app is open.</EmptyState>
      ) : (
        <div class="approval-list">
          {pending.map((request) => (
            <RequestRow key={request.id} request={request} onOpen={() => go({ kind: 'approvals', id: request.id })} />
          ))}
          {unreadable.map((request, index) => (
            <UnreadableRow key={index} request={request} />
          ))}
        </div>
      )}
    </>
  );
}

export function ApprovalsList() {
  const { status, refreshList } = useApprovals();
  const [reading, setReading] = useState(false);
  const readAgain = () => {
    setReading(true);
    void refreshList().finally(() => setReading(false));
  };
  return (
    <div class="page approvals">
      <div class="page-head">
        <div>
          <h1>Needs your OK</h1>
          <p class="muted">Requests addressed to you in Yeslane: commands, edits and pushes on runs you asked a desk for.</p>
        </div>
        <span class="spacer" />
        {status?.enrolled && (
          <button type="button" class="icon-btn" title="Read the list again" disabled={reading} onClick={readAgain}>
            <Icon name="refresh" size={14} />
          </button>
        )}
      </div>
      <ListBody />
    </div>
  );
}
