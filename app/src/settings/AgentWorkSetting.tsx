// The organisation's switch that lets agents work every project's tickets.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { ErrorNote } from '../components';
import { errorText } from '../errors';
import { SettingsPanel, Switch } from './parts';

interface TenantSettings {
  agent_work_all_projects: boolean;
}

interface AgentWorkSettingProps {
  manager: boolean;
  onChanged: () => void;
}

export function AgentWorkSetting({ manager, onChanged }: AgentWorkSettingProps) {
  const [settings, setSettings] = useState<TenantSettings | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  useEffect(() => {
    api.tenantSettings().then(
      (reply) => setSettings(reply as TenantSettings),
      (failure) => setError(errorText(failure)),
    );
  }, []);

  const change = (on: boolean) => {
    setBusy(true);
    setError('');
    api
      .setTenantSettings({ agent_work_all_projects: on })
      .then(
        (reply) => {
          setSettings(reply as TenantSettings);
          onChanged();
        },
        (failure) => setError(errorText(failure)),
      )
      .finally(() => setBusy(false));
  };

  return (
    <SettingsPanel title="Agent work" narrow>
      {settings && (
        <Switch
          label="Agent work on all projects"
          checked={settings.agent_work_all_projects}
          disabled={busy || !manager}
          onChange={change}
        />
      )}
      <p class="faint small">
        On: every project’s tickets can be worked by an agent, on any of your desks, with nothing to turn on per project. Off:
        only projects turned on one by one. For the whole organization; on by default.
        {!manager && ' Only a manager can change it.'}
      </p>
      <ErrorNote text={error} />
    </SettingsPanel>
  );
}
