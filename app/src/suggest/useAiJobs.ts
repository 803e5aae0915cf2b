// The AI job engine of the suggestion provider: the open ask, the running jobs followed until
// they end, their toasts, and the organisation's usage.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import type { Store } from '../store';
import type { Ticket } from '../tickets';
import type { WorkValue } from '../work';
import {
  aiErrorText,
  aiFailedText,
  aiLimitText,
  aiResultText,
  duplicatesAsk,
  groomAsk,
  isNotFound,
  type AiAsk,
  type AiJob,
  type AiUsage,
  type DuplicateScope,
} from './aiText';
import type { AskState, JobEntry, SuggestValue } from './context';
import type { Proposal } from './proposals';

/** How often running jobs are read. */
const jobEveryMs = 3_000;

const jobsStorePrefix = 'brindle.ai.jobs.';

function isAsk(value: unknown): value is AiAsk {
  const ask = value as AiAsk | null;
  return typeof ask === 'object' && ask !== null && Array.isArray(ask.targets) && typeof ask.what === 'string';
}

/** The stored jobs of the organisation; entries without a number id and an ask are left out. */
function storedJobs(org: string): JobEntry[] {
  try {
    const stored: unknown = JSON.parse(localStorage.getItem(jobsStorePrefix + org) ?? '[]');
    if (!Array.isArray(stored)) return [];
    return stored
      .filter((entry) => typeof entry?.id === 'number' && isAsk(entry.ask))
      .map((entry) => ({ id: entry.id as number, ask: entry.ask as AiAsk, job: null }));
  } catch {
    return [];
  }
}

function storeJobs(org: string, jobs: readonly JobEntry[]): void {
  localStorage.setItem(jobsStorePrefix + org, JSON.stringify(jobs.map(({ id, ask }) => ({ id, ask, job: null }))));
}

/** The usage once a job started: one more today, one fewer left. */
function countStarted(usage: AiUsage | null): AiUsage | null {
  if (!usage?.today) return usage;
  const { jobs = 0, remaining = 0 } = usage.today;
  return { ...usage, today: { ...usage.today, jobs: jobs + 1, remaining: Math.max(0, remaining - 1) } };
}

type AiMembers = Pick<
  SuggestValue,
  | 'ask'
  | 'requestGroom'
  | 'requestDuplicates'
  | 'confirmAsk'
  | 'cancelAsk'
  | 'rerun'
  | 'jobs'
  | 'usage'
  | 'usageError'
  | 'refreshUsage'
  | 'setReviewer'
>;

export interface AiJobsDeps {
  store: Store;
  toast: WorkValue['toast'];
  reload: () => Promise<void>;
  readCount: () => Promise<void>;
  projectOf: (ticketId: number) => number | null;
  ticket: (id: number) => Ticket | null;
  forget: (id: number) => void;
}

