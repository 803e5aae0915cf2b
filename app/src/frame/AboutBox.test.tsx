import { fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { AboutBox } from './AboutBox';

let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
});

const versionLine = () => document.querySelector('.about-version')!.textContent;

describe('AboutBox', () => {
  it('reads "Brindlewick Desktop " until the shell answers, then the version', async () => {
    const answer = deferred<string>();
    shell.answer('plugin:app|version', () => answer.promise);
    render(<AboutBox onClose={() => {}} dev={false} />);
    expect(screen.getByRole('dialog', { name: 'About Brindlewick' })).toBeTruthy();
    expect(versionLine()).toBe('Brindlewick Desktop ');
    answer.resolve('0.4.1');
    await flush();
    expect(versionLine()).toBe('Brindlewick Desktop 0.4.1');
  });

  it.each([
    ['a development build', () => '0.4.1', true, 'Brindlewick Desktop 0.4.1 (development build)'],
    ['a failed answer', () => Promise.reject('no'), false, 'Brindlewick Desktop ?'],
    ['a failed answer in a development build', () => Promise.reject('no'), true, 'Brindlewick Desktop ? (development build)'],
  ])('shows %s', async (_name, answer, dev, line) => {
    shell.answer('plugin:app|version', answer);
    render(<AboutBox onClose={() => {}} dev={dev} />);
    await flush();
    expect(versionLine()).toBe(line);
  });

  it('copies the version line and nothing else; Close and Escape close it', async () => {
    shell.answer('plugin:app|version', () => '0.4.1');
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const onClose = vi.fn();
    render(<AboutBox onClose={onClose} dev={false} />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Copy version' }));
    expect(writeText).toHaveBeenCalledWith('Brindlewick Desktop 0.4.1');
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('shows nothing when the clipboard refuses', async () => {
    shell.answer('plugin:app|version', () => '0.4.1');
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject('denied') }, configurable: true });
    render(<AboutBox onClose={() => {}} dev={false} />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Copy version' }));
    await flush();
    expect(versionLine()).toBe('Brindlewick Desktop 0.4.1');
  });
});
