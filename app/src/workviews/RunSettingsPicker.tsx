// The stop, model and effort one start asks for, over the configured ones.
import {
  applyChoice,
  effortLabel,
  hasChoice,
  modelLabel,
  modelLadder,
  relianceLabel,
  relianceLabels,
  type RunChoice,
  type TicketWork,
} from '../work';

const efforts = ['low', 'medium', 'high'];

export interface RunSettingsPickerProps {
  value: RunChoice;
  onChange: (value: RunChoice) => void;
  /** The ticket-work setting when this computer runs the start; null when another desk decides. */
  setting: TicketWork | null;
  /** Only the routing agent takes a reliance stop. */
  veldra: boolean;
}

function summaryOf({ value, setting, veldra }: RunSettingsPickerProps): string {
  if (setting) {
    const applied = applyChoice(setting, value);
    return [veldra ? relianceLabel(applied.reliance) : '', modelLabel(applied.model), effortLabel(applied.effort)]
      .filter(Boolean)
      .join(' · ');
  }
  const parts = [
    veldra && typeof value.reliance === 'number' ? relianceLabel(value.reliance) : '',
    value.model ? modelLabel(value.model) : '',
    value.effort ?? '',
  ].filter(Boolean);
  return parts.length > 0 ? parts.join(' · ') : 'the desk’s setting';
}

interface PickProps {
  label: string;
  first: string;
  current: string;
  options: readonly { value: string; label: string }[];
  onPick: (value: string) => void;
}

function Pick({ label, first, current, options, onPick }: PickProps) {
  return (
    <label class="work-pick">
      {label}
      <select value={current} onChange={(event) => onPick(event.currentTarget.value)}>
        <option value="">{first}</option>
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    </label>
  );
}

export function RunSettingsPicker(props: RunSettingsPickerProps) {
  const { value, onChange, setting, veldra } = props;
  const asSet = (label: string) => (setting ? `As set (${label})` : 'The desk’s setting');
  const change = (part: Partial<RunChoice>) => onChange({ ...value, ...part });
  const overrides = hasChoice(value);
  return (
    <details class="model-pick">
      <summary title="The stop, model and effort this start asks for">
        Model <b>{summaryOf(props)}</b>
        {overrides && ' *'}
      </summary>
      <div class="work-row">
        {veldra && (
          <Pick
            label="Reliance"
            first={asSet(relianceLabel(setting?.reliance))}
            current={typeof value.reliance === 'number' ? String(value.reliance) : ''}
            options={relianceLabels.map((label, stop) => ({ value: String(stop), label }))}
            onPick={(picked) => change({ reliance: picked === '' ? null : Number(picked) })}
          />
        )}
        <Pick
          label="Model"
          first={asSet(modelLabel(setting?.model))}
          current={value.model ?? ''}
          options={modelLadder.map((model) => ({ value: model, label: modelLabel(model) }))}
          onPick={(picked) => change({ model: picked || null })}
        />
        <Pick
          label="Effort"
          first={asSet(effortLabel(setting?.effort))}
          current={value.effort ?? ''}
          options={efforts.map((effort) => ({ value: effort, label: effort }))}
          onPick={(picked) => change({ effort: picked || null })}
        />
        {overrides && (
          <button type="button" class="link" onClick={() => onChange({})}>
            Back to the setting
          </button>
        )}
      </div>
    </details>
  );
}
