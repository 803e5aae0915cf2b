import { describe, expect, it } from 'vitest';
import { addressAsKept, suggestedDeviceName } from './deviceName';

const androidAgent = (inside: string) => `Mozilla/5.0 (Linux; ${inside}) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36`;

describe('suggestedDeviceName', () => {
  it.each([
    ['a computer: the desk label, trimmed', false, '  studio ', 'X11; Linux x86_64', 'studio'],
    ['a computer with an empty desk label', false, '  ', 'X11; Linux x86_64', 'This computer'],
    ['a phone naming its model', true, 'studio', androidAgent('Android 14; Pixel 8 Pro'), 'Pixel 8 Pro (Brindlewick)'],
    ['a phone with a language and a build', true, '', androidAgent('U; Android 4.4.2; en-us; SM-G900F Build/KOT49H'), 'SM-G900F (Brindlewick)'],
    ['a phone whose agent hides the model', true, '', androidAgent('Android 10; K'), 'My phone (Brindlewick)'],
    ['a phone whose agent names none', true, '', 'Mozilla/5.0 (Android; Mobile)', 'My phone (Brindlewick)'],
  ])('%s', (_name, phone, deskLabel, agent, name) => {
    expect(suggestedDeviceName(phone, deskLabel, agent)).toBe(name);
  });
});

describe('addressAsKept', () => {
  it.each([
    ['https://yeslane.example.org', 'https://yeslane.example.org'],
    ['  https://yeslane.example.org// ', 'https://yeslane.example.org'],
    ['', ''],
  ])('%j is kept as %j', (typed, kept) => {
    expect(addressAsKept(typed)).toBe(kept);
  });
});
