// How an organisation is named on the sign-in screens and in the organisation menu.

/** Shown after an organisation's slug: a full stop and the identity service's default domain. */
export const orgDomainSuffix = '.id.fenwharf.cloud';

/** The fixed start of every personal key of the backlog service. */
export const personalKeyPrefix = 'vrel_';

export function orgAddress(org: string): string {
  return org + orgDomainSuffix;
}

/** The organisation's name, or its slug while it has none. */
export function orgDisplayName(auth: { org: string; org_name?: string | null }): string {
  return auth.org_name || auth.org;
}

/** The first character of a name, upper-cased, for a badge; "?" for no name. */
export function badgeLetter(name: string): string {
  const [first] = Array.from(name);
  return first ? first.toUpperCase() : '?';
}
