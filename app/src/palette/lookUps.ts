// The palette's service look-ups: commits by sha, a ticket by key or number, and the search by words. Each
// waits for the typing to pause, is restarted by the next change of the query, and drops its
// own answers once the query changed or the palette closed: a cancelled flag per run, set by
// its cleanup, which also clears the wait.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import type { RepoLink } from '../git';
import { keyPrefixMatches, type Ticket } from '../tickets';
import { parsePaletteQuery, ticketReference } from './query';
import { lookUpFailureText, noTicketText, type PaletteCommit } from './results';
import { ticketPrefix } from './ticketFields';

export const keyLookUpDelay = 150;
export const searchDelay = 250;
export const commitLookUpDelay = 250;
/** The commit look-up asks at most this many repositories. */
export const commitRepoLimit = 12;
/** Shorter queries are matched only locally. */
export const searchMinLength = 3;

/** Runs after the delay; the cleanup it gives clears the wait and marks a run under way cancelled. */
function afterPause(delay: number, run: (cancelled: () => boolean) => void): () => void {
  let cancelled = false;
  const timer = setTimeout(() => run(() => cancelled), delay);
  return () => {
    cancelled = true;
    clearTimeout(timer);
  };
}

export interface KeyLookUp {
  ticket: Ticket | null;
  /** Why the key found nothing; empty otherwise. */
  message: string;
}

/** Fetches the ticket a query names by key or number, unless it is among the known tickets. */
export function useKeyLookUp(query: string, known: readonly Ticket[]): KeyLookUp {
  const [result, setResult] = useState<KeyLookUp>({ ticket: null, message: '' });
  // The known tickets as they are when the query changes; a store refresh restarts nothing.
  const knownNow = useRef(known);
  knownNow.current = known;

  useEffect(() => {
    setResult({ ticket: null, message: '' });
    const ref = ticketReference(query);
    if (!ref || knownNow.current.some((t) => t.id === ref.number)) return;
    return afterPause(keyLookUpDelay, (cancelled) => {
      api.ticket(ref.number).then(
        (ticket) => {
          if (cancelled()) return;
          const fits = keyPrefixMatches(ref, ticketPrefix(ticket));
          setResult(fits ? { ticket, message: '' } : { ticket: null, message: noTicketText(ref) });
        },
        (failure) => {
          if (!cancelled()) setResult({ ticket: null, message: lookUpFailureText(ref, failure) });
        },
      );
    });
  }, [query]);
  return result;
}

export interface TicketSearch {
  tickets: Ticket[];
  searching: boolean;
}

/** The service's ticket search for a query of words; a failure leaves the local matches alone. */
export function useTicketSearch(query: string): TicketSearch {
  const [tickets, setTickets] = useState<Ticket[]>([]);
  const [searching, setSearching] = useState(false);

  useEffect(() => {
    setTickets([]);
    const text = query.trim();
    if (parsePaletteQuery(query).mode !== 'find' || text.length < searchMinLength || ticketReference(query)) return;
    setSearching(true);
    const cancel = afterPause(searchDelay, (cancelled) => {
      const answered = (found: Ticket[]) => {
        if (cancelled()) return;
        setTickets(found);
        setSearching(false);
      };
      api.search(text).then(answered, () => answered([]));
    });
    return () => {
      cancel();
      setSearching(false);
    };
  }, [query]);
  return { tickets, searching };
}

async function commitsFor(sha: string, links: readonly RepoLink[]): Promise<PaletteCommit[]> {
  const repos = [...new Set(links.map((link) => link.repo))].slice(0, commitRepoLimit);
  const answers = await Promise.allSettled(repos.map((repo) => api.git.commits(repo, sha, 1)));
  return answers.flatMap((answer, i) => {
    if (answer.status === 'rejected') return [];
    return (answer.value as Omit<PaletteCommit, 'repo'>[])
      .filter((commit) => typeof commit.hash === 'string' && commit.hash.toLowerCase().startsWith(sha))
      .map(({ hash, short, subject, author, date }) => ({ repo: repos[i], hash, short, subject, author, date }));
  });
}

/** The commits of the linked repositories whose hash begins with the sha. */
export function useCommitLookUp(sha: string | null, allRepos: () => Promise<RepoLink[]>): PaletteCommit[] {
  const [commits, setCommits] = useState<PaletteCommit[]>([]);
  const reposNow = useRef(allRepos);
  reposNow.current = allRepos;

  useEffect(() => {
    setCommits([]);
    if (!sha) return;
    return afterPause(commitLookUpDelay, (cancelled) => {
      reposNow
        .current()
        .catch(() => [])
        .then((links) => commitsFor(sha, links))
        .then((found) => {
          if (!cancelled()) setCommits(found);
        });
    });
  }, [sha]);
  return commits;
}
