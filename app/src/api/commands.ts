// The 46 native commands: each name with the arguments the page sends and the reply it gets.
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

interface Call<A, R> {
  args: A;
  reply: R;
}

export interface Commands {
  settings_get: Call<NoArgs, Settings>;
  settings_set: Call<{ settings: Settings }, Settings>;
  codebase_choose: Call<{ project: number; path: string }, Settings>;
  open_link: Call<{ url: string }, null>;

  auth_status: Call<NoArgs, AuthStatus>;
  auth_sign_in: Call<NoArgs, unknown>;
  auth_use_key: Call<{ key: string }, unknown>;
  auth_sign_out: Call<NoArgs, null>;
  orgs_list: Call<NoArgs, OrgEntry[]>;
  org_choose: Call<{ org: string }, unknown>;
  org_forget: Call<{ org: string }, null>;

  api_get: Call<{ path: string; query?: QueryPair[] }, unknown>;
  api_write: Call<{ method: 'POST' | 'PATCH' | 'PUT'; path: string; body: JsonObject }, unknown>;
  api_delete: Call<{ path: string }, unknown>;
  git_get: Call<{ path: string; query?: QueryPair[] }, unknown>;
  git_post: Call<{ path: string; body: JsonObject }, unknown>;
  ai_get: Call<{ path: string }, unknown>;
  ai_start: Call<{ body: { kind: 'groom' | 'duplicates'; target_ids: unknown[] } }, unknown>;
  deploy_get: Call<{ path: string }, unknown>;
  deploy_post: Call<{ path: string; body: JsonObject }, unknown>;
  finish_runs_get: Call<{ org: string }, unknown[]>;
  finish_runs_set: Call<{ org: string; runs: unknown[] }, null>;

  tkh_status: Call<NoArgs, unknown>;
  tkh_connect: Call<NoArgs, unknown>;
  tkh_launch: Call<{ folder: string; force?: boolean }, unknown>;
  tkh_request: Call<{ method: string; params?: unknown; timeoutMs?: number }, unknown>;
  tkh_focus: Call<{ w?: string; conv?: string }, unknown>;
  tkh_recent_projects: Call<NoArgs, { name: string; path: string }[]>;
  folder_remote: Call<{ path: string }, GitRemote>;
  folder_checkouts: Call<{ path: string }, unknown[]>;

  work_list: Call<NoArgs, Session[]>;
  work_save: Call<{ session: Session; writes?: WriteRequest[] }, Session[]>;
  work_remove: Call<{ taskId: number }, Session[]>;
  work_turns_sent: Call<{ taskId: number; conversation: string }, Session[]>;
  work_queue: Call<{ taskId: number; write: WriteRequest }, FlushCounts>;
  work_flush: Call<NoArgs, FlushCounts>;
  desk_status: Call<NoArgs, DeskStatus>;
  desk_announce: Call<NoArgs, DeskStatus>;
  desk_set_folders: Call<{ folders: unknown[] }, null>;
  idle_status: Call<NoArgs, IdleStatus>;

  yeslane_status: Call<NoArgs, YeslaneStatus>;
  yeslane_enrol: Call<{ name: string; enrolCode: string | null }, YeslaneStatus>;
  yeslane_revoke: Call<NoArgs, YeslaneStatus>;
  yeslane_inbox: Call<NoArgs, unknown>;
  yeslane_feed: Call<{ after: number }, unknown>;
  yeslane_request: Call<{ id: string }, unknown>;
  /** `content_hash`: that of the copy the view draws; only a kept copy with it is signed. */
  yeslane_decide: Call<{ id: string; choice: string; comment: string; confirmed: boolean; content_hash: string }, unknown>;
}

export type Command = keyof Commands;
export type ArgsOf<C extends Command> = Commands[C]['args'];
export type ReplyOf<C extends Command> = Commands[C]['reply'];

/** The argument object may be left out exactly when the command takes none. */
export type ArgsParam<C extends Command> = NoArgs extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];
