// One suggestion in the suggestions view: folded to a line, or open with what it would change.
import { useMemo } from 'preact/hooks';
import { Icon, Kbd } from '../components';
import { sharedWords } from '../diff';
import { formatDateTime, timeAgo } from '../format';
import type { JsonObject } from '../lib';
import { classNames, firstChars } from '../lib';
import type { Ticket } from '../tickets';
import type { CardState } from './context';
import type { EditDraft } from './editDrafts';
import { ChangedWords, SharedWords } from './markedText';
import {
  canRevert,
  childrenOf,
  descriptionChange,
  editableFields,
  fieldChanges,
  minutesText,
  sourceKind,
  suggestionSource,
  suggestionTitle,
  taskKeyOf,
  undoMinutesLeft,
  type Names,
  type Proposal,
} from './proposals';
import { SuggestionEditor } from './SuggestionEditor';

const sourceIcons: Readonly<Record<string, string>> = { ai: 'sparkle', conversation: 'transcript', person: 'hand' };

function SourceLine({ proposal }: { proposal: Proposal }) {
  const kind = sourceKind(proposal);
  const ai = kind === 'ai';
  return (
    <span class={classNames('sg-source', ai && 'ai')}>
      <span title={ai ? 'Suggested by our own model; only this organisation’s tickets were read' : undefined}>
        <Icon name={sourceIcons[kind] ?? 'hand'} size={11} />
      </span>{' '}
      {suggestionSource(proposal)}
    </span>
  );
}

export interface DuplicatePairProps {
  keep: Ticket | null;
  dup: Ticket | null;
  keepKey: string;
  archive: boolean;
  setArchive: (archive: boolean) => void;
}

const descriptionOf = (ticket: Ticket) => (typeof ticket.description === 'string' ? ticket.description : '');
const ticketText = (ticket: Ticket) => `${ticket.title ?? ''}\n${descriptionOf(ticket)}`;

function PairSide({ heading, ticket, shared }: { heading: string; ticket: Ticket | null; shared: ReadonlySet<string> }) {
  return (
    <div>
      <div class="faint small">{heading}</div>
      {ticket ? (
        <>
          <strong>
            {ticket.key ?? `#${ticket.id}`} <SharedWords text={ticket.title ?? ''} words={shared} />
          </strong>
          <div class="sg-text sg-clip">
            <SharedWords text={firstChars(descriptionOf(ticket), 600)} words={shared} />
          </div>
        </>
      ) : (
        <div class="faint">Reading…</div>
      )}
    </div>
  );
}

export function DuplicatePair({ keep, dup, keepKey, archive, setArchive }: DuplicatePairProps) {
  const dupKey = dup?.key ?? 'the other';
  const shared = useMemo(() => (keep && dup ? sharedWords(ticketText(keep), ticketText(dup)) : new Set<string>()), [keep, dup]);
  return (
    <div>
      <p>
        {dupKey} looks like a duplicate of {keepKey}.
      </p>
      <div class="sg-dup-pair">
        <PairSide heading="Keep" ticket={keep} shared={shared} />
        <PairSide heading="Looks like a duplicate" ticket={dup} shared={shared} />
      </div>
      <label class="check">
        <input type="checkbox" checked={archive} onChange={(e) => setArchive(e.currentTarget.checked)} />
        Keep {keepKey}, archive {dupKey}
      </label>
    </div>
  );
}

export interface SuggestionCardProps {
  groupId: string;
  proposal: Proposal;
  state: CardState | undefined;
  focused: boolean;
  /** What was typed while the card is being edited, else null. */
  draft: EditDraft | null;
  now: number;
  names: Names;
  /** Why the actions wait; empty while online. */
  offlineReason: string;
  archive: boolean;
  setArchive: (archive: boolean) => void;
  anchor: Ticket | null;
  duplicate: Ticket | null;
  projectName: string | null;
  onFocus: () => void;
  onAccept: (edits?: JsonObject) => void;
  onEdit: () => void;
  onDraft: (draft: EditDraft) => void;
  onCancelEdit: () => void;
  onDrop: () => void;
  onUndo: () => void;
  onOpen: () => void;
  onRerun: () => void;
}

function CardBody(props: SuggestionCardProps) {
  const { proposal, names, anchor, duplicate, archive, setArchive, projectName } = props;
  const { payload } = proposal;
  const description = descriptionChange(proposal, anchor?.description);
  const key = taskKeyOf(proposal);
  return (
    <div class="rows">
      {fieldChanges(proposal, names).map((change) => (
        <span key={change.field} class="label-pill">
          {change.label} <s>{change.before}</s> → {change.after}
        </span>
      ))}
      {description && (
        <div class="sg-text" aria-label="Description, with the changes marked">
          <ChangedWords before={description.before} after={description.after} />
        </div>
      )}
      {proposal.kind === 'split_ticket' && (
        <ul>
          {childrenOf(payload).map((child, i) => (
            <li key={i}>
              {String(child.title ?? '')} <span class="faint">{minutesText(child.estimate_minutes)}</span>
            </li>
          ))}
        </ul>
      )}
      {proposal.kind === 'create_ticket' && (
        <div>
          <strong>+ {String(payload.title ?? '')}</strong>
          {typeof payload.description === 'string' && <div class="sg-text">{payload.description}</div>}
          <p class="faint small">
            Created in {projectName ?? 'the same project'}, linked to {key}.
          </p>
        </div>
      )}
      {proposal.kind === 'comment' && <div class="sg-text">{String(payload.body ?? '')}</div>}
      {proposal.kind === 'relates_to' && (
        <p>
          {key} relates to {typeof payload.target === 'number' ? `#${payload.target}` : String(payload.target ?? '')}
          {payload.code_ref ? (
            <span class="faint small"> The commit, branch or pull request it names is copied onto the target too.</span>
          ) : null}
        </p>
      )}
      {proposal.kind === 'link_duplicate' && (
        <DuplicatePair keep={anchor} dup={duplicate} keepKey={key} archive={archive} setArchive={setArchive} />
      )}
    </div>
  );
}

