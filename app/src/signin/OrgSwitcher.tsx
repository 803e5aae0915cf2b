// The organisation menu at the top of the sidebar: the current organisation, the known
// ones to switch to, removal from this computer, and adding another.
import { useRef, useState } from 'preact/hooks';
import { api, type AuthStatus, type OrgEntry } from '../api';
import { Icon } from '../components';
import { errorText } from '../errors';
import { useOutsidePress, useOwnEscape } from '../lib';
import { badgeLetter, orgAddress, orgDisplayName } from './orgNames';

export interface OrgSwitcherProps {
  auth: Pick<AuthStatus, 'org' | 'org_name'>;
  onSwitch: (org: string) => void;
  onAdd: () => void;
}

function pickTitle(entry: OrgEntry): string {
  if (entry.current) return 'In use';
  return entry.signed_in ? `Switch to ${entry.name}` : `Switch to ${entry.name} and sign in`;
}

export function OrgSwitcher({ auth, onSwitch, onAdd }: OrgSwitcherProps) {
  const [open, setOpen] = useState(false);
  const [entries, setEntries] = useState<OrgEntry[]>([]);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [error, setError] = useState('');
  const root = useRef<HTMLDivElement>(null);
  const toggleButton = useRef<HTMLButtonElement>(null);

  useOwnEscape(root, () => {
    if (!open) return false;
    setOpen(false);
    toggleButton.current?.focus();
    return true;
  });
  useOutsidePress(root, open, () => setOpen(false));

  const load = () => api.orgs().then(setEntries, (failure) => setError(errorText(failure)));
  const toggle = () => {
    if (open) return setOpen(false);
    setOpen(true);
    setError('');
    setConfirming(null);
    void load();
  };
  const pick = (org: string) => {
    setOpen(false);
    onSwitch(org);
  };
  const add = () => {
    setOpen(false);
    onAdd();
  };
  // Two clicks on the same remove button; a click on another entry's moves the confirmation there.
  const remove = (org: string) => {
    if (confirming !== org) return setConfirming(org);
    api.forgetOrg(org).then(
      () => {
        setConfirming(null);
        void load();
      },
      (failure) => setError(errorText(failure)),
    );
  };

  const name = orgDisplayName(auth);
  return (
    <div class="org-switcher" ref={root}>
      <button
        ref={toggleButton}
        type="button"
        class={open ? 'org open' : 'org'}
        title={open ? 'Hide organizations' : 'Switch organization'}
        aria-expanded={open}
        onClick={toggle}
      >
        <span class="org-badge" aria-hidden="true">
          {badgeLetter(name)}
        </span>
        <span class="org-text">
          <span class="org-name" title={name}>
            {name}
          </span>
          <span class="org-sub">{orgAddress(auth.org)}</span>
        </span>
        <Icon name="chevron" size={14} className={open ? 'org-chevron rot' : 'org-chevron'} />
      </button>
      {open && (
        <>
          <div class="org-menu" role="menu" aria-label="Organizations">
            {entries.map((entry) => (
              <div key={entry.org} class={entry.current ? 'org-row on' : 'org-row'}>
                <button
                  type="button"
                  role="menuitem"
                  class="org-pick"
                  disabled={entry.current}
                  title={pickTitle(entry)}
                  onClick={() => pick(entry.org)}
                >
                  <span class="org-badge small" aria-hidden="true">
                    {badgeLetter(entry.name)}
                  </span>
                  <span class="org-text">
                    <span class="org-name">{entry.name}</span>
                    <span class="org-sub">{entry.signed_in ? orgAddress(entry.org) : 'Not signed in'}</span>
                  </span>
                  {entry.current && <Icon name="check" size={14} />}
                </button>
                {!entry.current && (
                  <button
                    type="button"
                    class={confirming === entry.org ? 'org-remove confirm' : 'org-remove'}
                    title={
                      confirming === entry.org
                        ? 'Click again to remove it and its sign-in from this computer'
                        : 'Remove from this computer'
                    }
                    onClick={() => remove(entry.org)}
                  >
                    {confirming === entry.org ? 'Remove?' : <Icon name="x" size={12} />}
                  </button>
                )}
              </div>
            ))}
            <button type="button" role="menuitem" class="org-add" onClick={add}>
              <Icon name="plus" size={14} />
              Add an organization
            </button>
          </div>
          {error && <div class="org-error">{error}</div>}
        </>
      )}
    </div>
  );
}
