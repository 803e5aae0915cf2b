import { act, fireEvent, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../test/fakeShell';
import { renderInWorkspace } from '../test/storeAndNav';
import { suggestValue, WithSuggest } from '../test/suggest';
import { groomAsk, type AiUsage } from './aiText';
import type { AskState, SuggestValue } from './context';
import type { Proposal } from './proposals';
import { AiAskDialog, AiShortcuts, AiUsageCard, GroomButton } from './AiViews';
import { SuggestionsView } from './SuggestionsView';

beforeEach(() => {
  installFakeShell();
});

function ask(fields: Partial<AskState> & Pick<AskState, 'ask'>): AskState {
  return { checking: false, starting: false, blocked: '', error: '', ...fields };
}

function showDialog(state: AskState) {
  const suggest = suggestValue({ ask: state });
  renderInWorkspace(
    <WithSuggest value={suggest}>
      <AiAskDialog />
    </WithSuggest>,
  );
  return suggest;
}

const twelve = Array.from({ length: 12 }, (_, i) => i + 1);
const dialog = () => screen.getByRole('dialog', { name: 'Our model' });
const buttons = () => [...dialog().querySelectorAll('button')].map((b) => b.textContent);

describe('AiAskDialog', () => {
  it.each([
    ['12 ids of which 10 are distinct: no note', [...twelve.slice(0, 10), 1, 2], ''],
    ['12 distinct ids: the note of those left out', twelve, ' At most 10 at a time: 2 were left out.'],
  ])('%s', (_name, ids, note) => {
    showDialog(ask({ ask: groomAsk(ids, 'x') }));
    expect(dialog().textContent).toContain(
      `Groom 10 tickets with our model? Only this organisation's tickets are read. What it finds comes back as suggestions; nothing changes until you accept.${note}Groom`,
    );
  });

  it('takes the focus once the check ends; Enter elsewhere confirms and Escape cancels', () => {
    const suggest = showDialog(ask({ ask: groomAsk([4], 'ZEX-4') }));
    expect(document.activeElement?.textContent).toBe('Groom ⏎');
    (document.activeElement as HTMLElement).blur();
    fireEvent.keyDown(document.body, { key: 'Enter' });
    expect(suggest.confirmAsk).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(suggest.cancelAsk).toHaveBeenCalledTimes(1);
  });

  it('over the suggestions view, leaves the keys on its Groom button to the button', () => {
    const stale: Proposal = { id: 2, task: 42, task_key: 'ZEX-42', kind: 'add_criteria', payload: { criteria: ['x'] } };
    const base = suggestValue({ list: [stale], cards: [stale], states: { 2: { kind: 'stale', message: 'Changed.' } } });
    let setValue: (value: SuggestValue) => void = () => {};
    function ViewThenAsk() {
      const [value, set] = useState(base);
      setValue = set;
      return (
        <WithSuggest value={value}>
          <SuggestionsView task={42} />
          <AiAskDialog />
        </WithSuggest>
      );
    }
    const { nav } = renderInWorkspace(<ViewThenAsk />);
    act(() => setValue({ ...base, ask: ask({ ask: groomAsk([42], 'ZEX-42') }) }));
    expect(document.activeElement?.textContent).toBe('Groom ⏎');
    for (const key of ['Enter', 'a', 'd', 'e']) expect(fireEvent.keyDown(document.activeElement!, { key })).toBe(true);
    expect(nav.openTicket).not.toHaveBeenCalled();
    expect([base.accept, base.drop].map((f) => vi.mocked(f).mock.calls.length)).toEqual([0, 0]);
  });

  it('offers only Close when blocked, and Enter does nothing', () => {
    const blocked = 'AI limit for today reached (5). Resets at midnight (UTC).';
    const suggest = showDialog(ask({ ask: groomAsk([4], 'ZEX-4'), blocked }));
    expect(buttons()).toEqual(['Close Esc']);
    expect(dialog().querySelector('strong')!.textContent).toBe(blocked);
    fireEvent.keyDown(document.body, { key: 'Enter' });
    expect(suggest.confirmAsk).not.toHaveBeenCalled();
  });

  it('shows the check and then a start under way', () => {
    showDialog(ask({ ask: groomAsk([4], 'ZEX-4'), checking: true }));
    expect(dialog().textContent).toContain("Checking today's AI use…");
    expect((screen.getByRole('button', { name: /Groom/ }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('AiShortcuts', () => {
  it("lets a job's Review open the suggestions of its ticket", () => {
    const suggest = suggestValue();
    const { nav } = renderInWorkspace(
      <WithSuggest value={suggest}>
        <AiShortcuts />
      </WithSuggest>,
    );
    const review = vi.mocked(suggest.setReviewer).mock.calls[0][0];
    act(() => review(42));
    expect(nav.go).toHaveBeenCalledWith({ kind: 'suggestions', task: 42 });
  });
});

describe('GroomButton', () => {
  it('is busy while a running groom includes the ticket', () => {
    const jobs = [{ id: 1, ask: groomAsk([4, 5], '2 selected tickets'), job: null }];
    renderInWorkspace(
      <WithSuggest value={suggestValue({ jobs })}>
        <GroomButton t={{ id: 5, key: 'ZEX-5' }} />
      </WithSuggest>,
    );
    const button = screen.getByRole('button') as HTMLButtonElement;
    expect([button.textContent, button.title, button.disabled]).toEqual(['Grooming…', 'Our model is grooming this ticket', true]);
  });
});

describe('AiUsageCard', () => {
  it('shows the month and today', async () => {
    const usage: AiUsage = {
      month: {
        jobs: 4,
        since: '2026-12-01',
        failed: 1,
        proposals: 9,
        total_tokens: 1_250_000,
        prompt_tokens: 1_000_000,
        completion_tokens: 250_000,
        calls: 12,
        models: ['a', 'b'],
      },
      today: { jobs: 2, limit: 5, remaining: 3 },
    };
    renderInWorkspace(
      <WithSuggest value={suggestValue({ usage })}>
        <AiUsageCard />
      </WithSuggest>,
    );
    const rows = [...document.querySelectorAll('tr')].map((r) => r.textContent);
    expect(rows.slice(1)).toEqual([
      'Suggestions made9',
      'Tokens1.3 M (1 M read, 250 k written, 12 calls)',
      'Modelsa, b',
      'Today2 of 5 jobs · 3 left (the day turns at midnight UTC)',
    ]);
    expect(rows[0]).toMatch(/^Jobs4 since .+ · 1 failed$/);
  });
});
