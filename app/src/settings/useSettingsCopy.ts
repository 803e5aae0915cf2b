// The settings screen's own copy of the native settings: edited in place, stored whole by
// Save, or one field at a time by the switches that take effect at once.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, type Settings } from '../api';
import { errorText } from '../errors';

/** The members the screen edits; the rest travel through untouched. */
interface SettingsFields {
  vrel_base_url: string;
  quibb_client_id: string;
  poll_seconds: number;
  desk_label: string;
  accept_work_requests: boolean;
  share_desk_with_org: boolean;
  tkh_path: string | null;
  notify_needs_you: boolean;
  notify_finished: boolean;
  notify_failed: boolean;
  codebases: Record<string, string[]>;
}

export type SettingsCopy = Settings & SettingsFields;

/** The switches that store their own field as soon as they change. */
export type SwitchField = 'accept_work_requests' | 'share_desk_with_org';

const savedNoteMs = 2000;

export function useSettingsCopy(onSaved: (settings: Settings) => void) {
  const [copy, setCopy] = useState<SettingsCopy | null>(null);
  const [error, setError] = useState('');
  const [saved, setSaved] = useState(false);
  const [busy, setBusy] = useState<Record<SwitchField, boolean>>({ accept_work_requests: false, share_desk_with_org: false });
  const savedTimer = useRef<ReturnType<typeof setTimeout>>();
  const fail = (failure: unknown) => setError(errorText(failure));

  useEffect(() => {
    api.settings().then((settings) => setCopy(settings as SettingsCopy), fail);
    return () => clearTimeout(savedTimer.current);
  }, []);

  const edit = (fields: Partial<SettingsCopy>) => setCopy((current) => current && { ...current, ...fields });

  const showSaved = () => {
    clearTimeout(savedTimer.current);
    setSaved(true);
    savedTimer.current = setTimeout(() => setSaved(false), savedNoteMs);
  };

  /** Stores the whole copy, unsaved edits of every panel included. */
  const save = () => {
    if (!copy) return;
    setError('');
    api.saveSettings(copy).then((stored) => {
      setCopy(stored as SettingsCopy);
      onSaved(stored);
      showSaved();
    }, fail);
  };

  /** Takes one field of settings stored elsewhere, leaving the copy's other edits unsaved. */
  const takeSaved = (field: keyof SettingsCopy, stored: Settings) => {
    edit({ [field]: stored[field] });
    onSaved(stored);
  };

  /** Stores only this switch's field, over the settings as they are stored now. */
  const saveSwitch = (field: SwitchField, on: boolean) => {
    if (!copy) return;
    setError('');
    setBusy((flags) => ({ ...flags, [field]: true }));
    edit({ [field]: on });
    api
      .settings()
      .then((stored) => api.saveSettings({ ...stored, [field]: on }))
      .then(
        (stored) => takeSaved(field, stored),
        (failure) => {
          edit({ [field]: !on });
          fail(failure);
        },
      )
      .finally(() => setBusy((flags) => ({ ...flags, [field]: false })));
  };

  return { copy, error, saved, busy, edit, save, saveSwitch, takeSaved, fail };
}
