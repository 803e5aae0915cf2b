// Which screen fills the window under the title bar, chosen afresh at every render.
import type { AuthStatus } from '../api';

export type AppScreen = 'startup-error' | 'starting' | 'adding' | 'signin' | 'no-access' | 'workspace' | 'checking';

/**
 * One run of the access check, made afresh whenever the access key changes, so that a result never
 * outlives its check: signing out and back in to the same organisation asks the service again.
 */
export interface AccessCheck {
  readonly key: string;
}

/** The outcome of one access check; why is null when access was granted. */
export interface AccessResult {
  check: AccessCheck;
  why: string | null;
}

export function isSignedIn(auth: AuthStatus | undefined): auth is AuthStatus {
  return auth !== undefined && auth.kind !== 'none';
}

/** The organisation and sign-in kind the access check is for, such as "mxv:quibb"; empty while signed out. */
export function accessKeyOf(auth: AuthStatus | undefined): string {
  return isSignedIn(auth) ? `${auth.org}:${auth.kind}` : '';
}

/** The stored access result when the current check produced it. */
export function currentAccess(access: AccessResult | null, check: AccessCheck): AccessResult | null {
  return access !== null && access.check === check ? access : null;
}

export interface ScreenInputs {
  auth: AuthStatus | undefined;
  error: string;
  adding: boolean;
  check: AccessCheck;
  access: AccessResult | null;
}

export function chooseScreen({ auth, error, adding, check, access }: ScreenInputs): AppScreen {
  if (auth === undefined) return error !== '' ? 'startup-error' : 'starting';
  if (adding) return 'adding';
  if (auth.kind === 'none') return 'signin';
  const result = currentAccess(access, check);
  if (result === null) return 'checking';
  return result.why !== null ? 'no-access' : 'workspace';
}
