// Which screen fills the window under the title bar, chosen afresh at every render.
import type { AuthStatus } from '../api';

export type AppScreen = 'startup-error' | 'starting' | 'adding' | 'signin' | 'no-access' | 'workspace' | 'checking';

/** The outcome of the access check for one organisation and sign-in kind; why is null when access was granted. */
export interface AccessResult {
  key: string;
  why: string | null;
}

export function isSignedIn(auth: AuthStatus | undefined): auth is AuthStatus {
  return auth !== undefined && auth.kind !== 'none';
}

/** The organisation and sign-in kind the access check is for, such as "mxv:quibb"; empty while signed out. */
export function accessKeyOf(auth: AuthStatus | undefined): string {
  return isSignedIn(auth) ? `${auth.org}:${auth.kind}` : '';
}

/** The stored access result when it was obtained for this organisation and sign-in kind. */
export function currentAccess(access: AccessResult | null, accessKey: string): AccessResult | null {
  return access !== null && access.key === accessKey ? access : null;
}

export interface ScreenInputs {
  auth: AuthStatus | undefined;
  error: string;
  adding: boolean;
  access: AccessResult | null;
}

export function chooseScreen({ auth, error, adding, access }: ScreenInputs): AppScreen {
  if (auth === undefined) return error !== '' ? 'startup-error' : 'starting';
  if (adding) return 'adding';
  if (auth.kind === 'none') return 'signin';
  const result = currentAccess(access, accessKeyOf(auth));
  if (result === null) return 'checking';
  return result.why !== null ? 'no-access' : 'workspace';
}
