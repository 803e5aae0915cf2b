// Reading a typed query as a commit hash or a branch that names a ticket.
import type { TicketRef } from '../tickets';
import { isBareKey, keyOfBranch } from './branches';

export interface RefQuery {
  sha: string | null;
  branch: { name: string; ref: TicketRef } | null;
}

const sha = /^(?=[0-9a-f]*[a-f])[0-9a-f]{7,40}$/i;
const branchName = /^[\w./-]+$/;

export function parseRefQuery(text: string): RefQuery {
  const query = text.trim();
  const ref = branchName.test(query) && !isBareKey(query) ? keyOfBranch(query) : null;
  return {
    sha: sha.test(query) ? query.toLowerCase() : null,
    branch: ref ? { name: query, ref } : null,
  };
}
