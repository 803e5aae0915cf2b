// How the phone and the organisation see this desk, from the desk status the work provider keeps.
import { useState } from 'preact/hooks';
import { api } from '../api';
import { useWork } from '../work';
import { clockTime } from '../format';

export function DeskLine() {
  const { desk } = useWork();
  const [busy, setBusy] = useState(false);
  if (!desk?.signed_in) return null;
  const tell = () => {
    setBusy(true);
    api.desks
      .announce()
      .catch(() => {})
      .finally(() => setBusy(false));
  };
  return (
    <div class="desk-line small">
      {desk.error ? (
        <span class="w-failed" role="status">
          Your phone can't see this computer: {desk.error}
        </span>
      ) : desk.last_ok !== null ? (
        <span role="status">
          Your phone sees this computer as <b>{desk.name}</b>
          {desk.accepts_requests ? ', accepting requests' : ', not accepting requests'} · last told Brindlewick at{' '}
          {clockTime(new Date(desk.last_ok))}.
        </span>
      ) : (
        <span role="status">Telling Brindlewick about this computer…</span>
      )}{' '}
      <button type="button" class="link small" disabled={busy} onClick={tell}>
        Tell it now
      </button>
    </div>
  );
}

export function DeskShareLine({ on }: { on: boolean }) {
  const { desk } = useWork();
  if (!desk?.signed_in || desk.last_ok === null) return null;
  if (desk.share_error) {
    return (
      <span class="w-failed small" role="status">
        {desk.share_error}
      </span>
    );
  }
  if (!on || !desk.shared) return null;
  return (
    <span class="small" role="status">
      Offered to the organization. Requests from others still need “Accept work requests” on.
    </span>
  );
}
