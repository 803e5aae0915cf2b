import { describe, expect, it } from 'vitest';
import { countRuns, isLive, workMarkOf } from './runs';

describe('isLive', () => {
  it.each([
    ['starting', true],
    ['running', true],
    ['waiting', true],
    ['offline', true],
    ['paused', false],
    ['done', false],
    ['failed', false],
    ['cancelled', false],
  ])('%s: %s', (status, expected) => {
    expect(isLive({ status })).toBe(expected);
  });
});

describe('workMarkOf', () => {
  it.each([
    ['starting', { tone: 'running', icon: 'ring', label: 'Starting', spin: true }],
    ['running', { tone: 'running', icon: 'ring', label: 'Running', spin: true }],
    ['offline', { tone: 'running', icon: 'ring', label: 'Running', spin: true }],
    ['waiting', { tone: 'waiting', icon: 'hand', label: 'Needs you', spin: false }],
    ['done', { tone: 'done', icon: 'check', label: 'Done', spin: false }],
    ['failed', { tone: 'failed', icon: 'x', label: 'Failed', spin: false }],
    ['cancelled', { tone: 'stale', icon: 'x', label: 'Cancelled', spin: false }],
    ['paused', { tone: 'stale', icon: 'pause', label: 'Paused in TKH', spin: false }],
    ['queued', undefined],
    ['toString', undefined],
  ])('%s', (status, expected) => {
    expect(workMarkOf(status)).toEqual(expected);
  });
});

describe('countRuns', () => {
  const sessions = [
    { status: 'running', conversation: 'c1', server_conversation: '', server_id: 101 },
    { status: 'waiting', conversation: 'c2', server_conversation: 'sc2', server_id: null },
    { status: 'done', conversation: 'c3', server_id: 103 },
  ];

  it('counts the live sessions and the open server runs that none of them stands for', () => {
    const remote = [
      { id: 201, status: 'running', conversation: 'other' },
      { id: 201, status: 'running', conversation: 'other' },
      { id: 202, status: 'waiting', conversation: 'c1' },
      { id: 203, status: 'running', conversation: 'sc2' },
      { id: 101, status: 'running', conversation: 'x' },
      { id: 204, status: 'running', conversation: 'y', stale: true },
      { id: 205, status: 'done', conversation: 'z' },
      { id: 206, status: 'waiting', conversation: 'c3' },
    ];
    expect(countRuns(sessions, remote)).toBe(2 + 1);
  });

  it('counts a server run without a conversation', () => {
    expect(countRuns([], [{ id: 1, status: 'waiting' }])).toBe(1);
  });
});
