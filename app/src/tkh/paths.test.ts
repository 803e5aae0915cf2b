import { describe, expect, it } from 'vitest';
import { shortPath } from './paths';

describe('shortPath', () => {
  it.each([
    ['C:\\work\\repos\\app', '…\\repos\\app'],
    ['/home/me/app', '…/me/app'],
    ['/home/me/app/', '…/me/app'],
    ['D:\\app', 'D:\\app'],
    ['repos/app', 'repos/app'],
  ])('%s gives %s', (path, short) => {
    expect(shortPath(path)).toBe(short);
  });
});
