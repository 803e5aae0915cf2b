// "Ticket work": the agent, reliance, model and effort that Work this ticket and the phone's
// requests start with. It edits the screen's copy; the screen's Save stores it.
import { checkTicketWork, modelLabel, normalizeTicketWork, relianceLabels, relianceNotes, runLabel, useWork, type TicketWork } from '../work';
import type { SettingsCopy } from './useSettingsCopy';

const routingAgent = 'veldra';
const models = ['haiku', 'sonnet', 'opus', 'fable'];
const efforts = ['low', 'medium', 'high'];

function capitalised(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function TicketWorkSettings({ s, setS }: { s: SettingsCopy; setS: (fields: Partial<SettingsCopy>) => void }) {
  const { catalog } = useWork();
  const values = normalizeTicketWork(s.ticket_work);
  const change = (fields: Partial<TicketWork>) => setS({ ticket_work: { ...values, ...fields } });
  const available = (catalog?.agents ?? []).filter((a) => a.available !== false);
  const routing = values.agent === '' || values.agent === routingAgent;
  const chosenName =
    catalog?.agents?.find((a) => a.id === values.agent)?.name ||
    (values.agent === routingAgent ? 'Veldra' : values.agent) ||
    'TKH’s default';
  const listed = values.agent === '' || available.some((a) => a.id === values.agent);

  return (
    <fieldset class="field ticket-work">
      <legend>
        Ticket work <em>(what Work this ticket and your phone’s requests start)</em>
      </legend>
      <label class="field">
        <span>Agent</span>
        <select aria-label="Agent" value={values.agent} onChange={(e) => change({ agent: e.currentTarget.value })}>
          <option value="">TKH’s default</option>
          {available.map((a) => (
            <option key={a.id} value={a.id}>
              {a.name || a.id}
            </option>
          ))}
          {!listed && <option value={values.agent}>{values.agent === routingAgent ? 'Veldra' : values.agent}</option>}
        </select>
        <small>A project can still remember its own agent (the ticket’s Agent pick).</small>
      </label>
      {routing && (
        <label class="field">
          <span>Reliance</span>
          <select aria-label="Reliance" value={String(values.reliance)} onChange={(e) => change({ reliance: Number(e.currentTarget.value) })}>
            {relianceLabels.map((label, stop) => (
              <option key={stop} value={String(stop)}>
                {label} — {relianceNotes[stop]}
              </option>
            ))}
          </select>
          <small>
            How far Veldra leans on Claude. No stop means “never Copilot”: at Claude, Copilot still takes images, M365, the live web and
            spreadsheets.
          </small>
        </label>
      )}
      <label class="field">
        <span>Model</span>
        <select aria-label="Model" value={values.model} onChange={(e) => change({ model: e.currentTarget.value })}>
          {models.map((m) => (
            <option key={m} value={m}>
              {modelLabel(m)}
            </option>
          ))}
          <option value="">Claude Code’s default</option>
        </select>
        <small>A tier: the desk runs the newest of it that Claude Code there offers, or the nearest, and says so on the run.</small>
      </label>
      <label class="field">
        <span>Effort</span>
        <select aria-label="Effort" value={values.effort} onChange={(e) => change({ effort: e.currentTarget.value })}>
          {efforts.map((effort) => (
            <option key={effort} value={effort}>
              {capitalised(effort)}
            </option>
          ))}
          <option value="">The model’s default</option>
        </select>
      </label>
      {routing && (
        <label class="check">
          <input type="checkbox" checked={values.claudeLead} onChange={(e) => change({ claudeLead: e.currentTarget.checked })} />
          Begin the brief with <code>/claude</code>, so ticket text can’t send the first turn to Copilot
        </label>
      )}
      <small>
        Now: {runLabel({ agent_name: chosenName, reliance: routing ? values.reliance : null, model: values.model, effort: values.effort })}.
        Saved with the button below.
      </small>
      {checkTicketWork(s.ticket_work).map((problem) => (
        <small key={problem} class="w-failed" role="alert">
          {problem}
        </small>
      ))}
    </fieldset>
  );
}
