// One request with everything its content hash covers, and the answer this device signs: an
// answer names the content hash of the one copy the view draws.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { ErrorNote, Icon, SpinnerRow } from '../components';
import { errorText } from '../errors';
import { isRecord, keepWithinChars } from '../lib';
import { useNav } from '../nav';
import { isPhone } from '../phone';
import { useApprovals } from './context';
import { deviceStateText } from './device';
import { textWarnings } from './marks';
import {
  CutText,
  DiffBlock,
  EffectNote,
  FactsTable,
  ImpactChip,
  JsonBlock,
  LevelCell,
  MemberLine,
  RequestLine,
  RowValue,
  Shown,
  SignedText,
  SourceName,
  useExpiresText,
  valueRow,
  type TableRow,
} from './parts';
import type { ApprovalChoice, ApprovalRequest } from './requests';
import { verifiedRequestOf, WideInteger, type KeyPath } from './verified';
import {
  asksConfirmation,
  choiceLabel,
  choicesOf,
  effectText,
  contextRows,
  idsNamedTwice,
  impactRows,
  impactText,
  isChoice,
  isGiven,
  keyRows,
  kindAt,
  namedTwiceText,
  needsConfirmation,
  serviceName,
  type TextKind,
} from './texts';

/** Said when the reply holds no request, so the view does not wait for one for good. */
const unreadRequestText = 'The request could not be read.';

const hiddenWarning =
  'This request holds hidden or direction-changing characters. Each is drawn as a mark that names it, such as ⟨U+202E⟩: read the request as marked before you answer.';

const rightToLeftWarning =
  'This request holds right-to-left letters in machine text (a command, a diff, a source, a kind, an id or a key). Machine text is drawn left to right in the order it was signed, each right-to-left run underlined: read it as marked before you answer.';

/** The members a request's content hash covers, and the ones beside them that the view draws. */
const drawnFields = [
  'source',
  'source_ref',
  'kind',
  'title',
  'summary',
  'detail',
  'facts',
  'command',
  'diff',
  'impact',
  'context',
  'choices',
  'expires_at',
  'source_name',
  'status',
] as const;

/** The longest comment the person can type. */
const longestComment = 2000;

/** Each text under a key path, and each member's key, which is drawn as machine text. */
function eachText(value: unknown, path: KeyPath, visit: (text: string, kind: TextKind) => void) {
  if (typeof value === 'string') visit(value, kindAt(path));
  if (value === null || typeof value !== 'object' || value instanceof WideInteger) return;
  for (const [key, member] of Object.entries(value)) {
    if (!Array.isArray(value)) visit(key, 'machine');
    eachText(member, [...path, Array.isArray(value) ? Number(key) : key], visit);
  }
}

/** What the request holds that the person is warned of. */
function requestWarnings(request: ApprovalRequest) {
  const found = { hidden: false, rightToLeft: false };
  for (const field of drawnFields) {
    eachText(request[field], [field], (text, kind) => {
      const { hidden, rightToLeft } = textWarnings(text, kind);
      found.hidden ||= hidden;
      found.rightToLeft ||= rightToLeft;
    });
  }
  return found;
}

function BackLink() {
  const { go } = useNav();
  return (
    <button type="button" class="link approval-back" onClick={() => go({ kind: 'approvals' })}>
      <Icon name="back" size={13} /> Needs your OK
    </button>
  );
}

function Card({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section class="panel-card">
      <div class="panel-card-head">
        <h2>{title}</h2>
      </div>
      <div class="panel-card-body">{children}</div>
    </section>
  );
}

/** A member that is a text, long ones cut with a way to read them whole; any other value whole, as JSON. */
function TextCard({ title, request, field }: { title: string; request: ApprovalRequest; field: 'command' | 'diff' | 'detail' }) {
  const value = request[field];
  if (!isGiven(value)) return null;
  return (
    <Card title={title}>
      {typeof value !== 'string' ? (
        <pre class="approval-pre">
          <JsonBlock value={value} path={[field]} />
        </pre>
      ) : (
        <CutText text={value}>
          {(shown) =>
            field === 'diff' ? (
              <DiffBlock text={shown} />
            ) : (
              <pre class="approval-pre">
                <SignedText text={shown} kind={kindAt([field])} path={[field]} />
              </pre>
            )
          }
        </CutText>
      )}
    </Card>
  );
}

function ExpiresPart({ time, pending }: { time: unknown; pending: boolean }) {
  const left = useExpiresText(pending ? time : undefined);
  return (
    <>
      {left ? `${left}, at ` : 'expires at '}
      <RowValue value={time} path={['expires_at']} />
    </>
  );
}

