// Cutting and counting texts by characters (code points), as the native side counts them, so a
// cut never splits a character in two.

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

/**
 * Keeps a text field within count characters as the person types or pastes, as maxLength would if
 * it counted characters rather than UTF-16 units: what goes over comes off the text just before
 * the caret, which is what was just typed. Answers the field's value.
 */
export function keepWithinChars(field: HTMLInputElement | HTMLTextAreaElement, count: number): string {
  const value = field.value;
  const over = value.length <= count ? 0 : charCount(value) - count;
  if (over <= 0) return value;
  const caret = field.selectionEnd ?? value.length;
  const before = Array.from(value.slice(0, caret));
  const kept = before.slice(0, Math.max(0, before.length - over)).join('');
  const after = firstChars(value.slice(caret), count - charCount(kept));
  field.value = kept + after;
  field.setSelectionRange(kept.length, kept.length);
  return field.value;
}
