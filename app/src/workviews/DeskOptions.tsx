// The options of the desk and folder selects wherever a person picks where a run happens.
import type { DeskFolder } from '../tkh';
import type { DeskChoice } from '../work';

/** One option a desk, disabled with its reason when it cannot be asked now. */
export function DeskChoiceOptions({ choices }: { choices: readonly DeskChoice[] }) {
  return (
    <>
      {choices.map((c) => (
        <option key={c.key} value={c.key} disabled={!c.usable}>
          {c.label}
          {c.why ? ` (${c.why})` : ''}
        </option>
      ))}
    </>
  );
}

export function FolderOptions({ folders }: { folders: readonly DeskFolder[] }) {
  return (
    <>
      {folders.map((f) => (
        <option key={f.path} value={f.path}>
          {f.name} · {f.path}
        </option>
      ))}
    </>
  );
}
