// The title and the description, each read as text until it is opened for editing.
import { useRef, useState } from 'preact/hooks';
import { titleLimit } from '../dialogs';
import { classNames } from '../lib';
import type { TicketRecord } from './record';

const titleTypingLimit = 220;

type Save = (text: string) => Promise<boolean>;

export function TicketTitle({ t, onSave }: { t: TicketRecord; onSave: Save }) {
  const [draft, setDraft] = useState<string | null>(null);
  // Enter and Esc end the edit themselves; the blur that follows must not save again.
  const ended = useRef(false);
  const open = () => {
    ended.current = false;
    setDraft(t.title ?? '');
  };
  const save = async (text: string) => {
    ended.current = true;
    if (await onSave(text)) setDraft(null);
    else ended.current = false;
  };
  if (draft === null) {
    return (
      <h2 class="tpanel-title editable" title="Click to edit" onClick={open}>
        {t.title}
      </h2>
    );
  }
  // UTF-16 code units, as the service and the title rule count.
  const length = draft.trim().length;
  return (
    <div class="title-edit">
      <input
        aria-label="Title"
        value={draft}
        maxLength={titleTypingLimit}
        autoFocus
        onInput={(e) => setDraft(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            void save(draft);
          } else if (e.key === 'Escape') {
            e.stopPropagation();
            ended.current = true;
            setDraft(null);
          }
        }}
        onBlur={() => {
          if (!ended.current) void save(draft);
        }}
      />
      <span class={classNames('count', length > titleLimit && 'over')}>
        {length}/{titleLimit}
      </span>
    </div>
  );
}

export function TicketDescription({ t, onSave }: { t: TicketRecord; onSave: Save }) {
  const [draft, setDraft] = useState<string | null>(null);
  const open = () => setDraft(t.description ?? '');
  const save = async () => {
    if (draft !== null && (await onSave(draft))) setDraft(null);
  };
  return (
    <div class="tpanel-section">
      <div class="section-head">
        <h3 class="small faint">Description</h3>
        <span class="spacer" />
        {draft === null && (
          <button type="button" class="btn-mini" onClick={open}>
            Edit
          </button>
        )}
      </div>
      {draft !== null ? (
        <div class="desc-edit">
          <textarea
            aria-label="Description"
            rows={10}
            value={draft}
            autoFocus
            onInput={(e) => setDraft(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
                e.preventDefault();
                void save();
              } else if (e.key === 'Escape') {
                e.stopPropagation();
                setDraft(null);
              }
            }}
          />
          <div class="row-end">
            <span class="faint small">Ctrl+Enter saves · Esc cancels</span>
            <span class="spacer" />
            <button type="button" class="btn ghost" onClick={() => setDraft(null)}>
              Cancel
            </button>
            <button type="button" class="btn primary" onClick={() => void save()}>
              Save
            </button>
          </div>
        </div>
      ) : t.description ? (
        <div class="description editable" onDblClick={open}>
          {t.description}
        </div>
      ) : (
        <p class="faint">
          No description.{' '}
          <button type="button" class="link" onClick={open}>
            Add one
          </button>
        </p>
      )}
    </div>
  );
}
