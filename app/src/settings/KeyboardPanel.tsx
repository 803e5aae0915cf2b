// Every keyboard shortcut, its keys drawn as key caps.
import { Fragment } from 'preact';
import { Kbd } from '../components';
import { shortcutTable } from '../theme';
import { SettingsPanel } from './parts';

/** "A / E / D" and "Ctrl+Shift+W": alternatives between " / ", keys of one between "+". */
function ShortcutKeys({ keys }: { keys: string }) {
  return (
    <>
      {keys.split(' / ').map((alternative, i) => (
        <Fragment key={alternative}>
          {i > 0 && ' / '}
          {alternative.split('+').map((key, j) => (
            <Fragment key={key}>
              {j > 0 && '+'}
              <Kbd>{key}</Kbd>
            </Fragment>
          ))}
        </Fragment>
      ))}
    </>
  );
}

export function KeyboardPanel() {
  return (
    <SettingsPanel title="Keyboard">
      <table class="shortcuts">
        <tbody>
          {shortcutTable.map(([keys, meaning]) => (
            <tr key={keys}>
              <td>
                <ShortcutKeys keys={keys} />
              </td>
              <td>{meaning}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </SettingsPanel>
  );
}
