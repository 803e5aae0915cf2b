// Which organisation this is and how the person is signed in to it.
import { orgAddress, orgDisplayName } from '../signin';
import { useStore } from '../store';
import { textOf } from '../lib';
import { SettingsPanel } from './parts';

export function SignInPanel({ onSignOut }: { onSignOut: () => void }) {
  const { auth, me } = useStore();
  const who = me && ` as ${textOf(me.email) || textOf(me.username) || ''}`;
  const how = auth.kind === 'quibb' ? 'your organisation’s Quibb sign-in' : 'a personal Brindlewick key';
  return (
    <SettingsPanel title="Organisation and sign-in" narrow>
      <div>
        <b>{orgDisplayName(auth)}</b> <span class="faint">({orgAddress(auth.org)})</span>
      </div>
      <p class="muted">
        Signed in{who} with {how}.
      </p>
      <div class="row-start">
        <button type="button" class="btn ghost" onClick={onSignOut}>
          Sign out
        </button>
      </div>
    </SettingsPanel>
  );
}
