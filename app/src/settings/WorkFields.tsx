// How this computer takes part in agent work: its name, the phone's requests, the shared desk,
// the companion's executable, notifications and the folders projects are worked in.
import { openDialog } from '../bridge';
import { keepWithinChars } from '../lib';
import { useStore } from '../store';
import { codebaseLabel, withoutCodebase } from './codebases';
import { DeskLine, DeskShareLine } from './DeskLines';
import { Switch } from './parts';
import { TicketWorkSettings } from './TicketWorkSettings';
import type { SettingsCopy, SwitchField } from './useSettingsCopy';

const companionDialogTitle = 'Where is Tinkerhaw (tinkerhaw)?';

type NotifyField = 'notify_needs_you' | 'notify_finished' | 'notify_failed';

const notifyChoices: readonly (readonly [NotifyField, string])[] = [
  ['notify_needs_you', ' needs me in TKH'],
  ['notify_finished', ' is finished'],
  ['notify_failed', ' failed'],
];

interface WorkFieldsProps {
  copy: SettingsCopy;
  edit: (fields: Partial<SettingsCopy>) => void;
  busy: Record<SwitchField, boolean>;
  saveSwitch: (field: SwitchField, on: boolean) => void;
  fail: (failure: unknown) => void;
  manager: boolean;
  orgLabel: string;
}

export function WorkFields({ copy, edit, busy, saveSwitch, fail, manager, orgLabel }: WorkFieldsProps) {
  const chooseCompanion = () =>
    openDialog({ title: companionDialogTitle, multiple: false, directory: false }).then(
      (path) => path !== null && edit({ tkh_path: path }),
      fail,
    );
  return (
    <>
      <label class="field">
        <span>This computer’s name</span>
        <input name="desk_label" value={copy.desk_label} onInput={(e) => edit({ desk_label: keepWithinChars(e.currentTarget, 120) })} />
        <small>
          Shown on work started here: “Running on {copy.desk_label || 'this computer'}”, and the name your phone offers.
        </small>
      </label>
      <div class="field">
        <Switch
          label="Accept work requests from my phone"
          checked={copy.accept_work_requests}
          disabled={busy.accept_work_requests}
          onChange={(on) => saveSwitch('accept_work_requests', on)}
        />
        <small>
          When on, a ticket you ask this computer to work from Brindlewick on your phone starts here, in TKH, as if you had pressed
          Work this ticket. Only your own requests (and your organization’s, when this desk is offered to it), only for projects
          open to agent work, and only while the app is running. Off by default. Takes effect as soon as you switch it.
        </small>
        <DeskLine />
      </div>
      {manager && (
        <div class="field">
          <Switch
            label={`Offer this desk to everyone in ${orgLabel}`}
            checked={copy.share_desk_with_org}
            disabled={busy.share_desk_with_org}
            onChange={(on) => saveSwitch('share_desk_with_org', on)}
          />
          <small>Everyone in {orgLabel} can ask this desk to work a ticket. Runs use this computer’s Tinkerhaw and its sign-ins.</small>
          <DeskShareLine on={copy.share_desk_with_org} />
        </div>
      )}
      <div class="field">
        <span>
          Where TKH is <em>(only if it isn’t in its usual place)</em>
        </span>
        <div class="field-row companion-path">
          <input
            name="tkh_path"
            aria-label="Where TKH is"
            placeholder="Found by itself when installed normally"
            value={copy.tkh_path ?? ''}
            onInput={(e) => edit({ tkh_path: e.currentTarget.value === '' ? null : e.currentTarget.value })}
          />
          <button type="button" class="btn ghost small" onClick={chooseCompanion}>
            Choose…
          </button>
        </div>
      </div>
      <TicketWorkSettings s={copy} setS={edit} />
      <div class="field">
        <span>Notify me when a ticket</span>
        {notifyChoices.map(([field, label]) => (
          <label key={field} class="check">
            <input type="checkbox" checked={copy[field]} onChange={(e) => edit({ [field]: e.currentTarget.checked })} />
            {label}
          </label>
        ))}
        <small>Toasts in the app always show; these are the system notifications.</small>
      </div>
      <div class="field">
        <span>Folders projects are worked in, on this computer</span>
        <FolderList codebases={copy.codebases} onForget={(key) => edit({ codebases: withoutCodebase(copy.codebases, key) })} />
      </div>
    </>
  );
}

function FolderList({ codebases, onForget }: { codebases: Record<string, string[]>; onForget: (key: string) => void }) {
  const { auth, projectById } = useStore();
  const entries = Object.entries(codebases);
  if (entries.length === 0) return <small>None yet. The first Work this ticket asks for one.</small>;
  const projectName = (id: number) => projectById.get(id)?.project.name;
  return (
    <div class="folder-list">
      {entries.map(([key, folders]) => (
        <div key={key} title={folders.join('\n')}>
          <span class="ellipsis">
            <b>{codebaseLabel(key, auth.org, projectName)}</b> <span class="faint">{folders[0]}</span>
          </span>
          <button type="button" class="link small" onClick={() => onForget(key)}>
            Forget
          </button>
        </div>
      ))}
    </div>
  );
}
