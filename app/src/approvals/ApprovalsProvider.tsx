// The approvals state of the page: this device's status and the requests waiting for the
// person, kept up to date from the service's feed while the window is visible.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, type YeslaneStatus } from '../api';
import { errorText } from '../errors';
import { ApprovalsCtx, type ApprovalsValue } from './context';
import { deviceActive } from './device';
import {
  approvalsPollMs,
  cursorOf,
  eventsOf,
  feedTouchesInbox,
  pendingNewestFirst,
  requestsOf,
  unreadableOf,
  type ApprovalRequest,
  type UnreadableRequest,
} from './requests';

const visible = () => document.visibilityState === 'visible';

/** The cursor only grows: a reply's cursor counts when none is held or when it is larger. */
export function grownCursor(held: number | null, replied: number | null): number | null {
  if (replied === null) return held;
  return held === null || replied > held ? replied : held;
}

export function ApprovalsProvider({ children }: { children: ComponentChildren }) {
  const [status, setStatus] = useState<YeslaneStatus | null>(null);
  const [pending, setPending] = useState<readonly ApprovalRequest[]>([]);
  const [unreadable, setUnreadable] = useState<readonly UnreadableRequest[]>([]);
  const [error, setError] = useState('');
  // Where the feed was read up to; it only grows while polling runs.
  const cursor = useRef<number | null>(null);
  // One token per stretch of polling, none while the device is not active: an inbox answer counts
  // only while the stretch it was asked in still runs, so a revoked device keeps no requests.
  const polling = useRef<object | null>(null);

  const refreshStatus = useCallback(
    () =>
      api.yeslane.status().then(
        (answered) => {
          setStatus(answered);
          return answered;
        },
        (failure) => {
          setError(errorText(failure));
          return null;
        },
      ),
    [],
  );

  const refreshList = useCallback(async () => {
    const stretch = polling.current;
    if (!stretch) return;
    try {
      const reply = await api.yeslane.inbox();
      if (polling.current !== stretch) return;
      setPending(pendingNewestFirst(requestsOf(reply)));
      setUnreadable(unreadableOf(reply));
      cursor.current = grownCursor(cursor.current, cursorOf(reply));
      setError('');
    } catch (failure) {
      if (polling.current === stretch) setError(errorText(failure));
    }
  }, []);

  useEffect(() => void refreshStatus(), [refreshStatus]);

  const active = deviceActive(status);
  useEffect(() => {
    // Each start reads the inbox first, whatever a read between polls left behind.
    cursor.current = null;
    if (!active) {
      setPending([]);
      setUnreadable([]);
      return;
    }
    const stretch = {};
    polling.current = stretch;
    const stopped = () => polling.current !== stretch;
    let running = false;
    const readFeed = async (after: number) => {
      try {
        const reply = await api.yeslane.feed(after);
        if (stopped()) return;
        cursor.current = grownCursor(cursor.current, cursorOf(reply));
        setError('');
        if (feedTouchesInbox(eventsOf(reply))) await refreshList();
      } catch (failure) {
        if (!stopped()) setError(errorText(failure));
      }
    };
    const tick = async () => {
      if (stopped() || running || !visible()) return;
      running = true;
      try {
        await (cursor.current === null ? refreshList() : readFeed(cursor.current));
      } finally {
        running = false;
      }
    };
    const onVisibility = () => visible() && void tick();
    void tick();
    const timer = setInterval(() => void tick(), approvalsPollMs);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      polling.current = null;
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisibility);
      cursor.current = null;
    };
  }, [active, refreshList]);

  const value = useMemo<ApprovalsValue>(
    () => ({ status, pending, unreadable, error, refreshStatus, setStatus, refreshList }),
    [status, pending, unreadable, error, refreshStatus, refreshList],
  );
  return <ApprovalsCtx.Provider value={value}>{children}</ApprovalsCtx.Provider>;
}
