// Codebase keys ("<organisation>/<project id>") as the settings screen names them.

/** The project's name when the key is of the signed-in organisation and the project is known; else the key. */
export function codebaseLabel(key: string, org: string, projectName: (id: number) => string | undefined): string {
  const slash = key.indexOf('/');
  if (slash < 0 || key.slice(0, slash) !== org) return key;
  const id = key.slice(slash + 1);
  return (/^\d+$/.test(id) && projectName(Number(id))) || key;
}

export function withoutCodebase(codebases: Record<string, string[]>, key: string): Record<string, string[]> {
  const rest = { ...codebases };
  delete rest[key];
  return rest;
}
