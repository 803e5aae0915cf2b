// Finish the work in the ticket panel: what it will do, the run's steps, and the person's actions.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { useCode } from '../code';
import { shortSha, type RepoLink } from '../git';
import { useStore } from '../store';
import { canManage, type Ticket } from '../tickets';
import { FinishSteps } from './FinishSteps';
import { isSettled } from './reducer';
import { finishTarget } from './rules';
import { checkMergeAgain, dismissFinishRun, giveGoAhead, startFinishRun } from './runner';
import { useFinishRun } from './store';
import type { FinishTarget, Run, TicketCode } from './types';

const notOfferedText =
  'Finish the work is not offered yet: no branch of this ticket is on the server. The agent pushes its branch at the end of a turn and that push waits for your approval (in the IDE, on the phone or in Yeslane). Brindlewick finds the branch within a minute after it is pushed.';
const goAheadTitle =
  'Your go-ahead: it is posted on the ticket (who, when, which commit), then the pull request is merged and deployed';

/** What the section found for the ticket: the target, and whether the project has links. */
export interface FinishFacts {
  target: FinishTarget | null;
  linked: boolean;
}

function isOffered(manager: boolean, t: Ticket): boolean {
  return manager && t.stage_category === 'review' && !t.archived;
}

export function canFinish(manager: boolean, t: Ticket, target: FinishTarget | null): boolean {
  return isOffered(manager, t) && target !== null;
}

export function finishNotOfferedText(manager: boolean, t: Ticket, facts: FinishFacts | null): string | null {
  const hasSessions = Array.isArray(t.work_sessions) && t.work_sessions.length > 0;
  if (!isOffered(manager, t) || !facts || facts.target || !facts.linked || !hasSessions) return null;
  return notOfferedText;
}

function useFinishFacts(t: Ticket, offered: boolean): FinishFacts | null {
  const code = useCode();
  const [facts, setFacts] = useState<FinishFacts | null>(null);
  const project = typeof t.task_project_id === 'number' ? t.task_project_id : null;
  useEffect(() => {
    if (!offered) return setFacts(null);
    let current = true;
    Promise.all([project === null ? [] : code.reposFor(project), api.code.ticket(t.id)])
      .then(([links, ticketCode]) => {
        const linked = links as unknown as RepoLink[];
        if (current) setFacts({ target: finishTarget(ticketCode as TicketCode, linked), linked: linked.length > 0 });
      })
      .catch(() => current && setFacts({ target: null, linked: false }));
    return () => void (current = false);
  }, [offered, t.id, project, code.version]);
  return facts;
}

function RunActions({ run }: { run: Run }) {
  const { me } = useStore();
  const { state } = run;
  const pr = state.pr;
  const head = state.headSha ? ` at ${shortSha(state.headSha)}` : '';
  return (
    <div class="finish-actions">
      {state.steps.merge.state === 'waiting' && pr && (
        <>
          <button type="button" class="btn primary" disabled={run.busy} title={goAheadTitle} onClick={() => void giveGoAhead(run, me)}>
            Merge and deploy
          </button>
          <span class="small muted">
            #{pr.number}
            {head}. Your go-ahead is recorded on the ticket first.
          </span>
        </>
      )}
      {state.steps.merge.state === 'blocked' && (
        <button type="button" class="btn" disabled={run.busy} onClick={() => void checkMergeAgain(run)}>
          Check again
        </button>
      )}
      {run.timer && <span class="small faint">Reading again every 25 s; you can close the ticket meanwhile.</span>}
      {isSettled(state) && !run.busy && (
        <button type="button" class="btn ghost" onClick={() => dismissFinishRun(run.task)}>
          Done
        </button>
      )}
    </div>
  );
}

function StartOffer({ t, target }: { t: Ticket; target: FinishTarget }) {
  const [asked, setAsked] = useState(false);
  if (!asked) {
    return (
      <>
        <p class="muted small">
          Open the pull request, merge it, deploy it and check that it landed. Nothing is merged before you give the
          go-ahead, and the ticket stays in Review.
        </p>
        <div class="finish-actions">
          <button type="button" class="btn" onClick={() => setAsked(true)}>
            Finish the work…
          </button>
        </div>
      </>
    );
  }
  return (
    <>
      <p class="muted small">
        Finish the work opens a pull request of {target.branch} into {target.base} (or uses the open one) and checks
        whether Git can merge it. You then give the go-ahead.
      </p>
      <div class="finish-actions">
        <button type="button" class="btn primary" onClick={() => startFinishRun(t, target)}>
          Start
        </button>
        <button type="button" class="link" onClick={() => setAsked(false)}>
          Close
        </button>
      </div>
    </>
  );
}

export function FinishSection({ t }: { t: Ticket }) {
  const { me } = useStore();
  const manager = canManage(me);
  const run = useFinishRun(t.id);
  const facts = useFinishFacts(t, isOffered(manager, t));
  if (!manager) return null;
  const target = run?.state.target ?? facts?.target ?? null;
  if (!run && !canFinish(manager, t, target)) {
    const note = finishNotOfferedText(manager, t, facts);
    return note ? <p class="tpanel-section small faint">{note}</p> : null;
  }
  if (!target) return null;
  return (
    <section class="tpanel-section">
      <div class="section-head">
        <h3>Finish the work</h3>
        <span class="mono small faint">
          {target.branch} → {target.base} · {target.repo}
        </span>
      </div>
      {run ? (
        <>
          <FinishSteps state={run.state} />
          {run.error && <p class="small bad">{run.error}</p>}
          <RunActions run={run} />
        </>
      ) : (
        <StartOffer t={t} target={target} />
      )}
    </section>
  );
}
