// The project of a new ticket, found by its own name, its program's name or key.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { classNames, useOwnEscape } from '../lib';
import type { Program } from '../tickets';
import { closesOnLeave, steppedHighlight, useHighlightInView } from './pickerList';
import { projectCandidates } from './textScore';

export interface ProjectChoice {
  program: number;
  project: number;
}

export interface ProjectPickerProps {
  programs: readonly Program[];
  value: ProjectChoice | null;
  onPick: (choice: ProjectChoice | null) => void;
  autoFocus?: boolean;
  invalid?: boolean;
}

const prompt = "Type a project's name; its program comes with it";

export function ProjectPicker({ programs, value, onPick, autoFocus, invalid }: ProjectPickerProps) {
  const root = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [text, setText] = useState('');
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const candidates = useMemo(() => projectCandidates(text, programs), [text, programs]);
  useHighlightInView(list, highlight);

  useEffect(() => {
    if (autoFocus) input.current?.focus();
  }, [autoFocus]);
  useOwnEscape(root, () => {
    if (!open) return false;
    setOpen(false);
    return true;
  });

  const program = value && programs.find((p) => p.id === value.program);
  const project = value && program?.projects?.find((p) => p.id === value.project);
  if (program && project) {
    return (
      <div class="picker">
        <div class="picker-input">
          {program.key && <span class="pkey">{program.key}</span>}
          <span class="muted">{program.name} ›</span>
          <strong>{project.name}</strong>
          <span class="spacer" />
          <button type="button" class="link" onClick={() => onPick(null)}>
            Change
          </button>
        </div>
      </div>
    );
  }

  const pick = (index: number) => {
    const chosen = candidates[index];
    if (!chosen) return;
    setText('');
    setOpen(false);
    onPick({ program: chosen.program.id, project: chosen.project.id });
  };
  const onKeyDown = (event: KeyboardEvent) => {
    const step = { ArrowDown: 1, ArrowUp: -1 }[event.key];
    if (step !== undefined) {
      event.preventDefault();
      setOpen(true);
      setHighlight((at) => steppedHighlight(at, step, candidates.length, false));
    } else if (event.key === 'Enter' && !event.ctrlKey) {
      event.preventDefault();
      pick(highlight);
    }
  };

  return (
    <div class="picker" ref={root} onFocusOut={closesOnLeave(() => setOpen(false))}>
      <div class={classNames('picker-input', invalid === true && 'bad')}>
        <input
          ref={input}
          role="combobox"
          aria-label={prompt}
          aria-expanded={open}
          aria-invalid={invalid || undefined}
          placeholder={prompt}
          value={text}
          onFocus={() => setOpen(true)}
          onInput={(event) => {
            setText(event.currentTarget.value);
            setHighlight(0);
            setOpen(true);
          }}
          onKeyDown={onKeyDown}
        />
      </div>
      {open && (
        <div class="picker-list" role="listbox" ref={list}>
          {candidates.length === 0 && <div class="find-empty">No project is called that.</div>}
          {candidates.map((c, index) => (
            <button
              type="button"
              role="option"
              key={c.project.id}
              aria-selected={index === highlight}
              class={classNames(index === highlight && 'picked')}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => pick(index)}
            >
              {c.program.key && <span class="pkey">{c.program.key}</span>}
              <span>{c.project.name}</span>
              <span class="muted">{c.program.name}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
