// The screen of a known sign-in: the workspace over its store. The root loads it on its own, so
// that the sign-in screen never holds the store, the work engine and the workspace's code and
// styles.
import '../styles/workspace.css';
import { StoreProvider, type StoreProviderProps } from '../store';
import { WorkspaceShell, type WorkspaceShellProps } from '../workspace';

export type SignedInProps = Omit<StoreProviderProps, 'children'> & WorkspaceShellProps;

export function SignedIn({ auth, settings, ...shell }: SignedInProps) {
  return (
    <StoreProvider auth={auth} settings={settings}>
      <WorkspaceShell {...shell} />
    </StoreProvider>
  );
}
