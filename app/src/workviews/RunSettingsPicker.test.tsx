import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { normalizeTicketWork, type RunChoice, type TicketWork } from '../work';
import { RunSettingsPicker } from './RunSettingsPicker';

const setting = (fields: Partial<TicketWork>) => ({ ...normalizeTicketWork(undefined), ...fields });

function show(value: RunChoice, set: TicketWork | null, veldra = true) {
  const onChange = vi.fn();
  render(<RunSettingsPicker value={value} onChange={onChange} setting={set} veldra={veldra} />);
  return onChange;
}

const options = (label: string) => [...screen.getByLabelText(label).querySelectorAll('option')].map((o) => o.textContent);

describe('RunSettingsPicker', () => {
  it.each<[string, RunChoice, TicketWork | null, boolean, string]>([
    ['the value over the setting', { model: 'sonnet' }, setting({ reliance: 4, model: 'opus', effort: 'high' }), true, 'Model Claude · Sonnet · high *'],
    ['no override', {}, setting({ reliance: 4, model: 'opus', effort: 'high' }), false, 'Model Opus · high'],
    ['no setting and nothing chosen', {}, null, true, 'Model the desk’s setting'],
    ['no setting, a stop for the routing agent', { reliance: 2, effort: 'low' }, null, true, 'Model Balanced · low *'],
    ['no setting, a stop for another agent', { reliance: 2 }, null, false, 'Model the desk’s setting *'],
  ])('closed line: %s', (_case, value, set, veldra, line) => {
    show(value, set, veldra);
    expect(document.querySelector('summary')!.textContent).toBe(line);
  });

  it('offers the setting\'s own values first, and "Back to the setting" only while overriding', () => {
    show({}, setting({ reliance: 2, model: '', effort: '' }));
    expect(options('Reliance')[0]).toBe('As set (Balanced)');
    expect(options('Model')).toEqual(['As set (Claude Code default)', 'Haiku', 'Sonnet', 'Opus', 'Fable']);
    expect(options('Effort')).toEqual(['As set (default effort)', 'low', 'medium', 'high']);
    expect(screen.queryByText('Back to the setting')).toBeNull();
  });

  it('offers "The desk’s setting" without a setting, and no stop for other agents', () => {
    show({}, null, false);
    expect(screen.queryByLabelText('Reliance')).toBeNull();
    expect(options('Model')[0]).toBe('The desk’s setting');
  });

  it('hands over the value with one part replaced, and clears it from "Back to the setting"', () => {
    const onChange = show({ model: 'opus' }, null);
    fireEvent.change(screen.getByLabelText('Reliance'), { target: { value: '0' } });
    expect(onChange).toHaveBeenLastCalledWith({ model: 'opus', reliance: 0 });
    fireEvent.change(screen.getByLabelText('Model'), { target: { value: '' } });
    expect(onChange).toHaveBeenLastCalledWith({ model: null });
    fireEvent.click(screen.getByText('Back to the setting'));
    expect(onChange).toHaveBeenLastCalledWith({});
  });
});
