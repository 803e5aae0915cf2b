// Where the service is, which client signs in, and how often the full refresh runs.
import type { SettingsCopy } from './useSettingsCopy';
import { webAppAddress } from './webApp';

const defaultClientId = 'brindle-desktop-pkce-client';

interface ConnectionFieldsProps {
  copy: SettingsCopy;
  edit: (fields: Partial<SettingsCopy>) => void;
}

export function ConnectionFields({ copy, edit }: ConnectionFieldsProps) {
  return (
    <>
      <label class="field">
        <span>Brindlewick address</span>
        <input name="vrel_base_url" value={copy.vrel_base_url} onInput={(e) => edit({ vrel_base_url: e.currentTarget.value })} />
        <small>{webAppAddress}. Every request goes there and nowhere else.</small>
      </label>
      <label class="field">
        <span>Sign-in client</span>
        <input name="quibb_client_id" value={copy.quibb_client_id} onInput={(e) => edit({ quibb_client_id: e.currentTarget.value })} />
        <small>Brindlewick’s public client at Quibb ({defaultClientId}).</small>
      </label>
      <label class="field">
        <span>Full refresh every (seconds)</span>
        <input
          name="poll_seconds"
          type="number"
          min={10}
          max={600}
          value={copy.poll_seconds}
          onInput={(e) => edit({ poll_seconds: Number(e.currentTarget.value) })}
        />
        <small>
          Changes arrive live from Brindlewick’s change feed; this full refresh is the fallback when the feed is not there.
        </small>
      </label>
    </>
  );
}