function DoneCard({ proposal, state, focused, now, onFocus, onUndo, title }: SuggestionCardProps & { title: string }) {
  const accepted = state?.kind === 'accepted';
  const revertible = canRevert(proposal.kind);
  const minutes = state?.kind === 'accepted' ? undoMinutesLeft(state.at, now) : 10;
  return (
    <div class={classNames('sg-card sg-folded sg-done', focused && 'on')} tabIndex={-1} data-card={proposal.id} onClick={onFocus}>
      <span class="wmark w-done">
        <Icon name="check" size={13} />
        {accepted ? 'Accepted' : 'Accepting…'}
      </span>
      <span class="sg-card-title ellipsis">{title}</span>
      {revertible && minutes > 0 ? (
        <button type="button" class="btn-mini" title="Put the ticket back as it was" disabled={!accepted} onClick={onUndo}>
          Undo ({minutes} min)
        </button>
      ) : (
        <span class="faint small">{revertible ? 'applied' : 'applied; trash what it created to take it back'}</span>
      )}
    </div>
  );
}

function Actions(props: SuggestionCardProps) {
  const { proposal, state, offlineReason, onAccept, onEdit, onDrop, onOpen, onRerun } = props;
  const offline = offlineReason !== '';
  const key = taskKeyOf(proposal);
  const drop = (
    <button type="button" class="btn ghost small" onClick={onDrop}>
      Drop <Kbd>D</Kbd>
    </button>
  );
  if (state?.kind === 'stale') {
    return (
      <div class="row-start">
        <span class="sg-state stale">{state.message}</span>
        <button type="button" class="btn ghost small" title="Ask our model again about this ticket as it is now (R)" onClick={onRerun}>
          {' '}Re-run <Kbd>R</Kbd>
        </button>
        {drop}
      </div>
    );
  }
  if (state?.kind === 'failed') {
    return (
      <div class="row-start">
        <span class="sg-state failed">{state.message}</span>
        {state.retry && (
          <button type="button" class="btn ghost small" disabled={offline} onClick={() => onAccept()}>
            Retry
          </button>
        )}
        {drop}
      </div>
    );
  }
  return (
    <div class="row-start">
      <button type="button" class="btn primary small" disabled={offline} title={offlineReason || 'Accept (A)'} onClick={() => onAccept()}>
        Accept <Kbd>A</Kbd>
      </button>
      {editableFields(proposal).length > 0 && (
        <button type="button" class="btn ghost small" disabled={offline} title={offlineReason || 'Edit, then accept (E)'} onClick={onEdit}>
          Edit, then accept <Kbd>E</Kbd>
        </button>
      )}
      <button type="button" class="btn ghost small" disabled={offline} title={offlineReason || 'Drop (D)'} onClick={onDrop}>
        Drop <Kbd>D</Kbd>
      </button>
      <button type="button" class="btn ghost small" title="Open the ticket (Enter)" onClick={onOpen}>
        Open {key}
      </button>
    </div>
  );
}

export function SuggestionCard(props: SuggestionCardProps) {
  const { proposal, state, focused, draft, now, duplicate, onFocus, onAccept, onDraft, onCancelEdit } = props;
  const title = suggestionTitle(proposal, duplicate?.key);
  if (state?.kind === 'accepting' || state?.kind === 'accepted') return <DoneCard {...props} title={title} />;
  const ai = sourceKind(proposal) === 'ai';
  const line = (
    <>
      <span class={classNames('sg-kind', ai && 'ai')}>
        <Icon name={ai ? 'sparkle' : 'dot'} size={12} />
      </span>
      <span class="sg-card-title">{title}</span>
      {state?.kind === 'stale' && <span class="sg-state stale">Out of date</span>}
      {state?.kind === 'failed' && <span class="sg-state failed">Not applied</span>}
      {focused && <SourceLine proposal={proposal} />}
      <span class="faint small" title={formatDateTime(proposal.created_at)}>
        {timeAgo(proposal.created_at, new Date(now))}
      </span>
    </>
  );
  // A card being edited stays open when the focus moves on, so that what was typed is kept.
  const open = focused || draft !== null;
  const classes = classNames('sg-card', open ? 'sg-open' : 'sg-folded', state?.kind === 'stale' && 'stale', state?.kind === 'failed' && 'failed');
  if (!open) {
    const first = fieldChanges(proposal, props.names)[0];
    return (
      <div class={classes} tabIndex={-1} data-card={proposal.id} onClick={onFocus}>
        {line}
        {first && (
          <span class="faint small ellipsis">
            {first.before} → {first.after}
          </span>
        )}
        {!state && (
          <span class="faint small">
            <Kbd>A</Kbd> <Kbd>E</Kbd> <Kbd>D</Kbd>
          </span>
        )}
      </div>
    );
  }
  return (
    <div class={classes} tabIndex={-1} data-card={proposal.id}>
      <div class="sg-strip-row">{line}</div>
      {/* While editing, Apply and Cancel are the card's only actions: no other accepts it without the edit. */}
      {draft ? (
        <SuggestionEditor proposal={proposal} draft={draft} onDraft={onDraft} onApply={(edits) => onAccept(edits)} onCancel={onCancelEdit} />
      ) : (
        <>
          <CardBody {...props} />
          {proposal.rationale && <p class="muted">Why: {proposal.rationale}</p>}
          <Actions {...props} />
        </>
      )}
    </div>
  );
}
