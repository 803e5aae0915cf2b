// A ticket's labels as removable chips, and a field that finds or creates the next one.
import { useRef, useState } from 'preact/hooks';
import { Icon, LabelPill, SpinnerRow } from '../components';
import { errorText } from '../errors';
import { classNames, useOwnEscape } from '../lib';
import type { Label } from '../tickets';
import { closesOnLeave, steppedHighlight, useHighlightInView } from './pickerList';
import { labelOptions, noOptionText, type LabelOption } from './labelOptions';

export interface LabelPickerProps {
  offered: readonly Label[];
  chips: readonly Label[];
  onAdd: (id: number) => void;
  onRemove: (id: number) => void;
  canCreate: boolean;
  onCreate: (name: string) => Promise<Label>;
  disabled?: boolean;
  disabledText?: string;
  known?: readonly Label[];
}

function placeholderOf({ disabled, disabledText, chips, canCreate }: LabelPickerProps): string {
  if (disabled) return disabledText ?? '';
  if (chips.length > 0) return '+ Label';
  return canCreate ? 'Find or create a label' : 'Find a label';
}

export function LabelPicker(props: LabelPickerProps) {
  const { offered, chips, onAdd, onRemove, canCreate, onCreate, disabled = false, known = offered } = props;
  const root = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [text, setText] = useState('');
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [creating, setCreating] = useState<string | null>(null);
  const [failure, setFailure] = useState('');
  const choices = { offered, chips, known, canCreate };
  const options = labelOptions(text, choices);
  useHighlightInView(list, highlight);

  useOwnEscape(root, () => {
    if (open) setOpen(false);
    else if (text !== '') setText('');
    else return false;
    return true;
  });

  const create = async (name: string) => {
    if (creating !== null) return;
    setCreating(name);
    setFailure('');
    try {
      const label = await onCreate(name);
      onAdd(label.id);
      setText('');
    } catch (error) {
      setFailure(`The label was not created. ${errorText(error)}`);
    } finally {
      setCreating(null);
      input.current?.focus();
    }
  };
  const pick = (option: LabelOption | undefined) => {
    if (!option) return;
    if (option.kind === 'create') {
      void create(option.name);
      return;
    }
    onAdd(option.label.id);
    setText('');
    setHighlight(0);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    const step = { ArrowDown: 1, ArrowUp: -1 }[event.key];
    if (step !== undefined) {
      event.preventDefault();
      if (!open) setOpen(true);
      else setHighlight((at) => steppedHighlight(at, step, options.length, true));
    } else if (event.key === 'Enter' && !event.ctrlKey) {
      event.preventDefault();
      if (open) pick(options[highlight]);
      else setOpen(true);
    } else if (event.key === 'Backspace' && text === '' && chips.length > 0) {
      onRemove(chips[chips.length - 1].id);
    } else if (event.key === 'Tab') {
      setOpen(false);
    }
  };

  return (
    <div class="label-picker" ref={root} onFocusOut={closesOnLeave(() => setOpen(false))}>
      <div
        class={classNames('label-picker-box', open && 'on', disabled && 'off')}
        onClick={(event) => {
          if (disabled || event.target !== event.currentTarget) return;
          input.current?.focus();
          setOpen(true);
        }}
      >
        {chips.map((label) => (
          <span key={label.id}>
            <LabelPill l={label} />
            {!disabled && (
              <button
                type="button"
                class="icon-btn tiny"
                title={`Remove ${label.name}`}
                aria-label={`Remove ${label.name}`}
                onClick={() => onRemove(label.id)}
              >
                <Icon name="x" size={10} />
              </button>
            )}
          </span>
        ))}
        <input
          ref={input}
          aria-label="Labels"
          placeholder={placeholderOf(props)}
          disabled={disabled}
          value={text}
          onInput={(event) => {
            setText(event.currentTarget.value);
            setHighlight(0);
            setOpen(true);
          }}
          onKeyDown={onKeyDown}
        />
      </div>
      {open && !disabled && (
        <div class="label-picker-list" role="listbox" ref={list}>
          {options.length === 0 && <div class="find-empty">{noOptionText(text, choices)}</div>}
          {options.map((option, index) => (
            <button
              type="button"
              role="option"
              key={option.kind === 'label' ? option.label.id : 'create'}
              aria-selected={index === highlight}
              class={classNames(index === highlight && 'picked')}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => pick(option)}
            >
              {option.kind === 'label' ? (
                <LabelPill l={option.label} />
              ) : (
                <>
                  <span>Create label “{option.name}”</span>
                  <small class="muted">new, for every program</small>
                </>
              )}
            </button>
          ))}
        </div>
      )}
      {creating !== null && <SpinnerRow label={`Creating “${creating}”…`} />}
      {failure && <span class="field-error">{failure}</span>}
    </div>
  );
}
