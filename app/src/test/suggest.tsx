// A suggestion queue value for tests of the views that read it.
import type { ComponentChildren } from 'preact';
import { vi } from 'vitest';
import { SuggestCtx, useEditDrafts, type SuggestValue } from '../suggest';

/** An idle queue: nothing read, every action recorded. */
export function suggestValue(fields: Partial<SuggestValue> = {}): SuggestValue {
  return {
    list: null,
    count: 0,
    loading: false,
    error: '',
    offline: false,
    unsupported: false,
    reload: vi.fn(async () => {}),
    states: {},
    cards: [],
    forTicket: vi.fn(() => []),
    accept: vi.fn(async () => {}),
    acceptAll: vi.fn(async () => {}),
    drop: vi.fn(),
    revert: vi.fn(async () => {}),
    flushDrops: vi.fn(async () => {}),
    ticket: vi.fn(() => null),
    projectOf: vi.fn(() => null),
    dismiss: vi.fn(),
    ask: null,
    requestGroom: vi.fn(),
    requestDuplicates: vi.fn(),
    confirmAsk: vi.fn(),
    cancelAsk: vi.fn(),
    rerun: vi.fn(),
    jobs: [],
    usage: null,
    usageError: '',
    refreshUsage: vi.fn(async () => ({})),
    selection: [],
    setSelection: vi.fn(),
    setReviewer: vi.fn(),
    drafts: {},
    setDraft: vi.fn(),
    ...fields,
  };
}

/** The value, with the editors' drafts kept as the provider keeps them. */
export function WithSuggest({ value, children }: { value: SuggestValue; children: ComponentChildren }) {
  const drafts = useEditDrafts();
  return <SuggestCtx.Provider value={{ ...value, ...drafts }}>{children}</SuggestCtx.Provider>;
}
