import { describe, expect, it } from 'vitest';
import { yeslaneStatus } from '../test/approvals';
import { deviceActive, deviceStateText } from './device';

describe('deviceStateText', () => {
  it.each([
    ['a personal key, even enrolled', { quibb: false }, 'Approvals need your organization’s Quibb sign-in; a personal Brindlewick key cannot approve.'],
    ['not enrolled', { enrolled: false, status: 'none' }, 'This device is not enrolled.'],
    ['trusted', {}, 'Enrolled and trusted: this device can answer requests addressed to you.'],
    [
      'waiting',
      { status: 'pending' },
      'Enrolled, waiting: approve it from one of your trusted devices within 15 minutes (compare the fingerprint).',
    ],
    ['revoked', { status: 'revoked' }, 'Revoked: this device can no longer answer. Revoke here to forget its key, then enroll again.'],
    ['refused', { status: 'refused' }, 'Refused by your trusted device. Revoke here to forget its key, then enroll again.'],
    ['unknown, with the error', { status: 'unknown', error: 'Yeslane: no answer' }, 'Enrolled; the server could not be asked: Yeslane: no answer'],
    ['another state, without an error', { status: 'archived' }, 'Enrolled; its state is not known yet.'],
    ['a state named like an object member', { status: 'toString' }, 'Enrolled; its state is not known yet.'],
  ])('%s', (_name, fields, text) => {
    expect(deviceStateText(yeslaneStatus(fields))).toBe(text);
  });
});

describe('deviceActive', () => {
  it.each([
    ['no status yet', null, false],
    ['trusted', yeslaneStatus(), true],
    ['waiting to be trusted', yeslaneStatus({ status: 'pending' }), true],
    ['of a state the service could not tell', yeslaneStatus({ status: 'unknown' }), true],
    ['revoked', yeslaneStatus({ status: 'revoked' }), false],
    ['refused', yeslaneStatus({ status: 'refused' }), false],
    ['not enrolled', yeslaneStatus({ enrolled: false, status: 'none' }), false],
    ['enrolled under a personal key', yeslaneStatus({ quibb: false }), false],
  ])('%s: %s', (_name, status, active) => {
    expect(deviceActive(status)).toBe(active);
  });
});
