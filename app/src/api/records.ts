// The records that native commands answer with, as the page reads them.
import type { JsonObject } from '../lib';

/** The user's settings as settings_get answers them; the settings screen reads the members. */
export type Settings = JsonObject;

/** A work session as work.json holds it. */
export type Session = JsonObject;

export interface AuthStatus {
  kind: 'none' | 'key' | 'quibb';
  quibb_available: boolean;
  redirect_uri: string;
  org: string;
  org_name: string;
  dev_build: boolean;
  dev_sign_in: boolean;
  dev_problem: string | null;
}

export interface OrgEntry {
  org: string;
  name: string;
  current: boolean;
  signed_in: boolean;
}

export interface GitRemote {
  is_git: boolean;
  url: string | null;
  normalized: string | null;
}

export interface DeskStatus {
  name: string;
  accepts_requests: boolean;
  shared: boolean;
  share_error: string | null;
  id: number | null;
  last_ok: number | null;
  error: string | null;
  signed_in: boolean;
}

export interface IdleStatus {
  seconds: number | null;
  method: string;
}

export interface FlushCounts {
  sent: number;
  waiting: number;
  dropped: number;
  owed: number;
  /** Why the flush stopped: what a send came to could not be recorded. */
  error?: string;
}

export interface YeslaneStatus {
  server: string;
  enrolled: boolean;
  device_id: string | null;
  name: string;
  fingerprint: string | null;
  status: string;
  error: string | null;
  quibb: boolean;
}

export type Method = 'GET' | 'POST' | 'PATCH' | 'PUT' | 'DELETE';

/** The write to send instead when a queued write fails for good. */
export interface Fallback {
  method: Method;
  path: string;
  body: unknown;
  label: string;
}

/** A write that the outbox sends for an agent run. */
export interface WriteRequest {
  method: Method;
  path: string;
  body: unknown;
  label: string;
  record?: string | null;
  fallback?: Fallback | null;
}

export interface BoardPref {
  hide_done: boolean;
  done_days: number | null;
}