export function useAiJobs({ store, toast, reload, readCount, projectOf, ticket, forget }: AiJobsDeps): AiMembers {
  const org = store.auth.org ?? '';
  const [ask, setAsk] = useState<AskState | null>(null);
  const [jobs, setJobs] = useState<JobEntry[]>(() => storedJobs(org));
  const [usage, setUsage] = useState<AiUsage | null>(null);
  const [usageError, setUsageError] = useState('');
  const reviewer = useRef<(task?: number) => void>(() => {});
  const latest = useRef({ jobs, ask, store, toast, reload, readCount });
  latest.current = { jobs, ask, store, toast, reload, readCount };

  useEffect(() => storeJobs(org, jobs), [org, jobs]);

  const refreshUsage = useCallback(async () => {
    try {
      const read = (await api.ai.usage()) as AiUsage;
      setUsage(read);
      setUsageError('');
      return read;
    } catch (failure) {
      setUsageError(aiErrorText(failure));
      throw failure;
    }
  }, []);

  const open = useCallback(
    (request: AiAsk) => {
      setAsk({ ask: request, checking: true, starting: false, blocked: '', error: '' });
      const settle = (blocked: string) =>
        setAsk((current) => (current?.ask === request ? { ...current, checking: false, blocked } : current));
      refreshUsage().then(
        (read) => settle(aiLimitText(read)),
        (failure) => settle(aiErrorText(failure)),
      );
    },
    [refreshUsage],
  );

  const requestGroom = useCallback(
    (ids: readonly number[], what: string) => {
      if (ids.length > 0) open(groomAsk(ids, what));
    },
    [open],
  );

  const requestDuplicates = useCallback(
    (scope: DuplicateScope, id: number, name: string) => open(duplicatesAsk(scope, id, name)),
    [open],
  );

  const confirmAsk = useCallback(() => {
    const current = latest.current.ask;
    if (!current || current.checking || current.starting || current.blocked !== '') return;
    const request = current.ask;
    setAsk({ ...current, starting: true, error: '' });
    api.ai.start(request.kind, request.targets).then(
      (started) => {
        const job = started as AiJob;
        setJobs((all) => [...all, { id: job.id, ask: request, job }]);
        setAsk((now) => (now?.ask === request ? null : now));
        setUsage(countStarted);
      },
      (failure) =>
        setAsk((now) => (now?.ask === request ? { ...now, starting: false, error: aiErrorText(failure) } : now)),
    );
  }, []);

  const cancelAsk = useCallback(() => setAsk(null), []);

  const rerun = useCallback(
    (proposal: Proposal) => {
      forget(proposal.id);
      const project = proposal.kind === 'link_duplicate' ? projectOf(proposal.task) : null;
      if (project !== null) {
        const name = latest.current.store.projectById.get(project)?.project.name ?? 'the project';
        requestDuplicates('project', project, name);
      } else {
        const key = ticket(proposal.task)?.key ?? proposal.task_key ?? `#${proposal.task}`;
        requestGroom([proposal.task], key);
      }
    },
    [forget, projectOf, ticket, requestDuplicates, requestGroom],
  );

  const announce = useCallback((entry: JobEntry, job: AiJob) => {
    const { toast, reload, readCount } = latest.current;
    if (job.status === 'failed') {
      toast({ kind: 'failed', ...aiFailedText(entry.ask, job) });
      return;
    }
    const result = aiResultText(entry.ask, job);
    const single = entry.ask.kind === 'groom' && entry.ask.targets.length === 1 ? Number(entry.ask.targets[0]) : undefined;
    toast({
      kind: 'ai',
      title: result.title,
      body: result.body,
      action: result.found ? { label: 'Review', run: () => reviewer.current(single) } : undefined,
    });
    void reload();
    void readCount();
  }, []);

  // One round reads every job in order; the next round waits for it.
  const polling = useRef(false);
  const pollRound = useCallback(async () => {
    if (polling.current) return;
    polling.current = true;
    try {
      for (const entry of latest.current.jobs) {
        try {
          const job = (await api.ai.job(entry.id)) as AiJob;
          const ended = job.status === 'done' || job.status === 'failed';
          setJobs((all) =>
            ended ? all.filter((e) => e.id !== entry.id) : all.map((e) => (e.id === entry.id ? { ...e, job } : e)),
          );
          if (ended) announce(entry, job);
        } catch (failure) {
          if (isNotFound(failure)) setJobs((all) => all.filter((e) => e.id !== entry.id));
        }
      }
    } finally {
      polling.current = false;
    }
  }, [announce]);

  const running = jobs.length > 0;
  useEffect(() => {
    if (!running) return;
    void pollRound();
    const timer = setInterval(() => void pollRound(), jobEveryMs);
    return () => clearInterval(timer);
  }, [running, pollRound]);

  const setReviewer = useCallback((review: (task?: number) => void) => {
    reviewer.current = review;
  }, []);

  return useMemo(
    () => ({
      ask,
      requestGroom,
      requestDuplicates,
      confirmAsk,
      cancelAsk,
      rerun,
      jobs,
      usage,
      usageError,
      refreshUsage,
      setReviewer,
    }),
    [ask, requestGroom, requestDuplicates, confirmAsk, cancelAsk, rerun, jobs, usage, usageError, refreshUsage, setReviewer],
  );
}

