// Shown when the backlog service refuses the current sign-in for the current organisation.
import type { AuthStatus } from '../api';
import { ErrorNote, Icon } from '../components';
import { orgAddress, orgDisplayName } from './orgNames';

export interface NoAccessScreenProps {
  auth: AuthStatus;
  why: string;
  onSignOut: (chooseAnother: boolean) => void;
  error: string;
}

export function NoAccessScreen({ auth, why, onSignOut, error }: NoAccessScreenProps) {
  return (
    <div class="signin">
      <div class="signin-glow" />
      <div class="signin-card" role="alert">
        <span class="noaccess-ic">
          <Icon name="alert" size={26} />
        </span>
        <h1>No access</h1>
        <div class="org-line">
          <b>{orgDisplayName(auth)}</b> <span class="faint">· {orgAddress(auth.org)}</span>
        </div>
        <p class="muted">{why}</p>
        <button type="button" class="btn primary wide" onClick={() => onSignOut(true)}>
          Choose another organisation
        </button>
        <button type="button" class="btn ghost wide" onClick={() => onSignOut(false)}>
          Sign out
        </button>
        <ErrorNote text={error} />
      </div>
    </div>
  );
}
