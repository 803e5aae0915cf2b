// One request with everything its content hash covers, and the answer this device signs.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { ErrorNote, Icon, SpinnerRow } from '../components';
import { errorText } from '../errors';
import { keepWithinChars } from '../lib';
import { useNav } from '../nav';
import { isPhone } from '../phone';
import { useApprovals } from './context';
import { deviceStateText } from './device';
import { DiffBlock, EffectNote, FactsTable, ImpactChip, RequestLine, Shown, SourceName, useExpiresText } from './parts';
import { verifiedRequestOf, type ApprovalChoice, type ApprovalImpact, type ApprovalRequest } from './requests';
import {
  asksConfirmation,
  choiceLabel,
  choicesOf,
  contextRows,
  holdsHidden,
  idsNamedTwice,
  impactText,
  markHidden,
  namedTwiceText,
  needsConfirmation,
  serviceName,
  valueText,
  type FactRow,
} from './texts';

/** Said when the reply holds no request, so the view does not wait for one for good. */
const unreadRequestText = 'The request could not be read.';

const hiddenWarning =
  'This request holds hidden or direction-changing characters. Each is drawn as a mark that names it, such as ⟨U+202E⟩: read the request as marked before you answer.';

/** The longest comment the person can type. */
const longestComment = 2000;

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

function TextCard({ title, text }: { title: string; text: unknown }) {
  const shown = valueText(text);
  return shown ? (
    <Card title={title}>
      <pre class="approval-pre">{markHidden(shown)}</pre>
    </Card>
  ) : null;
}

const listText = (value: unknown) => (Array.isArray(value) ? value.map(valueText).filter(Boolean).join(', ') : '');

function impactRows(impact: ApprovalImpact | null | undefined): FactRow[] {
  const rows: FactRow[] = [['Level', impactText(impact)]];
  const targets = listText(impact?.targets);
  const risks = listText(impact?.risks);
  const blastRadius = valueText(impact?.blast_radius);
  if (targets) rows.push(['Targets', targets]);
  if (risks) rows.push(['Risks', risks]);
  if (blastRadius) rows.push(['Blast radius', blastRadius]);
  return rows;
}

function factRows(facts: unknown): FactRow[] {
  if (facts === null || typeof facts !== 'object') return [];
  return Object.entries(facts).map(([key, value]) => [key, valueText(value)]);
}

function RequestHead({ request }: { request: ApprovalRequest }) {
  const pending = request.status === 'pending';
  const expires = useExpiresText(pending ? request.expires_at : undefined);
  return (
    <div class="page-head approval-head">
      <div>
        <h1>
          <Shown value={request.title} />
        </h1>
        <div class="faint small">
          <RequestLine request={request} parts={[expires]} /> ·{' '}
          <span class="approval-verified" title="Checked on this device: the content matches its hash">
            verified
          </span>
        </div>
      </div>
      <ImpactChip impact={request.impact} />
    </div>
  );
}

interface ChoiceButtonsProps {
  choices: readonly ApprovalChoice[];
  impact: ApprovalImpact | null | undefined;
  busy: boolean;
  onAnswer: (choice: ApprovalChoice) => void;
}

/** One button per choice; choices that share an id stay disabled, since the id cannot say which is meant. */
function ChoiceButtons({ choices, impact, busy, onAnswer }: ChoiceButtonsProps) {
  const twice = idsNamedTwice(choices);
  return (
    <>
      <div class="approval-choices">
        {choices.map((choice, index) => (
          <button
            key={index}
            type="button"
            class={choice.effect === 'approve' ? 'btn primary' : 'btn'}
            disabled={busy || twice.has(choice.id)}
            onClick={() => onAnswer(choice)}
          >
            <Shown value={choiceLabel(choice)} />
            <EffectNote choice={choice} />
            {asksConfirmation(choice, impact) && '…'}
          </button>
        ))}
      </div>
      {[...twice].map((id) => (
        <p key={id} class="approval-warning small">
          {markHidden(namedTwiceText(id))}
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

  const answer = (choice: ApprovalChoice, confirmed: boolean) => {
    if (asksConfirmation(choice, impact) && !confirmed) {
      setConfirming(choice);
      return;
    }
    setBusy(true);
    setError('');
    api.yeslane
      .decide(id, choice.id, comment, confirmed)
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
          <EffectNote choice={answered} />. Signed on this device.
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
        <>
          <label class="field">
            <span>
              Comment <em>(optional; told to the source, not signed)</em>
            </span>
            <textarea
              rows={2}
              value={comment}
              onInput={(e) => setComment(keepWithinChars(e.currentTarget, longestComment))}
            />
          </label>
          {confirming ? (
            <div class="approval-confirm" role="alertdialog" aria-label="Confirm">
              <p>
                <Icon name="alert" size={14} /> <Shown value={impactText(impact)} />. Approve “
                <Shown value={choiceLabel(confirming)} />”<EffectNote choice={confirming} />?
              </p>
              <div class="approval-choices">
                <button type="button" class="btn primary" disabled={busy} onClick={() => answer(confirming, true)}>
                  Yes, <Shown value={choiceLabel(confirming)} />
                  <EffectNote choice={confirming} />
                </button>
                <button type="button" class="btn" disabled={busy} onClick={() => setConfirming(null)}>
                  Cancel
                </button>
              </div>
            </div>
          ) : (
            <ChoiceButtons choices={choicesOf(request)} impact={impact} busy={busy} onAnswer={(choice) => answer(choice, false)} />
          )}
          {needsConfirmation(impact) && !confirming && (
            <p class="faint small">
              Approving asks you to confirm: this request is <Shown value={impactText(impact).toLowerCase()} />.
            </p>
          )}
        </>
      )}
      <ErrorNote text={error} />
    </Card>
  );
}

function RequestBody({ id, request }: AnswerProps) {
  const summary = valueText(request.summary);
  const raisedBy = valueText(request.source) || serviceName(request) ? <SourceName request={request} /> : null;
  const context = contextRows(request.context, raisedBy);
  const facts = factRows(request.facts);
  const diff = valueText(request.diff);
  return (
    <>
      <RequestHead request={request} />
      {summary && (
        <p class="approval-summary">
          <Shown value={summary} />
        </p>
      )}
      <Card title="Context">{context.length > 0 ? <FactsTable rows={context} /> : <p class="faint">None given.</p>}</Card>
      {facts.length > 0 && (
        <Card title="Facts">
          <FactsTable rows={facts} />
        </Card>
      )}
      <TextCard title="Will run" text={request.command} />
      {diff && (
        <Card title="Diff">
          <DiffBlock text={diff} />
        </Card>
      )}
      <Card title="Impact">
        <FactsTable rows={impactRows(request.impact)} />
      </Card>
      <TextCard title="Detail" text={request.detail} />
      {holdsHidden(request) && <p class="approval-warning">{hiddenWarning}</p>}
      <YourAnswer id={id} request={request} />
    </>
  );
}

export function ApprovalRequestView({ id }: { id: string }) {
  const [request, setRequest] = useState<ApprovalRequest | null>(null);
  const [error, setError] = useState('');

  useEffect(() => {
    api.yeslane.request(id).then(
      (reply) => {
        const verified = verifiedRequestOf(reply);
        if (verified) setRequest(verified);
        else setError(unreadRequestText);
      },
      (failure) => setError(errorText(failure)),
    );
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
