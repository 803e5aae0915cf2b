// The settings screen's approvals section: the server, this device's state, enrolment and revocation.
import { useEffect, useState } from 'preact/hooks';
import { api, type Settings } from '../api';
import { ErrorNote } from '../components';
import { errorText } from '../errors';
import { keepWithinChars, textOf } from '../lib';
import { isPhone } from '../phone';
import { useApprovals } from './context';
import { deviceStateText } from './device';
import { addressAsKept, defaultApprovalsAddress, enrolCodeHint, suggestedDeviceName } from './deviceName';

export interface ApprovalsSettingsProps {
  /** The settings screen's settings; absent while they load. */
  settings?: Settings;
  onSaved: (settings: Settings) => void;
}

const longestName = 80;

const addressOf = (settings: Settings) => textOf(settings.yeslane_url) ?? '';

export function ApprovalsSettings({ settings, onSaved }: ApprovalsSettingsProps) {
  const { status, setStatus, refreshStatus } = useApprovals();
  const savedAddress = settings ? addressOf(settings) : undefined;
  const [address, setAddress] = useState(savedAddress ?? '');
  const [name, setName] = useState(() => suggestedDeviceName(isPhone, textOf(settings?.desk_label) ?? '', navigator.userAgent));
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [confirmingRevoke, setConfirmingRevoke] = useState(false);

  useEffect(() => {
    if (savedAddress !== undefined) setAddress(savedAddress);
  }, [savedAddress]);

  const changed = savedAddress !== undefined && addressAsKept(address) !== savedAddress;

  const run = (action: () => Promise<void>) => {
    setBusy(true);
    setError('');
    action()
      .catch((failure) => setError(errorText(failure)))
      .finally(() => setBusy(false));
  };

  // Read afresh, so that the screen's unsaved edits stay unsaved.
  const saveAddress = () =>
    run(async () => {
      const current = await api.settings();
      const saved = await api.saveSettings({ ...current, yeslane_url: address });
      setAddress(addressOf(saved));
      onSaved(saved);
      await refreshStatus();
    });

  const enrol = () =>
    run(async () => {
      setStatus(await api.yeslane.enrol(name, code));
      setCode('');
    });

  const revoke = () =>
    run(async () => {
      setStatus(await api.yeslane.revoke());
      setConfirmingRevoke(false);
    });

  const trusted = status?.enrolled && status.status === 'trusted';
  return (
    <>
      <p class="muted">
        When a run you asked a desk for wants to run a command, change a file or push, the question comes here, to you. This
        {isPhone ? ' phone' : ' computer'} signs your answer with its own key, which never leaves it.
      </p>
      <div class="field">
        <span id="approvals-server">Server</span>
        <div class="field-row approval-server">
          <input aria-labelledby="approvals-server" name="yeslane_url" value={address} onInput={(e) => setAddress(e.currentTarget.value)} />
          {changed && (
            <button type="button" class="btn-mini" disabled={busy} onClick={saveAddress}>
              Save
            </button>
          )}
        </div>
        <small>Yeslane, {defaultApprovalsAddress} unless your organization runs its own.</small>
      </div>
      {!status ? (
        <p class="faint">Reading…</p>
      ) : (
        <>
          <p class={trusted ? undefined : 'small'} role="status">
            {deviceStateText(status)}
          </p>
          {status.fingerprint && (
            <p class="small">
              Fingerprint <code class="approval-fingerprint">{status.fingerprint}</code>{' '}
              <span class="faint">compare it with the one your trusted device or the desk shows</span>
            </p>
          )}
          {status.enrolled && status.name && <p class="faint small">Enrolled as “{status.name}”.</p>}
          {status.quibb && !status.enrolled && (
            <>
              <label class="field">
                <span>This device’s name</span>
                <input name="device_name" value={name} onInput={(e) => setName(keepWithinChars(e.currentTarget, longestName))} />
              </label>
              <label class="field">
                <span>
                  Enrollment code <em>(optional)</em>
                </span>
                <input
                  name="enrol_code"
                  autocomplete="off"
                  autocapitalize="off"
                  spellcheck={false}
                  value={code}
                  onInput={(e) => setCode(e.currentTarget.value)}
                />
                <small>{enrolCodeHint}</small>
              </label>
              <div class="row-start">
                <button type="button" class="btn primary" disabled={busy || changed} onClick={enrol}>
                  Enroll this device
                </button>
              </div>
            </>
          )}
          {status.enrolled &&
            (confirmingRevoke ? (
              <div class="row-start" role="group" aria-label="Revoke this device">
                <span>Revoke this device and forget its key?</span>
                <button type="button" class="btn danger" disabled={busy} onClick={revoke}>
                  Revoke
                </button>
                <button type="button" class="btn" disabled={busy} onClick={() => setConfirmingRevoke(false)}>
                  Cancel
                </button>
              </div>
            ) : (
              <div class="row-start">
                <button type="button" class="btn" disabled={busy} onClick={() => setConfirmingRevoke(true)}>
                  Revoke this device…
                </button>
              </div>
            ))}
        </>
      )}
      <ErrorNote text={error} />
    </>
  );
}