function RequestHead({ request }: { request: ApprovalRequest }) {
  const pending = request.status === 'pending';
  const reference = isGiven(request.source_ref) && (
    <>
      ref <RowValue value={request.source_ref} path={['source_ref']} />
    </>
  );
  const expires = isGiven(request.expires_at) && <ExpiresPart time={request.expires_at} pending={pending} />;
  return (
    <div class="page-head approval-head">
      <div>
        <h1>{isGiven(request.title) && <RowValue value={request.title} path={['title']} />}</h1>
        <div class="faint small">
          <RequestLine request={request} parts={[reference, expires]} /> ·{' '}
          <span class="approval-verified" title="Checked on this device: the content matches its hash">
            verified
          </span>
        </div>
      </div>
      <ImpactChip impact={request.impact} />
    </div>
  );
}

/** The effect a choice signs in parentheses, after its label in a sentence. */
function EffectInParentheses({ choice }: { choice: ApprovalChoice }) {
  return (
    <>
      {' ('}
      <SignedText text={effectText(choice)} kind="machine" />)
    </>
  );
}

/** A choice as drawn: what it signs first, then its label, its id and any other member it carries. */
function ChoiceFace({ choice, index, asks }: { choice: ApprovalChoice; index: number; asks: boolean }) {
  const path = ['choices', index];
  return (
    <>
      <EffectNote choice={choice} path={[...path, 'effect']} />
      <span class="approval-choice-text">
        <span class="approval-choice-label">
          {choice.label === undefined ? <SignedText text={choice.id} kind="machine" /> : <RowValue value={choice.label} path={[...path, 'label']} />}
          {asks && '…'}
        </span>
        <span class="approval-choice-id">
          id <RowValue value={choice.id} path={[...path, 'id']} />
        </span>
        {keyRows(choice, path, new Set(['id', 'label', 'effect'])).map((row, at) => (
          <MemberLine key={at} row={row} />
        ))}
      </span>
    </>
  );
}

interface ChoicesProps {
  request: ApprovalRequest;
  /** Answers a choice; none when the request cannot be answered here and now. */
  onAnswer: ((choice: ApprovalChoice) => void) | null;
  busy: boolean;
}

/**
 * Every choice the request offers, as a button when it can be answered; choices that share an id
 * stay disabled, since the id cannot say which is meant, and one that is no choice is drawn whole.
 */
function Choices({ request, onAnswer, busy }: ChoicesProps) {
  const { choices } = request;
  if (!Array.isArray(choices)) return isGiven(choices) ? <JsonBlock value={choices} path={['choices']} /> : null;
  const twice = idsNamedTwice(choicesOf(request));
  return (
    <>
      <div class="approval-choices">
        {choices.map((choice, index) => {
          if (!isChoice(choice)) {
            return (
              <div key={index} class="approval-choice">
                <JsonBlock value={choice} path={['choices', index]} />
              </div>
            );
          }
          const face = <ChoiceFace choice={choice} index={index} asks={!!onAnswer && asksConfirmation(choice, request.impact)} />;
          return onAnswer ? (
            <button
              key={index}
              type="button"
              class={choice.effect === 'approve' ? 'btn approval-choice primary' : 'btn approval-choice'}
              disabled={busy || twice.has(choice.id)}
              onClick={() => onAnswer(choice)}
            >
              {face}
            </button>
          ) : (
            <div key={index} class="approval-choice">
              {face}
            </div>
          );
        })}
      </div>
      {[...twice].map((id) => (
        <p key={id} class="approval-warning small">
          <Shown value={namedTwiceText(id)} />
        </p>
      ))}
    </>
  );
}

interface AnswerProps {
  id: string;
  request: ApprovalRequest;
}

function YourAnswer({ id, request }: AnswerProps) {
  const { status, refreshList } = useApprovals();
  const [comment, setComment] = useState('');
  const [confirming, setConfirming] = useState<ApprovalChoice | null>(null);
  const [busy, setBusy] = useState(false);
  const [answered, setAnswered] = useState<ApprovalChoice | null>(null);
  const [error, setError] = useState('');
  const impact = request.impact;
  const pending = request.status === 'pending';
  const answerable = pending && status?.status === 'trusted' && answered === null;
  // The copy drawn is the copy signed: the native side signs only its kept copy with this hash.
  const contentHash = typeof request.content_hash === 'string' ? request.content_hash : '';

  const answer = (choice: ApprovalChoice, confirmed: boolean) => {
    if (asksConfirmation(choice, impact) && !confirmed) {
      setConfirming(choice);
      return;
    }
    setBusy(true);
    setError('');
    api.yeslane
      .decide(id, choice.id, comment, confirmed, contentHash)
      .then(
        () => {
          setAnswered(choice);
          setConfirming(null);
          void refreshList();
        },
        (failure) => setError(errorText(failure)),
      )
      .finally(() => setBusy(false));
  };

  return (
    <Card title="Your answer">
      {answered !== null ? (
        <p class="approval-answered" role="status">
          <Icon name="check" size={14} /> Answered:{' '}
          <strong>
            <Shown value={choiceLabel(answered)} />
          </strong>
          <EffectInParentheses choice={answered} />. Signed on this device.
        </p>
      ) : pending && status?.status !== 'trusted' ? (
        <p class="approval-warning small">{status ? deviceStateText(status) : 'Reading this device’s state…'}</p>
      ) : (
        !pending && (
          <p class="muted">
            Already <Shown value={request.status} />; nothing to answer.
          </p>
        )
      )}
      {answerable && (
        <label class="field">
          <span>
            Comment <em>(optional; told to the source, not signed)</em>
          </span>
          <textarea rows={2} value={comment} onInput={(e) => setComment(keepWithinChars(e.currentTarget, longestComment))} />
        </label>
      )}
      {answerable && confirming ? (
        <div class="approval-confirm" role="alertdialog" aria-label="Confirm">
          <p>
            <Icon name="alert" size={14} /> <Shown value={impactText(impact)} />. Approve “
            <Shown value={choiceLabel(confirming)} />”<EffectInParentheses choice={confirming} />?
          </p>
          <div class="approval-choices">
            <button type="button" class="btn primary" disabled={busy} onClick={() => answer(confirming, true)}>
              Yes, approve
            </button>
            <button type="button" class="btn" disabled={busy} onClick={() => setConfirming(null)}>
              Cancel
            </button>
          </div>
        </div>
      ) : (
        <Choices request={request} busy={busy} onAnswer={answerable ? (choice) => answer(choice, false) : null} />
      )}
      {answerable && needsConfirmation(impact) && !confirming && (
        <p class="faint small">
          Approving asks you to confirm: this request is <Shown value={impactText(impact).toLowerCase()} />.
        </p>
      )}
      <ErrorNote text={error} />
    </Card>
  );
}

