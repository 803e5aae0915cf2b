// Stopping a run on record: cancelling it, or cancelling it and asking a desk to start the
// ticket again, each with the reason it leaves on the run.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { ErrorNote, Icon } from '../components';
import { keepWithinChars } from '../lib';
import { useStore } from '../store';
import { canManage } from '../tickets';
import { readDeskFolders, type DeskFolder } from '../tkh';
import { defaultDesk, deskChoices, lastDeskKey, storedText, storeText, useWork, type DeskChoice, type ListedDesk, type RunChoice, type ServerRunRecord } from '../work';
import { DeskChoiceOptions, FolderOptions } from './DeskOptions';
import { RunSettingsPicker } from './RunSettingsPicker';
import { canStopRun, keepsKey, reasonMaxChars, reasonProblem, restartBody, restartKey, runActionErrorText } from './runRecord';

type Form = 'cancel' | 'again';

/** The person's id, when the store knows who is signed in. */
export function useMeId(): number | null {
  const { me } = useStore();
  return typeof me?.id === 'number' ? me.id : null;
}

interface Desks {
  /** Null while they are read. */
  choices: DeskChoice[] | null;
  folders: ReadonlyMap<number, readonly DeskFolder[]>;
}

/** Reads the desks once; a failure leaves none and says why. */
function useDesks(onFailure: (text: string) => void, onPick: (key: string | null) => void): Desks {
  const [desks, setDesks] = useState<Desks>({ choices: null, folders: new Map() });
  useEffect(() => {
    let gone = false;
    api.desks.list().then(
      (listed) => {
        if (gone) return;
        const raw = listed as ListedDesk[];
        const choices = deskChoices(raw);
        const folders = new Map(raw.filter((d) => typeof d.id === 'number').map((d) => [d.id as number, readDeskFolders((d as { folders?: unknown }).folders)]));
        setDesks({ choices, folders });
        onPick(defaultDesk(choices, storedText(lastDeskKey)));
      },
      (failure) => {
        if (gone) return;
        setDesks({ choices: [], folders: new Map() });
        onFailure(runActionErrorText(failure, 'restart'));
      },
    );
    return () => {
      gone = true;
    };
  }, []);
  return desks;
}

interface DeskPickProps {
  desks: Desks;
  desk: DeskChoice | undefined;
  folder: string;
  onDesk: (key: string) => void;
  onFolder: (path: string) => void;
}

function DeskPick({ desks, desk, folder, onDesk, onFolder }: DeskPickProps) {
  const { choices } = desks;
  if (choices === null) {
    return (
      <div class="work-row small">
        <span class="spinner" /> Reading your desks…
      </div>
    );
  }
  if (choices.length === 0) {
    return (
      <p class="faint small">
        No desk is announced. Open Brindlewick Desktop on a computer, signed in, with “Accept work requests from my phone” on.
      </p>
    );
  }
  const folders = desk ? (desks.folders.get(desk.id) ?? []) : [];
  return (
    <div class="work-row">
      <label class="work-pick">
        Work on
        <select value={desk?.key ?? ''} onChange={(event) => onDesk(event.currentTarget.value)}>
          {!choices.some((c) => c.usable) && <option value="">No desk can be asked now</option>}
          <DeskChoiceOptions choices={choices} />
        </select>
      </label>
      {desk && folders.length > 0 && (
        <label class="work-pick">
          In
          <select
            aria-label={`The folder on ${desk.name} to work in`}
            value={folder}
            onChange={(event) => onFolder(event.currentTarget.value)}
          >
            <option value="">{desk.name}’s own folder for this project</option>
            <FolderOptions folders={folders} />
          </select>
        </label>
      )}
    </div>
  );
}

function RestartChoices({
  onError,
  onChange,
}: {
  onError: (text: string) => void;
  onChange: (pick: { desk: DeskChoice | undefined; folder: string; choice: RunChoice }) => void;
}) {
  const [deskKey, setDeskKey] = useState<string | null>(null);
  const [folder, setFolder] = useState('');
  const [choice, setChoice] = useState<RunChoice>({});
  const desks = useDesks(onError, setDeskKey);
  const desk = desks.choices?.find((c) => c.key === deskKey);
  const latest = useRef(onChange);
  latest.current = onChange;
  useEffect(() => latest.current({ desk, folder, choice }), [desk, folder, choice]);
  return (
    <>
      <DeskPick
        desks={desks}
        desk={desk}
        folder={folder}
        onDesk={(key) => {
          setDeskKey(key || null);
          setFolder('');
        }}
        onFolder={setFolder}
      />
      {desks.choices && desks.choices.length > 0 && (
        <RunSettingsPicker value={choice} onChange={setChoice} setting={null} veldra={!choice.agent || choice.agent === 'veldra'} />
      )}
    </>
  );
}

