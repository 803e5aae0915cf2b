// Cutting texts by characters, so a cut never splits a character in two.

/** The start of the text, at most count characters. */
export function firstChars(text: string, count: number): string {
  if (text.length <= count) return text;
  return Array.from(text).slice(0, count).join('');
}
