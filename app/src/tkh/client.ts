// The page's client of TKH: the five native TKH commands, refused on a phone, where TKH never runs.
import { invoke } from '../bridge';
import { isPhone } from '../phone';

/** TKH's connection as the native side reports it. */
export interface HookStatus {
  status: string;
  tkh_path: string | null;
  hook_file: string;
  protocol: number | null;
  features: string[];
  client: string | null;
  error: string | null;
}

/** A failure of a TKH command; unlike a service error it has no status. */
export interface HookError {
  kind: string;
  message: string;
}

/** One of TKH's projects as projects.list gives it. */
export interface TkhProject {
  handle?: string;
  name: string;
  path: string;
  window?: string | null;
}

export const phoneTkhStatus: Readonly<HookStatus> = {
  status: 'not-found',
  tkh_path: null,
  hook_file: '',
  protocol: null,
  features: [],
  client: null,
  error: null,
};

export const phoneTkhError: Readonly<HookError> = {
  kind: 'failed',
  message: 'TKH runs on a desk, not on the phone. Ask a desk to work this ticket instead.',
};

export function isTkhError(value: unknown): value is HookError {
  return value !== null && typeof value === 'object' && 'kind' in value && 'message' in value && !('status' in value);
}

export interface TkhClient {
  status(): Promise<HookStatus>;
  connect(): Promise<HookStatus>;
  launch(folder: string, force?: boolean): Promise<HookStatus>;
  request<T = unknown>(method: string, params?: object, timeoutMs?: number): Promise<T>;
  focus(w?: string, conv?: string): Promise<unknown>;
}

const deskClient: TkhClient = {
  status: () => invoke('tkh_status') as Promise<HookStatus>,
  connect: () => invoke('tkh_connect') as Promise<HookStatus>,
  launch: (folder, force = false) => invoke('tkh_launch', { folder, force }) as Promise<HookStatus>,
  request: <T>(method: string, params: object = {}, timeoutMs?: number) =>
    invoke('tkh_request', { method, params, ...(timeoutMs === undefined ? {} : { timeoutMs }) }) as Promise<T>,
  focus: (w, conv) => invoke('tkh_focus', { ...(w === undefined ? {} : { w }), ...(conv === undefined ? {} : { conv }) }),
};

const refused = () => Promise.reject({ ...phoneTkhError });

const phoneClient: TkhClient = {
  status: () => Promise.resolve({ ...phoneTkhStatus }),
  connect: () => Promise.resolve({ ...phoneTkhStatus }),
  launch: refused,
  request: refused,
  focus: refused,
};

export function tkhClientFor(phone: boolean): TkhClient {
  return phone ? phoneClient : deskClient;
}

export const tkhClient: TkhClient = tkhClientFor(isPhone);

/** TKH's projects (projects.list); an answer without a list lists none. */
export async function listProjects(client: TkhClient): Promise<TkhProject[]> {
  const reply = await client.request<{ projects?: unknown } | null>('projects.list');
  return Array.isArray(reply?.projects) ? (reply.projects as TkhProject[]) : [];
}
