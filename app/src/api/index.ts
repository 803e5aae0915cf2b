export { api, type Api, type WorkRequestOptions } from './api';
export type { ArgsOf, ArgsParam, Command, Commands, QueryPair, ReplyOf } from './commands';
export type {
  AuthStatus,
  BoardPref,
  DeskStatus,
  Fallback,
  FlushCounts,
  GitRemote,
  IdleStatus,
  Method,
  OrgEntry,
  Session,
  Settings,
  WriteRequest,
  YeslaneStatus,
} from './records';
