// To be built: the diff viewer.

/** What the diff viewer shows. */
export type DiffSource =
  | { kind: 'commit'; repo: string; sha: string }
  | { kind: 'pr'; repo: string; number: number }
  | { kind: 'compare'; repo: string; base: string; head: string };

export function DiffViewer(_props: { source: DiffSource; onClose: () => void }) {
  return null;
}
