// The ticket panel's Code section: the code that names the ticket, by repository.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { ErrorNote, Icon, SpinnerRow } from '../components';
import { errorStatus, errorText } from '../errors';
import { timeAgo } from '../format';
import { codeRefMark, primaryRepo, shortSha, type CodeRef, type RepoLink } from '../git';
import { useLatestCall } from '../lib';
import { useNav } from '../nav';
import { useStore } from '../store';
import { canManage, type Person, type Ticket } from '../tickets';
import { useCode } from './context';
import { CreateBranchRow } from './CreateBranchRow';
import { MarkChip } from './MarkChip';
import {
  asOfText,
  groupRefs,
  liveBranchOf,
  staleAfterMs,
  summaryText,
  tipGroups,
  type RefGroup,
} from './ticketCode';
import { defaultBranchOf, type CodeSummary, type CommitInfo, type TicketCode } from './types';

export const noTicketCodeServerText = "This server doesn't keep code for tickets yet.";
const staleTitle = 'Brindlewick reads new code every few minutes; the branch has newer commits than shown.';

interface Loaded {
  links: RepoLink[];
  code: TicketCode;
}

function projectOf(t: Ticket): number | null {
  return typeof t.task_project_id === 'number' ? t.task_project_id : null;
}

async function readTicketCode(reposFor: (id: number) => Promise<RepoLink[]>, t: Ticket): Promise<Loaded> {
  const project = projectOf(t);
  const [links, code] = await Promise.all([
    project === null ? Promise.resolve([]) : reposFor(project),
    api.code.ticket(t.id) as Promise<TicketCode>,
  ]);
  return { links, code: code ?? {} };
}

/** The group's newest reference time, when its live branch has newer commits than that. */
async function staleSince(group: RefGroup): Promise<string | null> {
  const branch = liveBranchOf(group);
  const newest = group.refs[0]?.at;
  if (!branch || !newest) return null;
  const tip = (await api.git.commits(group.repo, branch.ref, 1).catch(() => []))[0] as CommitInfo | undefined;
  const ahead = Date.parse(tip?.date ?? '') - Date.parse(newest);
  return ahead > staleAfterMs ? newest : null;
}

function refLabel(ref: CodeRef): string {
  if (ref.kind === 'commit') return shortSha(ref.ref);
  return ref.kind === 'pull_request' ? `#${ref.ref}` : ref.ref;
}

function RefRow({ repo, codeRef: ref, base }: { repo: string; codeRef: CodeRef; base: string }) {
  const { openDiff } = useCode();
  const deleted = ref.kind === 'branch' && ref.state === 'deleted';
  const open = () => {
    if (ref.kind === 'commit') openDiff({ kind: 'commit', repo, sha: ref.ref });
    else if (ref.kind === 'pull_request') openDiff({ kind: 'pr', repo, number: Number(ref.ref) });
    else openDiff({ kind: 'compare', repo, base, head: ref.ref });
  };
  const icon = ref.kind === 'pull_request' ? 'pr' : ref.kind;
  return (
    <button type="button" class={deleted ? 'code-row off' : 'code-row'} disabled={deleted} onClick={open}>
      <Icon name={icon} size={14} />
      <span class="code-ref mono">{refLabel(ref)}</span>
      <span class="ellipsis">{ref.kind === 'branch' ? `against ${base}` : ref.title}</span>
      {ref.kind !== 'commit' && <MarkChip mark={codeRefMark(ref)} />}
      <span class="faint small nowrap push">
        {ref.author} · {timeAgo(ref.at)}
      </span>
    </button>
  );
}

function NoLinks({ t, projectName }: { t: Ticket; projectName: string }) {
  const store = useStore();
  const { requestLink } = useCode();
  const project = projectOf(t);
  if (!canManage(store.me as Person | null)) {
    return <div class="faint small pad-row">{projectName} isn't linked to a repository yet. A manager can link one.</div>;
  }
  return (
    <div class="faint small pad-row">
      Link this project to a repository to see its code here.{' '}
      {project !== null && (
        <button type="button" class="btn-mini" onClick={() => requestLink({ id: project, name: projectName })}>
          Link…
        </button>
      )}
    </div>
  );
}

export function TicketCodeSection({ t }: { t: Ticket }) {
  const code = useCode();
  const store = useStore();
  const { go } = useNav();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [stale, setStale] = useState<Record<string, string>>({});

  const read = useLatestCall(
    (ticket: Ticket) => readTicketCode(code.reposFor, ticket),
    (value) => {
      setLoaded(value);
      setError('');
      setLoading(false);
    },
    (failure) => {
      setError(errorStatus(failure) === 404 ? noTicketCodeServerText : errorText(failure));
      setLoading(false);
    },
  );
  const readStale = useLatestCall(
    async (groups: RefGroup[]) => {
      const found = await Promise.all(groups.map(staleSince));
      return Object.fromEntries(groups.flatMap((group, i) => (found[i] ? [[group.repo, found[i]]] : [])));
    },
    setStale,
  );

  const { reposFor } = code;
  useEffect(() => {
    setLoading(true);
    read.call(t);
    // A new ticket or a new version reads again; the ticket's other fields do not.
  }, [t.id, reposFor, read]);
  const changedHere = store.changed.ids.includes(t.id) ? store.changed.n : 0;
  useEffect(() => {
    if (changedHere) read.call(t);
  }, [changedHere]);

  const groups = groupRefs(loaded?.code ?? null);
  useEffect(() => {
    readStale.call(groups.slice(0, tipGroups).filter((group) => liveBranchOf(group)));
  }, [loaded, readStale]);

  const links = loaded?.links ?? [];
  const projectId = projectOf(t);
  const projectName =
    (typeof t.project_name === 'string' && t.project_name) ||
    (projectId !== null ? store.projectById.get(projectId)?.project.name : undefined) ||
    'This project';
  const summary = summaryText(loaded?.code.summary ?? (t.code_summary as CodeSummary | undefined));
  const primary = primaryRepo(links);
  const baseOf = (repo: string) => defaultBranchOf(links.find((link) => link.repo === repo));

  return (
    <section class="tpanel-section">
      <div class="section-head">
        <h3>Code</h3>
        {summary && <span class="faint small">{summary}</span>}
        {links.length > 0 && projectId !== null && (
          <button
            type="button"
            class="btn-mini push"
            onClick={() => go({ kind: 'project', projectId, mode: 'code' })}
          >
            Code tab
          </button>
        )}
      </div>
      {loading && !loaded && <SpinnerRow />}
      <ErrorNote text={error} onRetry={() => read.call(t)} />
      {loaded && links.length === 0 && <NoLinks t={t} projectName={projectName} />}
      {loaded && links.length > 0 && groups.length === 0 && (
        <div class="faint small pad-row">No code names this ticket yet.</div>
      )}
      {groups.map((group) => (
        <div key={group.repo}>
          <div class="code-group-head">
            <Icon name="code" size={13} />
            <span class="mono">{group.repo}</span>
            {stale[group.repo] && <span title={staleTitle}>{asOfText(stale[group.repo])}</span>}
          </div>
          {group.refs.map((ref) => (
            <RefRow key={ref.id} repo={group.repo} codeRef={ref} base={baseOf(group.repo)} />
          ))}
        </div>
      ))}
      {!loading && primary && (
        <CreateBranchRow
          t={t}
          link={primary}
          refs={groups.find((group) => group.repo === primary.repo)?.refs ?? []}
        />
      )}
    </section>
  );
}
