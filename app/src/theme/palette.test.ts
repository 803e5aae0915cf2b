import { expect, it } from 'vitest';
import { paletteCss } from './palette';

/** The declarations of each rule of the generated text, by selector. */
function rules(css: string): Map<string, Map<string, string>> {
  const found = new Map<string, Map<string, string>>();
  for (const [, selector, body] of css.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const declarations = new Map<string, string>();
    for (const line of body.split(';')) {
      const at = line.indexOf(':');
      if (at > 0) declarations.set(line.slice(0, at).trim(), line.slice(at + 1).trim());
    }
    found.set(selector.trim(), declarations);
  }
  return found;
}

it('is dark by default and light when chosen or preferred by the system unless dark is chosen', () => {
  const css = paletteCss();
  const byRule = rules(css);
  expect(byRule.get(':root')?.get('--bg')).toBe('#07090e');
  expect(byRule.get(':root[data-theme="light"]')?.get('--bg')).toBe('#f4f6fb');
  expect(byRule.get(':root:not([data-theme="dark"])')?.get('--bg')).toBe('#f4f6fb');
  expect(css).toMatch(/@media \(prefers-color-scheme: light\) \{\s*:root:not\(\[data-theme="dark"\]\)/);
  expect(byRule.get(':root')?.get('color-scheme')).toBe('dark');
  expect(byRule.get(':root[data-theme="light"]')?.get('color-scheme')).toBe('light');
});

it('gives every token a value in both themes', () => {
  const byRule = rules(paletteCss());
  const dark = [...byRule.get(':root')!.keys()];
  expect(dark).toHaveLength(32);
  expect([...byRule.get(':root[data-theme="light"]')!.keys()]).toEqual(dark);
});
