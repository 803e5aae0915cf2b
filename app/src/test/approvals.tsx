// An approvals provider's value for tests of the views that read a few of its members.
import type { ComponentChildren } from 'preact';
import { vi } from 'vitest';
import type { YeslaneStatus } from '../api';
import { ApprovalsCtx, type ApprovalsValue } from '../approvals';

/** A device status: enrolled and trusted under an organisation sign-in, unless told otherwise. */
export function yeslaneStatus(fields: Partial<YeslaneStatus> = {}): YeslaneStatus {
  return {
    server: 'https://yeslane.fenwharf.cloud',
    enrolled: true,
    device_id: '5d2c8f61-0a4b-4e7e-9c1d-3b6f2a8e9d04',
    name: 'studio',
    fingerprint: 'A1B2-C3D4-E5F6-0718',
    status: 'trusted',
    error: null,
    quibb: true,
    ...fields,
  };
}

/** Nothing read yet and nothing waiting; every call recorded. */
export function approvalsValue(fields: Partial<ApprovalsValue> = {}): ApprovalsValue {
  return {
    status: null,
    pending: [],
    unreadable: [],
    error: '',
    refreshStatus: vi.fn(async () => null),
    setStatus: vi.fn(),
    refreshList: vi.fn(async () => {}),
    ...fields,
  };
}

export function WithApprovals({ value, children }: { value: ApprovalsValue; children: ComponentChildren }) {
  return <ApprovalsCtx.Provider value={value}>{children}</ApprovalsCtx.Provider>;
}
