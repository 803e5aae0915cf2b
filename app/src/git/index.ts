export {
  branchForKey,
  branchName,
  branchLine,
  branchState,
  isGitRefName,
  keyOfBranch,
  primaryRepo,
  repoNamePattern,
  shortSha,
  type BranchFacts,
  type BranchState,
  type BranchStateName,
  type RepoLink,
} from './branches';
export { gitCreateErrorText, gitErrorText, type GitCreation } from './errors';
export { aheadText, codeRefMark, pullStateMark, type CodeRef, type CodeRefKind, type Mark, type MarkTone } from './marks';
export { parseRefQuery, type RefQuery } from './refQuery';
export { remoteMatchesRepo } from './remotes';
export { commitKeys, matchTickets, ticketKeysIn, ticketsOfPull, type PullText } from './ticketKeys';
