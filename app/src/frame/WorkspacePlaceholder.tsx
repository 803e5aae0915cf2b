// Stands where the organisation's store and the workspace shell will be mounted.
import type { AuthStatus, Settings } from '../api';
import { EmptyState, Icon } from '../components';
import { OrgSwitcher, orgDisplayName } from '../signin';

/** What the app root hands the workspace. */
export interface WorkspaceProps {
  auth: AuthStatus;
  settings: Settings | undefined;
  onSignOut: () => void;
  onSwitchOrg: (org: string) => void;
  onAddOrg: () => void;
  onAbout: () => void;
  onSettingsSaved: (settings: Settings) => void;
}

export function WorkspacePlaceholder({ auth, onSignOut, onSwitchOrg, onAddOrg }: WorkspaceProps) {
  const name = orgDisplayName(auth);
  return (
    <div class="workspace">
      <aside class="sidebar">
        <OrgSwitcher auth={auth} onSwitch={onSwitchOrg} onAdd={onAddOrg} />
        <div class="sidebar-foot">
          <button type="button" class="nav-item" title={`Sign out of ${name}`} onClick={() => onSignOut()}>
            <Icon name="back" />
            Sign out
          </button>
        </div>
      </aside>
      <main class="main">
        <div class="page">
          <EmptyState title={`Signed in to ${name}`}>The workspace opens here.</EmptyState>
        </div>
      </main>
    </div>
  );
}
