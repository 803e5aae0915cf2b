// The top of the page: asks for the sign-in state, checks once per organisation and sign-in
// kind that the service accepts the sign-in, and shows exactly one screen under the title bar.
import { useCallback, useEffect, useLayoutEffect, useMemo, useState } from 'preact/hooks';
import { api, type AuthStatus, type Settings } from '../api';
import { DrawBoundary, ErrorNote, SpinnerRow } from '../components';
import { errorText, isNotSignedIn, orgSignInText } from '../errors';
import { AboutBox, DialogLayer, TitleBar } from '../frame';
import { lazyView, useLatestCall } from '../lib';
import { NoAccessScreen, SignInScreen } from '../signin';
import { applyTheme, readTheme } from '../theme';
import { accessKeyOf, chooseScreen, isSignedIn, type AccessCheck, type AccessResult } from './appScreen';

// Loaded once a sign-in is known.
const loadSignedIn = () => import('./SignedIn').then((m) => m.SignedIn);
const SignedIn = lazyView(loadSignedIn);

/** The two reads every screen hangs on, asked side by side. */
export interface StartReads {
  auth: Promise<AuthStatus>;
  settings: Promise<Settings>;
}

export const askStartReads = (): StartReads => ({ auth: api.authStatus(), settings: api.settings() });

export interface AppRootProps {
  /** Asked before the first render, so that the native side answers while the page draws; asked at mount when not given. */
  firstReads?: StartReads;
}

export function AppRoot({ firstReads }: AppRootProps) {
  const [auth, setAuth] = useState<AuthStatus>();
  const [settings, setSettings] = useState<Settings>();
  const [error, setError] = useState('');
  const [aboutOpen, setAboutOpen] = useState(false);
  const [chooseAnother, setChooseAnother] = useState(false);
  const [adding, setAdding] = useState(false);
  const [expired, setExpired] = useState(false);
  const [access, setAccess] = useState<AccessResult | null>(null);
  const [dialogLayer, setDialogLayer] = useState<HTMLElement | null>(null);

  // Both replies are applied together, so the screen draws once for the pair rather than again
  // for the settings; of several reads, the pair that settles last wins.
  const follow = useCallback((reads: StartReads) => {
    void Promise.allSettled([reads.auth, reads.settings]).then(([status, stored]) => {
      if (stored.status === 'fulfilled') setSettings(stored.value);
      if (status.status === 'fulfilled') {
        setAuth(status.value);
        setError('');
      } else {
        setError(errorText(status.reason));
      }
    });
  }, []);
  const reload = useCallback(() => follow(askStartReads()), [follow]);
  const signOut = useCallback(
    (another: boolean) => {
      api.signOut().then(
        () => {
          setChooseAnother(another);
          reload();
        },
        (failure) => setError(errorText(failure)),
      );
    },
    [reload],
  );
  const switchOrg = useCallback(
    (org: string) => {
      api.chooseOrg(org).then(
        () => {
          setAdding(false);
          reload();
        },
        (failure) => setError(errorText(failure)),
      );
    },
    [reload],
  );

  useLayoutEffect(() => applyTheme(readTheme()), []);
  // Followed as the page mounts: an effect would wait for the first frame, which in software
  // painting holds the start by a tenth of a second.
  useLayoutEffect(() => follow(firstReads ?? askStartReads()), [follow, firstReads]);

  const signedIn = isSignedIn(auth);
  const org = auth?.org ?? '';
  const orgName = auth?.org_name ?? '';

  // Loaded while the access check is under way, so the workspace shows as soon as it passes.
  useEffect(() => {
    if (signedIn) void loadSignedIn();
  }, [signedIn]);

  // The native side looks a nameless organisation up when it is chosen again; once per change, never a loop.
  useEffect(() => {
    if (signedIn && org !== '' && orgName === '') api.chooseOrg(org).then(reload, () => {});
  }, [signedIn, org, orgName, reload]);

  const accessKey = accessKeyOf(auth);
  // Made during the render that sees the new key, so no earlier result shows for a moment.
  const check = useMemo<AccessCheck>(() => ({ key: accessKey }), [accessKey]);
  // A reply counts only for the check still current; it names the organisation as now known.
  const checkAccess = useLatestCall(
    (_check: AccessCheck) => api.me(),
    (_reply, produced) => setAccess({ check: produced, why: null }),
    (failure, produced) => {
      if (isNotSignedIn(failure)) {
        setExpired(true);
        reload();
        return;
      }
      const why = orgSignInText(failure, auth?.org_name || auth?.org) ?? null;
      setAccess({ check: produced, why });
    },
  );
  useEffect(() => {
    if (check.key === '') return;
    checkAccess.call(check);
    return checkAccess.drop;
  }, [check, checkAccess]);

  const openAbout = () => setAboutOpen(true);
  const dev = auth?.dev_build ?? false;

  const shown = chooseScreen({ auth, error, adding, check, access });
  const screen = () => {
    switch (shown) {
      case 'startup-error':
        return (
          <div class="page">
            <ErrorNote text={error} onRetry={reload} />
          </div>
        );
      case 'starting':
        return (
          <div class="page">
            <SpinnerRow label="Starting…" />
          </div>
        );
      case 'adding':
        return (
          <SignInScreen
            key="adding"
            auth={auth!}
            pickOrg
            onDone={() => {
              setAdding(false);
              reload();
            }}
            onCancel={() => setAdding(false)}
            onSwitch={switchOrg}
          />
        );
      case 'signin':
        return (
          <SignInScreen
            key={`signin:${org}:${expired}`}
            auth={auth!}
            pickOrg={chooseAnother}
            autoStart={expired && !chooseAnother}
            onDone={() => {
              setChooseAnother(false);
              setExpired(false);
              reload();
            }}
            onSwitch={(chosen) => {
              setExpired(false);
              switchOrg(chosen);
            }}
          />
        );
      case 'no-access':
        return <NoAccessScreen auth={auth!} why={access!.why!} onSignOut={signOut} error={error} />;
      case 'workspace':
        return (
          <SignedIn
            key={accessKey}
            auth={auth!}
            settings={settings}
            onSignOut={() => signOut(false)}
            onSwitchOrg={switchOrg}
            onAddOrg={() => setAdding(true)}
            onAbout={openAbout}
            onSettingsSaved={(saved) => {
              setSettings(saved);
              reload();
            }}
          />
        );
      case 'checking':
        return (
          <div class="page">
            <SpinnerRow label="Checking your access…" />
          </div>
        );
    }
  };

  return (
    <div class="app">
      <DialogLayer.Provider value={dialogLayer}>
        <TitleBar onAbout={openAbout} dev={dev} menu={signedIn} />
        <DrawBoundary key={shown}>{screen()}</DrawBoundary>
        {aboutOpen && <AboutBox onClose={() => setAboutOpen(false)} dev={dev} />}
      </DialogLayer.Provider>
      <div class="dialog-layer" ref={setDialogLayer} />
    </div>
  );
}
