// The navigation column of the workspace.
import { Icon } from '../components';
import { OrgSwitcher, orgDisplayName } from '../signin';
import { useStore } from '../store';

export interface SidebarProps {
  onSignOut: () => void;
  onSwitchOrg: (org: string) => void;
  onAddOrg: () => void;
}

export function Sidebar({ onSignOut, onSwitchOrg, onAddOrg }: SidebarProps) {
  const { auth } = useStore();
  return (
    <aside class="sidebar">
      <OrgSwitcher auth={auth} onSwitch={onSwitchOrg} onAdd={onAddOrg} />
      <div class="sidebar-foot">
        <button type="button" class="nav-item" title={`Sign out of ${orgDisplayName(auth)}`} onClick={() => onSignOut()}>
          <Icon name="back" />
          Sign out
        </button>
      </div>
    </aside>
  );
}
