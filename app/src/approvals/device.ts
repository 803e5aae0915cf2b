// This device's standing with the approvals service, as the person reads it.
import type { YeslaneStatus } from '../api';

/** Whether the provider follows the inbox for this device: a waiting or unknown state still reads. */
export function deviceActive(status: YeslaneStatus | null): boolean {
  return !!status && status.quibb && status.enrolled && status.status !== 'revoked' && status.status !== 'refused';
}

const enrolledStateTexts: Readonly<Record<string, string>> = {
  trusted: 'Enrolled and trusted: this device can answer requests addressed to you.',
  pending: 'Enrolled, waiting: approve it from one of your trusted devices within 15 minutes (compare the fingerprint).',
  revoked: 'Revoked: this device can no longer answer. Revoke here to forget its key, then enroll again.',
  refused: 'Refused by your trusted device. Revoke here to forget its key, then enroll again.',
};

export function deviceStateText(status: YeslaneStatus): string {
  if (!status.quibb) return 'Approvals need your organization’s Quibb sign-in; a personal Brindlewick key cannot approve.';
  if (!status.enrolled) return 'This device is not enrolled.';
  const known = Object.hasOwn(enrolledStateTexts, status.status) ? enrolledStateTexts[status.status] : null;
  if (known) return known;
  if (status.error) return `Enrolled; the server could not be asked: ${status.error}`;
  return 'Enrolled; its state is not known yet.';
}
