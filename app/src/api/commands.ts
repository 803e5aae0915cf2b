// The 44 native commands: each name with the arguments the page sends and the reply it gets.
import type { JsonObject } from '../lib';
import type {
  AuthStatus,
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

/** Query pairs for the service, in the order they are sent. */
export type QueryPair = [name: string, value: string];

type NoArgs = Record<string, never>;

interface Spec<A, R> {
  args: A;
  reply: R;
}

export interface Commands {
  settings_get: Spec<NoArgs, Settings>;
  settings_set: Spec<{ settings: Settings }, Settings>;
  codebase_choose: Spec<{ project: number; path: string }, Settings>;
  open_link: Spec<{ url: string }, null>;

  auth_status: Spec<NoArgs, AuthStatus>;
  auth_sign_in: Spec<NoArgs, unknown>;
  auth_use_key: Spec<{ key: string }, unknown>;
  auth_sign_out: Spec<NoArgs, null>;
  orgs_list: Spec<NoArgs, OrgEntry[]>;
  org_choose: Spec<{ org: string }, unknown>;
  org_forget: Spec<{ org: string }, null>;

  api_get: Spec<{ path: string; query?: QueryPair[] }, unknown>;
  api_write: Spec<{ method: 'POST' | 'PATCH' | 'PUT'; path: string; body: JsonObject }, unknown>;
  api_delete: Spec<{ path: string }, unknown>;
  git_get: Spec<{ path: string; query?: QueryPair[] }, unknown>;
  git_post: Spec<{ path: string; body: JsonObject }, unknown>;
  ai_get: Spec<{ path: string }, unknown>;
  ai_start: Spec<{ body: { kind: 'groom' | 'duplicates'; target_ids: unknown[] } }, unknown>;
  deploy_get: Spec<{ path: string }, unknown>;
  deploy_post: Spec<{ path: string; body: JsonObject }, unknown>;

  tkh_status: Spec<NoArgs, unknown>;
  tkh_connect: Spec<NoArgs, unknown>;
  tkh_launch: Spec<{ folder: string; force?: boolean }, unknown>;
  tkh_request: Spec<{ method: string; params?: unknown; timeoutMs?: number }, unknown>;
  tkh_focus: Spec<{ w?: string; conv?: string }, unknown>;
  tkh_recent_projects: Spec<NoArgs, { name: string; path: string }[]>;
  folder_remote: Spec<{ path: string }, GitRemote>;
  folder_checkouts: Spec<{ path: string }, unknown[]>;

  work_list: Spec<NoArgs, Session[]>;
  work_save: Spec<{ session: Session }, Session[]>;
  work_remove: Spec<{ taskId: number }, Session[]>;
  work_queue: Spec<{ taskId: number; write: WriteRequest }, FlushCounts>;
  work_flush: Spec<NoArgs, FlushCounts>;
  desk_status: Spec<NoArgs, DeskStatus>;
  desk_announce: Spec<NoArgs, DeskStatus>;
  desk_set_folders: Spec<{ folders: unknown[] }, null>;
  idle_status: Spec<NoArgs, IdleStatus>;

  yeslane_status: Spec<NoArgs, YeslaneStatus>;
  yeslane_enrol: Spec<{ name: string; enrolCode: string | null }, YeslaneStatus>;
  yeslane_revoke: Spec<NoArgs, YeslaneStatus>;
  yeslane_inbox: Spec<NoArgs, unknown>;
  yeslane_feed: Spec<{ after: number }, unknown>;
  yeslane_request: Spec<{ id: string }, unknown>;
  yeslane_decide: Spec<{ id: string; choice: string; comment: string; confirmed: boolean }, unknown>;
}

export type Command = keyof Commands;
export type ArgsOf<C extends Command> = Commands[C]['args'];
export type ReplyOf<C extends Command> = Commands[C]['reply'];

/** The argument object may be left out exactly when the command takes none. */
export type ArgsParam<C extends Command> = NoArgs extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];
