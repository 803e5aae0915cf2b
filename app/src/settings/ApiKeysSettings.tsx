// Personal API keys for apps of one's own and, for administrators, workspace keys.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { ErrorNote } from '../components';
import { errorStatus, errorText } from '../errors';
import { classNames, keepWithinChars } from '../lib';
import { useStore } from '../store';
import {
  choicesFor,
  keyDetailsText,
  keyNameProblem,
  keyUsageText,
  maxKeyNameLength,
  personalKeyBody,
  sortKeys,
  workspaceKeyBody,
  type ApiKey,
  type KeyChoice,
  type KeyKind,
} from './apiKeys';
import { SettingsPanel } from './parts';

const kindLabels: readonly (readonly [KeyKind, string])[] = [
  ['personal', ' Personal: acts as you'],
  ['workspace', ' Workspace: for a server integration, not tied to you'],
];

/** The person's own keys and, when the service lets them see it (an administrator), every key. */
function useKeyLists() {
  const [mine, setMine] = useState<ApiKey[] | null>(null);
  const [workspace, setWorkspace] = useState<ApiKey[] | false | null>(null);
  const [error, setError] = useState('');
  const load = () => {
    api.keys.mine().then(
      (keys) => setMine(keys as unknown as ApiKey[]),
      (failure) => setError(errorText(failure)),
    );
    api.keys.workspace().then(
      (keys) => setWorkspace(keys as unknown as ApiKey[]),
      // A 403 is no failure: the person is no administrator.
      (failure) => setWorkspace(errorStatus(failure) === 403 ? false : null),
    );
  };
  useEffect(load, []);
  return { mine, workspace, error, setError, load };
}

export function ApiKeysSettings() {
  const { auth } = useStore();
  const { mine, workspace, error, setError, load } = useKeyLists();
  const [name, setName] = useState('');
  const [choice, setChoice] = useState<KeyChoice>('access');
  const [kind, setKind] = useState<KeyKind>('personal');
  const [busy, setBusy] = useState(false);
  const [made, setMade] = useState<ApiKey | null>(null);
  const [copied, setCopied] = useState(false);

  const admin = Array.isArray(workspace);
  // A failed reload of the organisation's keys hides the Kind choice: what is left is a personal key.
  const keyKind = admin ? kind : 'personal';
  const problem = keyNameProblem(name);
  const choices = choicesFor(keyKind);

  const chooseKind = (next: KeyKind) => {
    setKind(next);
    // A workspace key has no "manage": its nearest choice is the full key.
    if (!choicesFor(next).some((c) => c.id === choice)) setChoice('access');
  };

  const make = () => {
    setBusy(true);
    setError('');
    const call =
      keyKind === 'workspace'
        ? api.keys.makeWorkspace(workspaceKeyBody(name, choice))
        : api.keys.makeMine(personalKeyBody(name, choice));
    call
      .then(
        (reply) => {
          setMade(reply as unknown as ApiKey);
          setName('');
          setCopied(false);
          load();
        },
        (failure) => setError(errorText(failure)),
      )
      .finally(() => setBusy(false));
  };

  const copy = (key: string) =>
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(key))
      .then(
        () => setCopied(true),
        () => setError('Could not copy; select the key and copy it.'),
      );

  const revoke = (key: ApiKey) => {
    if (!window.confirm(`Revoke “${key.name}”? Any app using it stops working at once.`)) return;
    setError('');
    api.keys.revoke(key, admin).then(load, (failure) => setError(errorText(failure)));
  };

  const listed = sortKeys((admin ? workspace : mine) ?? []);
  return (
    <SettingsPanel title="API keys" narrow>
      <p class="muted">
        For an app of yours that uses Brindlewick’s API. A personal key acts as you: what the app does is recorded as yours, and it
        can never do more than you can.
        {admin && ' As an admin you can also make workspace keys for a server integration, and you see every key in the organisation.'}
      </p>

      {auth.kind === 'quibb' ? (
        <>
          <label class="field">
            <span>Name</span>
            <input
              name="key-name"
              placeholder="The app that will use it"
              value={name}
              onInput={(e) => setName(keepWithinChars(e.currentTarget, maxKeyNameLength))}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !problem && !busy) make();
              }}
            />
          </label>
          {admin && (
            <div class="field">
              <span>Kind</span>
              {kindLabels.map(([id, label]) => (
                <label key={id} class="check">
                  <input type="radio" name="key-kind" checked={kind === id} onChange={() => chooseKind(id)} />
                  {label}
                </label>
              ))}
            </div>
          )}
          <div class="field">
            <span>It may</span>
            {choices.map((c) => (
              <label key={c.id} class="check" title={c.line}>
                <input type="radio" name="key-choice" checked={choice === c.id} onChange={() => setChoice(c.id)} /> {c.label}
                <span class="faint small">{c.line}</span>
              </label>
            ))}
          </div>
          <div class="row-start">
            <button type="button" class="btn primary" disabled={problem !== null || busy} onClick={make}>
              {busy ? 'Making…' : 'Make key'}
            </button>
            {name !== '' && problem && <span class="field-error small">{problem}</span>}
          </div>
        </>
      ) : (
        <p class="faint small">To make a key, sign in with your organisation’s Quibb sign-in. A key can’t make another key.</p>
      )}

      {made?.key && (
        <div class="key-made" role="status">
          <p>“{made.name}” is ready. Copy the key now: it is not shown again.</p>
          <div class="field-row">
            <input class="mono" readOnly value={made.key} aria-label="The new key" onFocus={(e) => e.currentTarget.select()} />
            <button type="button" class="btn ghost small" onClick={() => copy(made.key!)}>
              {copied ? 'Copied' : 'Copy'}
            </button>
          </div>
          <pre class="key-usage">{keyUsageText(auth.org)}</pre>
          <button type="button" class="btn ghost small" onClick={() => setMade(null)}>
            Done, I have it
          </button>
        </div>
      )}

      <ErrorNote text={error} />
      {mine === null && !error ? (
        <p class="faint small">Loading…</p>
      ) : listed.length === 0 ? (
        <p class="faint small">No keys yet.</p>
      ) : (
        <div class="key-list">
          {listed.map((key) => (
            <div key={key.id} class={classNames(!key.is_active && 'revoked')}>
              <span>
                <b>{key.name}</b> <span class="faint small">{keyDetailsText(key, admin)}</span>
              </span>
              {key.is_active && (
                <button type="button" class="link small" onClick={() => revoke(key)}>
                  Revoke
                </button>
              )}
            </div>
          ))}
        </div>
      )}
    </SettingsPanel>
  );
}
