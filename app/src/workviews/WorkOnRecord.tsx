// A ticket's runs on record at the service, any desk's, without this computer's own run.
import { useState } from 'preact/hooks';
import { Icon } from '../components';
import type { Ticket } from '../tickets';
import { askedByName, durationText, ownRecord, runLabel, WorkMark, type ServerRunRecord, type WorkSession } from '../work';
import { RunActions } from './RunActions';
import { RunNote } from './RunNote';
import { staleNote } from './runRecord';
import { RunTranscript } from './RunTranscript';

export function StaleMark({ run, now }: { run: ServerRunRecord; now: number }) {
  const note = staleNote(run, now);
  if (!note) return null;
  return (
    <div class="work-offline" title="Its desk may be off, its conversation gone, or its workspace the wrong one.">
      <Icon name="clock" size={12} /> {note}
    </div>
  );
}

function isOpen(run: ServerRunRecord): boolean {
  return run.status === 'running' || run.status === 'waiting';
}

function markLabel(run: ServerRunRecord): string | undefined {
  if (run.status === 'running') return `Running on ${run.desk}`;
  if (run.status === 'waiting') return `Needs ${run.started_by_name || 'someone'} on ${run.desk}`;
  return undefined;
}

function recordLine(run: ServerRunRecord, now: number): string {
  const asked = askedByName(run.started_by, run.requested_by);
  const took = durationText(run.started_at, run.ended_at || now) || 'just now';
  const ended = run.ended_at ? new Date(run.ended_at) : null;
  const day = ended && !Number.isNaN(ended.getTime())
    ? ` · ${ended.toLocaleDateString('en', { month: 'short' })} ${ended.getDate()}`
    : '';
  return `${isOpen(run) ? '' : `on ${run.desk} · `}${runLabel(run)} · ${run.started_by_name ?? ''}${asked ? `, asked by ${asked}` : ''} · ${took}${day}`;
}

/** The ticket's records that stand for no local session and are not the one skipped. */
function othersOf(records: readonly ServerRunRecord[], local: WorkSession | null | undefined, skip?: number): ServerRunRecord[] {
  return records.filter((run) => {
    if (run.id === skip) return false;
    if (!local) return true;
    const conversation = run.conversation ?? '';
    return !(conversation !== '' && conversation === local.conversation) && run.id !== ownRecord(local);
  });
}

export interface WorkOnRecordProps {
  t: Ticket;
  local?: WorkSession | null;
  now: number;
  skip?: number;
}

export function WorkOnRecord({ t, local, now, skip }: WorkOnRecordProps) {
  const [open, setOpen] = useState<number | null>(null);
  const records = Array.isArray(t.work_sessions) ? (t.work_sessions as ServerRunRecord[]) : [];
  const others = othersOf(records, local, skip);
  if (others.length === 0) return null;
  return (
    <ul class="work-records" aria-label="Work on record">
      {others.map((run) => (
        <li key={run.id}>
          <div class="work-row">
            <WorkMark status={run.status ?? ''} label={markLabel(run)} />
            <span class="faint small">{recordLine(run, now)}</span>
          </div>
          <RunNote note={run.run_note} />
          <StaleMark run={run} now={now} />
          <button type="button" class="link" onClick={() => setOpen(open === run.id ? null : run.id)}>
            <Icon name="transcript" size={12} /> {open === run.id ? 'Hide conversation' : 'Conversation'}
          </button>
          {open === run.id && <RunTranscript workId={run.id} live={isOpen(run)} agent={run.agent_name || run.agent || undefined} />}
          <RunActions run={run} />
        </li>
      ))}
    </ul>
  );
}
