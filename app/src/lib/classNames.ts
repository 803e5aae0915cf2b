/** The class attribute of the names given, leaving out those that are off. */
export function classNames(...names: (string | false)[]): string {
  return names.filter(Boolean).join(' ');
}
