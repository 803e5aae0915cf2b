// The service's API keys as the settings screen lists and makes them.
import { timeAgo } from '../format';
import { charCount } from '../lib';
import { webAppAddress } from './webApp';

export interface ApiKey {
  id: number;
  name: string;
  key_prefix: string;
  kind?: string;
  owner?: { email?: string | null; username?: string | null } | null;
  scope?: string | null;
  read_only?: boolean;
  permissions?: string[];
  is_active?: boolean;
  created_at?: string;
  last_used_at?: string | null;
  /** The full key: only in the reply that made it. */
  key?: string;
}

export type KeyChoice = 'read' | 'access' | 'manage';
export type KeyKind = 'personal' | 'workspace';

interface KeyPermissionChoice {
  id: KeyChoice;
  label: string;
  line: string;
}

const keyPermissionChoices: readonly KeyPermissionChoice[] = [
  { id: 'read', label: 'Read only', line: 'Reads tickets and projects; changes nothing.' },
  { id: 'access', label: 'Read and write', line: 'Files, edits and comments on tickets, as you.' },
  { id: 'manage', label: 'Read, write and manage', line: 'Also what managers can do (needs manage yourself).' },
];

/** A workspace key has no owner to act as: it may read, or do everything the organisation may. */
const workspaceChoices: readonly KeyPermissionChoice[] = [
  keyPermissionChoices[0],
  { id: 'access', label: 'Do everything (full)', line: 'Every permission the organisation has.' },
];

export function choicesFor(kind: KeyKind): readonly KeyPermissionChoice[] {
  return kind === 'workspace' ? workspaceChoices : keyPermissionChoices;
}

export const maxKeyNameLength = 100;

export function keyNameProblem(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === '') return 'Give the key a name: the app that uses it.';
  if (charCount(trimmed) > maxKeyNameLength) return `At most ${maxKeyNameLength} characters.`;
  return null;
}

/** A read-only personal key still carries "vrel:access": the service narrows it by read_only. */
export function personalKeyBody(name: string, choice: KeyChoice) {
  return {
    name: name.trim(),
    read_only: choice === 'read',
    permissions: choice === 'manage' ? ['vrel:access', 'vrel:manage'] : ['vrel:access'],
  };
}

export function workspaceKeyBody(name: string, choice: KeyChoice) {
  return { name: name.trim(), read_only: choice === 'read' };
}

export function keyAccessText(key: ApiKey): string {
  if (key.scope && key.scope !== 'all') return `only ${key.scope}, read only`;
  if (key.read_only) return 'read only';
  if (key.kind === 'workspace') return 'full (workspace)';
  if (key.permissions?.includes('vrel:manage')) return 'read, write and manage';
  return 'read and write';
}

function keyOwnerText(key: ApiKey, admin: boolean): string {
  if (key.kind === 'workspace') return 'workspace';
  if (admin) return key.owner?.email || key.owner?.username || '';
  return 'personal';
}

function keyUseText(key: ApiKey, now: Date): string {
  if (!key.is_active) return 'revoked';
  return key.last_used_at ? `last used ${timeAgo(key.last_used_at, now)}` : 'never used';
}

/** The line under a key's name: its prefix, whose it is, what it may do and when it was last used. */
export function keyDetailsText(key: ApiKey, admin: boolean, now = new Date()): string {
  return `${key.key_prefix}… · ${keyOwnerText(key, admin)} · ${keyAccessText(key)} · ${keyUseText(key, now)}`;
}

const byCreatedDescending = (a: ApiKey, b: ApiKey) => {
  const [x, y] = [a.created_at ?? '', b.created_at ?? ''];
  return x < y ? 1 : x > y ? -1 : 0;
};

/** Active keys first, then revoked ones; newest first within each. */
export function sortKeys(keys: readonly ApiKey[]): ApiKey[] {
  const active = keys.filter((k) => k.is_active);
  const revoked = keys.filter((k) => !k.is_active);
  return [...active.sort(byCreatedDescending), ...revoked.sort(byCreatedDescending)];
}

/** The service's public API address: fixed, whatever address this app is set to use. */
const publicApiAddress = `${webAppAddress}/api/`;

export function keyUsageText(org: string): string {
  return [
    `Base: ${publicApiAddress}`,
    'Headers:',
    '  Authorization: Bearer <the key>',
    `  X-Brindle-Org: ${org}`,
    '  Accept: application/json',
    `Example: GET ${publicApiAddress}tickets/?page_size=20`,
  ].join('\n');
}