function againText(reply: unknown, desk: DeskChoice): string {
  const answer = (reply ?? {}) as { cancelled?: unknown; request?: { desk?: unknown } | null };
  const named = typeof answer.request?.desk === 'string' && answer.request.desk ? answer.request.desk : desk.name;
  const cancelled = answer.cancelled === true ? 'Cancelled. ' : '';
  return `${cancelled}Asked ${named} to start this ticket again; it shows here as a new run once the desk picks it up.`;
}

interface RunFormProps {
  run: ServerRunRecord;
  form: Form;
  onDone: (said: string) => void;
  onClose: () => void;
}

function RunForm({ run, form, onDone, onClose }: RunFormProps) {
  const { refreshRemote } = useWork();
  const [reason, setReason] = useState('');
  const [working, setWorking] = useState(false);
  const [error, setError] = useState('');
  const pick = useRef<{ desk: DeskChoice | undefined; folder: string; choice: RunChoice }>({ desk: undefined, folder: '', choice: {} });
  const [hasDesk, setHasDesk] = useState(false);
  const key = useRef<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);

  const again = form === 'again';
  const send = async (): Promise<string> => {
    const { desk, folder, choice } = pick.current;
    if (!again || !desk) {
      await api.work.cancel(run.id, reason);
      return 'Cancelled.';
    }
    key.current ??= restartKey(run.id);
    const reply = await api.work.restart(run.id, restartBody({ desk, folder, choice, reason, key: key.current }));
    key.current = null;
    storeText(lastDeskKey, desk.key);
    return againText(reply, desk);
  };

  const submit = async () => {
    const problem = reasonProblem(reason) ?? (again && !pick.current.desk ? 'Choose a desk to ask.' : null);
    if (problem) return setError(problem);
    setWorking(true);
    setError('');
    try {
      onDone(await send());
      refreshRemote();
    } catch (failure) {
      setError(runActionErrorText(failure, form === 'again' ? 'restart' : 'cancel'));
      if (!keepsKey(failure)) key.current = null;
    } finally {
      setWorking(false);
    }
  };

  return (
    <div class="work-start">
      {again && (
        <RestartChoices
          onError={setError}
          onChange={(next) => {
            pick.current = next;
            setHasDesk(!!next.desk);
          }}
        />
      )}
      <label class="work-pick">
        {again ? 'Why start again?' : 'Why cancel?'}
        <input
          ref={field}
          placeholder="Wrong workspace"
          value={reason}
          onInput={(event) => setReason(keepWithinChars(event.currentTarget, reasonMaxChars))}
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
        <button type="button" class="btn primary" disabled={working || (again && !hasDesk)} onClick={() => void submit()}>
          {working ? 'Working…' : again ? 'Cancel and start again' : 'Cancel run'}
        </button>
        <button type="button" class="btn ghost" disabled={working} onClick={onClose}>
          Keep it
        </button>
      </div>
    </div>
  );
}

export function RunActions({ run }: { run: ServerRunRecord }) {
  const { me } = useStore();
  const meId = useMeId();
  const [form, setForm] = useState<Form | null>(null);
  const [said, setSaid] = useState('');
  if (said) {
    return (
      <div class="work-row small">
        <Icon name="check" size={12} /> {said}
      </div>
    );
  }
  const manager = canManage(me);
  if (!canStopRun(run, meId, manager)) return null;
  if (form) return <RunForm run={run} form={form} onDone={setSaid} onClose={() => setForm(null)} />;
  return (
    <div class="work-row">
      <button type="button" class="btn-mini" title="Stop this run; say why in one line" onClick={() => setForm('cancel')}>
        Cancel run
      </button>
      {manager && (
        <button
          type="button"
          class="btn-mini"
          title="Cancel it and ask a desk to start the ticket again, here or somewhere else"
          onClick={() => setForm('again')}
        >
          Cancel and start again…
        </button>
      )}
    </div>
  );
}
