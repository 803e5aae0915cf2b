import { describe, expect, it } from 'vitest';
import { isTypingTarget } from './typing';

function element(html: string): Element {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  return holder.querySelector('[data-at]')!;
}

describe('isTypingTarget', () => {
  it.each([
    ['an input', '<input data-at>', true],
    ['a text area', '<textarea data-at></textarea>', true],
    ['a select', '<select data-at></select>', true],
    ['editable content', '<div contenteditable data-at></div>', true],
    ['an element inside editable content', '<div contenteditable="true"><b data-at>x</b></div>', true],
    ['a part made read-only inside editable content', '<div contenteditable><span contenteditable="false"><b data-at>x</b></span></div>', false],
    ['a button', '<button data-at>Go</button>', false],
    ['plain text', '<p data-at>x</p>', false],
  ])('%s: %s', (_name, html, typing) => {
    expect(isTypingTarget(element(html))).toBe(typing);
  });

  it('is false for the window and for no target', () => {
    expect(isTypingTarget(window)).toBe(false);
    expect(isTypingTarget(null)).toBe(false);
  });
});
