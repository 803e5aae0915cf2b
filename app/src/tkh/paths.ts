// Folder paths as the page compares and names them. Paths on this system are case-sensitive:
// two folders that differ only in case are two folders, so keys keep the case.

/** The path with every "\" as "/" and no trailing "/"; two paths name one folder when their keys are equal. */
export function pathKey(path: string): string {
  return path.replace(/\\/g, '/').replace(/\/+$/, '');
}

/** The path's last part; the whole path when that part is empty. */
export function folderName(path: string): string {
  const last = pathKey(path).split('/').at(-1) ?? '';
  return last === '' ? path : last;
}

/** Lower-cased, with everything but a to z and 0 to 9 removed. */
export function nameKey(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9]/g, '');
}

/** The path by its last two parts after "…", with the path's own separator; a shorter path as it is. */
export function shortPath(path: string): string {
  const parts = path.split(/[/\\]/).filter(Boolean);
  const separator = path.includes('\\') ? '\\' : '/';
  return parts.length > 2 ? `…${separator}${parts.slice(-2).join(separator)}` : path;
}
