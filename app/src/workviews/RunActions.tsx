// Stopping a run on record: the cancel form, with the reason it leaves on the run.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { ErrorNote, Icon } from '../components';
import { useStore } from '../store';
import { canManage } from '../tickets';
import { useWork, type ServerRunRecord } from '../work';
import { canStopRun, reasonMaxChars, reasonProblem, runActionErrorText } from './runRecord';

/** The person's id, when the store knows who is signed in. */
export function useMeId(): number | null {
  const { me } = useStore();
  return typeof me?.id === 'number' ? me.id : null;
}

function CancelForm({ run, onDone, onClose }: { run: ServerRunRecord; onDone: (said: string) => void; onClose: () => void }) {
  const { refreshRemote } = useWork();
  const [reason, setReason] = useState('');
  const [working, setWorking] = useState(false);
  const [error, setError] = useState('');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);

  const submit = async () => {
    const problem = reasonProblem(reason);
    if (problem) return setError(problem);
    setWorking(true);
    setError('');
    try {
      await api.work.cancel(run.id, reason);
      onDone('Cancelled.');
      refreshRemote();
    } catch (failure) {
      setError(runActionErrorText(failure, 'cancel'));
    } finally {
      setWorking(false);
    }
  };

  return (
    <div class="work-start">
      <label class="work-pick">
        Why cancel?
        <input
          ref={field}
          maxLength={reasonMaxChars}
          placeholder="Wrong workspace"
          value={reason}
          onInput={(event) => setReason(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              void submit();
            } else if (event.key === 'Escape') {
              event.preventDefault();
              event.stopPropagation();
              onClose();
            }
          }}
        />
      </label>
      <span class="faint small">One line; it stays on the run.</span>
      <ErrorNote text={error} />
      <div class="work-row">
        <button type="button" class="btn primary" disabled={working} onClick={() => void submit()}>
          {working ? 'Working…' : 'Cancel run'}
        </button>
        <button type="button" class="btn" disabled={working} onClick={onClose}>
          Keep it
        </button>
      </div>
    </div>
  );
}

export function RunActions({ run }: { run: ServerRunRecord }) {
  const { me } = useStore();
  const meId = useMeId();
  const [form, setForm] = useState(false);
  const [said, setSaid] = useState('');
  if (said) {
    return (
      <div class="work-row small">
        <Icon name="check" size={12} /> {said}
      </div>
    );
  }
  if (!canStopRun(run, meId, canManage(me))) return null;
  if (form) return <CancelForm run={run} onDone={setSaid} onClose={() => setForm(false)} />;
  return (
    <div class="work-row">
      <button type="button" class="btn-mini" title="Stop this run; say why in one line" onClick={() => setForm(true)}>
        Cancel run
      </button>
    </div>
  );
}
