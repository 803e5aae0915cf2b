import type { AuthStatus, OrgEntry } from '../api';

/** A sign-in status; signed out of "mxv" (Marsh Vale) unless told otherwise. */
export function authStatus(fields: Partial<AuthStatus> = {}): AuthStatus {
  return {
    kind: 'none',
    quibb_available: true,
    redirect_uri: 'http://127.0.0.1:47613/callback',
    org: 'mxv',
    org_name: 'Marsh Vale',
    dev_build: false,
    dev_sign_in: false,
    dev_problem: null,
    ...fields,
  };
}

export function orgEntry(org: string, fields: Partial<OrgEntry> = {}): OrgEntry {
  return { org, name: org, current: false, signed_in: true, ...fields };
}