function ContextCard({ request }: { request: ApprovalRequest }) {
  const { context } = request;
  const raisedBy: TableRow[] = isGiven(request.source) || serviceName(request) ? [{ label: { own: 'Raised by' }, cell: <SourceName request={request} /> }] : [];
  const { known, others } = isRecord(context) ? contextRows(context) : { known: [], others: [] };
  const rows = [...known.map(valueRow), ...raisedBy, ...others.map(valueRow)];
  const whole = isGiven(context) && !isRecord(context);
  return (
    <Card title="Context">
      {rows.length > 0 && <FactsTable rows={rows} />}
      {whole && <JsonBlock value={context} path={['context']} />}
      {rows.length === 0 && !whole && <p class="faint">None given.</p>}
    </Card>
  );
}

function FactsCard({ facts }: { facts: unknown }) {
  if (!isGiven(facts)) return null;
  return (
    <Card title="Facts">
      {isRecord(facts) ? <FactsTable rows={keyRows(facts, ['facts'], new Set()).map(valueRow)} /> : <JsonBlock value={facts} path={['facts']} />}
    </Card>
  );
}

function ImpactCard({ impact }: { impact: unknown }) {
  const readable = isRecord(impact) || !isGiven(impact);
  const level: TableRow = {
    label: { own: 'Level' },
    cell: readable ? <LevelCell impact={isRecord(impact) ? impact : {}} /> : <JsonBlock value={impact} path={['impact']} />,
  };
  return (
    <Card title="Impact">
      <FactsTable rows={[level, ...(isRecord(impact) ? impactRows(impact).map(valueRow) : [])]} />
    </Card>
  );
}

function RequestBody({ id, request }: AnswerProps) {
  const warnings = requestWarnings(request);
  return (
    <>
      <RequestHead request={request} />
      {isGiven(request.summary) && (
        <p class="approval-summary">
          <RowValue value={request.summary} path={['summary']} />
        </p>
      )}
      <ContextCard request={request} />
      <FactsCard facts={request.facts} />
      <TextCard title="Will run" request={request} field="command" />
      <TextCard title="Diff" request={request} field="diff" />
      <ImpactCard impact={request.impact} />
      <TextCard title="Detail" request={request} field="detail" />
      {(warnings.hidden || warnings.rightToLeft) && (
        <p class="approval-warning">{[warnings.hidden && hiddenWarning, warnings.rightToLeft && rightToLeftWarning].filter(Boolean).join(' ')}</p>
      )}
      <YourAnswer id={id} request={request} />
    </>
  );
}

export function ApprovalRequestView({ id }: { id: string }) {
  const [request, setRequest] = useState<ApprovalRequest | null>(null);
  const [error, setError] = useState('');

  useEffect(() => {
    // The first copy read is the one drawn and answered; nothing read later replaces it.
    let reading = true;
    api.yeslane.request(id).then(
      (reply) => {
        if (!reading) return;
        reading = false;
        const verified = verifiedRequestOf(reply);
        if (verified) setRequest(verified);
        else setError(unreadRequestText);
      },
      (failure) => {
        if (!reading) return;
        reading = false;
        setError(errorText(failure));
      },
    );
    return () => {
      reading = false;
    };
  }, [id]);

  return (
    <div class={isPhone ? 'page approval-page phone' : 'page approval-page'}>
      <BackLink />
      {request ? (
        <RequestBody id={id} request={request} />
      ) : error ? (
        <ErrorNote text={error} />
      ) : (
        <SpinnerRow label="Reading and checking the request…" />
      )}
    </div>
  );
}
