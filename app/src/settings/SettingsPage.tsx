// The settings screen: the sign-in, the native settings, the keys and the page's own choices.
import { useRef } from 'preact/hooks';
import type { Settings } from '../api';
import { ApprovalsSettings } from '../approvals';
import { ErrorNote } from '../components';
import type { SettingsSection } from '../nav';
import { orgDisplayName } from '../signin';
import { useStore } from '../store';
import { AiUsageCard } from '../suggest';
import { canManage, type Person } from '../tickets';
import { AgentWorkSetting } from './AgentWorkSetting';
import { ApiKeysSettings } from './ApiKeysSettings';
import { AppearancePanel } from './AppearancePanel';
import { AutopilotSettings } from './AutopilotSettings';
import { ConnectionFields } from './ConnectionFields';
import { KeyboardPanel } from './KeyboardPanel';
import { SaveRow, SettingsPanel, useKeptAtTop } from './parts';
import { SignInPanel } from './SignInPanel';
import { useSettingsCopy } from './useSettingsCopy';
import { WorkFields } from './WorkFields';

export interface SettingsPageProps {
  onSignOut: () => void;
  onAbout: () => void;
  onSettingsSaved: (settings: Settings) => void;
  /** The phone form: no companion, desk, autopilot or keyboard settings. */
  phone: boolean;
}

export function SettingsPage({ onSignOut, onAbout, onSettingsSaved, phone, section }: SettingsPageProps & { section?: SettingsSection }) {
  const { auth, me, refresh, settings } = useStore();
  const approvals = useRef<HTMLElement>(null);
  useKeptAtTop(approvals, section === 'approvals');
  const { copy, error, saved, busy, edit, save, saveSwitch, takeSaved, fail } = useSettingsCopy(onSettingsSaved);
  const manager = canManage(me as Person | null);
  const orgLabel = orgDisplayName(auth) || 'your organization';
  const saveRow = <SaveRow error={error} saved={saved} onSave={save} />;

  return (
    <div class="page settings">
      <div class="page-head">
        <h1>Settings</h1>
      </div>
      <SignInPanel onSignOut={onSignOut} />
      <SettingsPanel title="Connection" narrow>
        {copy ? (
          <>
            <ConnectionFields copy={copy} edit={edit} />
            {saveRow}
          </>
        ) : (
          <ErrorNote text={error} />
        )}
      </SettingsPanel>
      <AgentWorkSetting manager={manager} onChanged={refresh} />
      <SettingsPanel title="Approvals" narrow panelRef={approvals}>
        <ApprovalsSettings settings={copy ?? settings} onSaved={(stored) => takeSaved('yeslane_url', stored)} />
      </SettingsPanel>
      {!phone && copy && (
        <>
          <AutopilotSettings
            settings={copy}
            orgLabel={orgLabel}
            onSaved={(stored) => {
              edit({ autopilot: stored.autopilot });
              onSettingsSaved(stored);
            }}
          />
          <SettingsPanel title="Work in TKH" narrow>
            <WorkFields copy={copy} edit={edit} busy={busy} saveSwitch={saveSwitch} fail={fail} manager={manager} orgLabel={orgLabel} />
            {saveRow}
          </SettingsPanel>
        </>
      )}
      <ApiKeysSettings />
      <AiUsageCard />
      <AppearancePanel />
      {!phone && <KeyboardPanel />}
      <div class="row-start">
        <button type="button" class="btn ghost" onClick={onAbout}>
          {phone ? 'About Brindlewick' : 'About Brindlewick Desktop'}
        </button>
      </div>
    </div>
  );
}
