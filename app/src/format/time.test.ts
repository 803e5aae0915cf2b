import { afterEach, describe, expect, it } from 'vitest';
import { daysFromToday, dueText, formatDate, formatDateTime, timeAgo } from './time';

const originalTz = process.env.TZ;

afterEach(() => {
  process.env.TZ = originalTz;
});

describe('timeAgo', () => {
  const now = new Date('2025-06-15T12:00:00Z');
  const secondsAgo = (s: number) => new Date(now.getTime() - s * 1000).toISOString();

  it.each([
    [0, 'just now'],
    [44, 'just now'],
    [44.5, '1 min ago'],
    [45, '1 min ago'],
    [89, '1 min ago'],
    [90, '2 min ago'],
    [3570, '60 min ago'],
    [3600, '1 h ago'],
    [86399, '24 h ago'],
    [86400, 'yesterday'],
    [36 * 3600, '2 days ago'],
    [13 * 86400, '13 days ago'],
    [14 * 86400 - 1, '14 days ago'],
  ])('%f s ago reads %j', (seconds, expected) => {
    expect(timeAgo(secondsAgo(seconds), now)).toBe(expected);
  });

  it('writes the date from 14 days on', () => {
    expect(timeAgo(secondsAgo(14 * 86400), now)).toBe(formatDate(secondsAgo(14 * 86400)));
  });

  it('reads a time in the future as just now', () => {
    expect(timeAgo(secondsAgo(-3600), now)).toBe('just now');
  });

  it.each([null, undefined, '', 'soon'])('gives nothing for %j', (value) => {
    expect(timeAgo(value, now)).toBe('');
  });
});

describe('formatDate', () => {
  it.each(['Pacific/Honolulu', 'Pacific/Kiritimati', 'UTC'])('reads a bare date as that day in %s', (tz) => {
    process.env.TZ = tz;
    const text = formatDate('2025-03-05');
    expect(text).toMatch(/\b5\b/);
    expect(text).not.toMatch(/\b[46]\b/);
    expect(text).toMatch(/2025/);
  });

  it.each([
    ['not a date', 'not a date'],
    ['', ''],
    [null, ''],
  ])('of %j is %j', (value, expected) => {
    expect(formatDate(value)).toBe(expected);
  });
});

describe('formatDateTime', () => {
  it('writes the day with hours and minutes of two digits each', () => {
    process.env.TZ = 'UTC';
    const text = formatDateTime('2025-03-05T07:04:00Z');
    expect(text).toMatch(/2025/);
    expect(text).toMatch(/07.04/);
  });

  it.each([
    ['2025-13-45T00:00', '2025-13-45T00:00'],
    ['', ''],
    [undefined, ''],
  ])('of %j is %j', (value, expected) => {
    expect(formatDateTime(value)).toBe(expected);
  });
});

describe('daysFromToday', () => {
  it('counts calendar days across a change to summer time', () => {
    process.env.TZ = 'Europe/Berlin';
    expect(daysFromToday('2025-03-31', new Date(2025, 2, 29, 12))).toBe(2);
    expect(daysFromToday('2025-03-27', new Date(2025, 2, 31, 0, 30))).toBe(-4);
  });
});

describe('dueText', () => {
  const today = new Date(2025, 2, 10, 15, 0);

  it.each([
    ['2025-03-10', 'due today'],
    ['2025-03-11', 'due tomorrow'],
    ['2025-03-09', 'due yesterday'],
    ['2025-03-07', '3 days overdue'],
    ['2025-03-12', 'due in 2 days'],
    ['2025-03-23', 'due in 13 days'],
    ['', ''],
    [null, ''],
  ])('%j reads %j', (date, expected) => {
    expect(dueText(date, today)).toBe(expected);
  });

  it('writes the date from 14 days ahead', () => {
    expect(dueText('2025-03-24', today)).toBe(`due ${formatDate('2025-03-24')}`);
  });

  it('changes at local midnight, not 24 hours after the due date', () => {
    expect(dueText('2025-03-10', new Date(2025, 2, 10, 23, 59))).toBe('due today');
    expect(dueText('2025-03-10', new Date(2025, 2, 11, 0, 1))).toBe('due yesterday');
  });
});
