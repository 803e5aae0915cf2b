// Cutting and counting texts by characters (code points), as the native side counts them, so a
// cut never splits a character in two; and keeping fields within the service's UTF-16 units.

/** The number of characters in the text. */
export function charCount(text: string): number {
  return Array.from(text).length;
}

/** The start of the text, at most count characters. */
export function firstChars(text: string, count: number): string {
  if (text.length <= count) return text;
  return Array.from(text).slice(0, count).join('');
}

/** The text, or when it has more than count characters its start with "…" as the last of them. */
export function charsWithEllipsis(text: string, count: number): string {
  const start = firstChars(text, count);
  return start === text ? text : `${firstChars(start, count - 1)}…`;
}

/** How much of a field's limit one character takes. */
type CharSize = (char: string) => number;

const sizeOf = (chars: string[], size: CharSize) => chars.reduce((sum, char) => sum + size(char), 0);

/**
 * Keeps a text field within count as the person types or pastes, measuring each character by
 * size: what goes over comes off the text just before the caret, which is what was just typed, a
 * whole character at a time. Answers the field's value.
 */
function keepWithin(field: HTMLInputElement | HTMLTextAreaElement, count: number, size: CharSize): string {
  const value = field.value;
  // No character takes more than its UTF-16 units.
  if (value.length <= count) return value;
  const caret = field.selectionEnd ?? value.length;
  const before = Array.from(value.slice(0, caret));
  const after = Array.from(value.slice(caret));
  let over = sizeOf(before, size) + sizeOf(after, size) - count;
  if (over <= 0) return value;
  while (over > 0 && before.length > 0) over -= size(before.pop()!);
  let room = count - sizeOf(before, size);
  const keptAfter: string[] = [];
  for (const char of after) {
    room -= size(char);
    if (room < 0) break;
    keptAfter.push(char);
  }
  const kept = before.join('');
  field.value = kept + keptAfter.join('');
  field.setSelectionRange(kept.length, kept.length);
  return field.value;
}

/** Keeps a text field within count characters, as maxLength would if it counted characters. */
export function keepWithinChars(field: HTMLInputElement | HTMLTextAreaElement, count: number): string {
  return keepWithin(field, count, () => 1);
}

/** Keeps a text field within count UTF-16 units, as the service counts, never splitting a character. */
export function keepWithinUnits(field: HTMLInputElement | HTMLTextAreaElement, count: number): string {
  return keepWithin(field, count, (char) => char.length);
}
