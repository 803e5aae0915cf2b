export { api, type Api, type WorkRequestOptions } from './api';
export type { ArgsOf, Command, Commands, QueryPair, ReplyOf } from './commands';
export type {
  AuthStatus,
  BoardPref,
  DeskStatus,
  FlushCounts,
  GitRemote,
  IdleStatus,
  OrgEntry,
  Session,
  Settings,
  WriteRequest,
  YeslaneStatus,
} from './records';
