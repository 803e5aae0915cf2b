// Reading a typed query as a commit hash or a branch that names a ticket.
import type { TicketRef } from '../tickets';

export interface RefQuery {
  sha: string | null;
  branch: { name: string; ref: TicketRef } | null;
}

const sha = /^(?=[0-9a-f]*[a-f])[0-9a-f]{7,40}$/i;
const branchName = /^[\w./-]+$/;
const bareKey = /^[A-Za-z][A-Za-z0-9]{1,9}-\d+$/;
const keyAtStart = /^([A-Za-z][A-Za-z0-9]{1,9})-(\d+)(?:$|[-_.])/;

/** The ticket key that begins the branch name's last "/" part. */
function keyOfBranch(name: string): TicketRef | null {
  const match = keyAtStart.exec(name.split('/').at(-1) ?? '');
  if (!match) return null;
  const number = Number(match[2]);
  return Number.isSafeInteger(number) && number > 0 ? { prefix: match[1].toUpperCase(), number } : null;
}

export function parseRefQuery(text: string): RefQuery {
  const query = text.trim();
  const ref = branchName.test(query) && !bareKey.test(query) ? keyOfBranch(query) : null;
  return {
    sha: sha.test(query) ? query.toLowerCase() : null,
    branch: ref ? { name: query, ref } : null,
  };
}
