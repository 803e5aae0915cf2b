// The sign-in card: choose the organisation, then sign in through the browser or with a
// personal key, or open another organisation already signed in on this computer.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, type AuthStatus, type OrgEntry } from '../api';
import { BrandMark, ErrorNote } from '../components';
import { errorText } from '../errors';
import { orgAddress, orgDisplayName, orgDomainSuffix, personalKeyPrefix } from './orgNames';

export interface SignInScreenProps {
  auth: AuthStatus;
  onDone: () => void;
  /** Open at the organisation step with an empty field. */
  pickOrg?: boolean;
  onCancel?: () => void;
  /** Given: the other organisations signed in here are offered, and the chosen slug comes back here. */
  onSwitch?: (org: string) => void;
  /** Start the browser sign-in by itself, once. */
  autoStart?: boolean;
}

type Busy = 'org' | 'browser' | 'key' | null;

const isBlank = (text: string) => text.trim() === '';

/** Enter in a field acts as its button; unlike the button it is not held back while another action runs. */
function onEnter(text: string, action: () => void) {
  return (event: KeyboardEvent) => {
    if (event.key === 'Enter' && !isBlank(text)) {
      event.preventDefault();
      action();
    }
  };
}

/** Organisations signed in on this computer other than the current one; a failure keeps the list. */
function useOtherSignedInOrgs(auth: AuthStatus, wanted: boolean): OrgEntry[] {
  const [others, setOthers] = useState<OrgEntry[]>([]);
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    api.orgs().then(
      (entries) => live && setOthers(entries.filter((e) => e.signed_in && !e.current)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [auth.org, auth.kind, wanted]);
  return others;
}

export function SignInScreen({ auth, onDone, pickOrg = false, onCancel, onSwitch, autoStart = false }: SignInScreenProps) {
  const [orgText, setOrgText] = useState(pickOrg ? '' : auth.org);
  const [orgOpen, setOrgOpen] = useState(pickOrg || auth.org === '');
  const [keyText, setKeyText] = useState('');
  const [busy, setBusy] = useState<Busy>(null);
  const [error, setError] = useState('');
  const autoStarted = useRef(false);
  const orgField = useRef<HTMLInputElement>(null);
  const others = useOtherSignedInOrgs(auth, onSwitch !== undefined);

  const run = (kind: Exclude<Busy, null>, call: () => Promise<unknown>, succeeded: () => void) => {
    setBusy(kind);
    setError('');
    call()
      .then(succeeded, (failure) => setError(errorText(failure)))
      .finally(() => setBusy(null));
  };
  const chooseOrg = () =>
    run('org', () => api.chooseOrg(orgText), () => {
      setOrgOpen(false);
      onDone();
    });
  const signInWithBrowser = () => run('browser', () => api.signIn(), onDone);
  const useKey = () => run('key', () => api.useKey(keyText), onDone);

  useEffect(() => {
    if (orgOpen) orgField.current?.focus();
  }, [orgOpen]);

  useEffect(() => {
    if (!autoStart || autoStarted.current || orgOpen || !auth.quibb_available) return;
    autoStarted.current = true;
    signInWithBrowser();
  }, [autoStart, orgOpen, auth.quibb_available]);

  const name = orgDisplayName(auth);
  return (
    <div class="signin">
      <div class="signin-glow" />
      <div class="signin-card">
        <BrandMark size={44} />
        <h1>Brindlewick</h1>
        <div class="muted">Work, tracked, done and measured.</div>

        {orgOpen ? (
          <>
            <label class="field">
              <span>Your organisation</span>
              <span class="org-field">
                <input
                  ref={orgField}
                  name="org"
                  placeholder="e.g. mxv"
                  autocomplete="off"
                  spellcheck={false}
                  value={orgText}
                  onInput={(e) => setOrgText(e.currentTarget.value)}
                  onKeyDown={onEnter(orgText, chooseOrg)}
                />
                <span class="org-suffix">{orgDomainSuffix}</span>
              </span>
              <small>The name your organisation has on Quibb.</small>
            </label>
            <button type="button" class="btn primary wide" disabled={isBlank(orgText) || busy !== null} onClick={chooseOrg}>
              {busy === 'org' ? 'Checking…' : 'Continue'}
            </button>
          </>
        ) : (
          <>
            <div class="org-line">
              <b>{name}</b> <span class="faint">· {orgAddress(auth.org)}</span> ·{' '}
              <button type="button" class="link" onClick={() => setOrgOpen(true)}>
                change
              </button>
            </div>
            <button
              type="button"
              class="btn primary wide"
              disabled={!auth.quibb_available || busy !== null}
              onClick={signInWithBrowser}
            >
              {busy === 'browser' ? 'Waiting for the browser…' : `Sign in with ${name}`}
            </button>
            <small class="faint">Opens your organisation’s sign-in page in the browser.</small>
            <div class="or">
              <span>or</span>
            </div>
            <label class="field">
              <span>Personal Brindlewick key</span>
              <input
                type="password"
                name="key"
                placeholder={`${personalKeyPrefix}…`}
                autocomplete="off"
                value={keyText}
                onInput={(e) => setKeyText(e.currentTarget.value)}
                onKeyDown={onEnter(keyText, useKey)}
              />
              <small>A key you made for yourself in Brindlewick. A read-only key can look but not change.</small>
            </label>
            <button type="button" class="btn ghost wide" disabled={isBlank(keyText) || busy !== null} onClick={useKey}>
              {busy === 'key' ? 'Checking…' : 'Use this key'}
            </button>
          </>
        )}

        <ErrorNote text={error} />
        {onSwitch && others.length > 0 && (
          <div class="signin-others">
            <div class="faint small">Already signed in here:</div>
            {others.map((entry) => (
              <button key={entry.org} type="button" class="btn ghost small" disabled={busy !== null} onClick={() => onSwitch(entry.org)}>
                Open {entry.name}
              </button>
            ))}
          </div>
        )}
        {onCancel && (
          <button type="button" class="btn ghost" disabled={busy !== null} onClick={onCancel}>
            Cancel
          </button>
        )}
      </div>
    </div>
  );
}
