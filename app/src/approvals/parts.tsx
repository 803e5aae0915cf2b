// What the approvals views are made of.
import { Fragment } from 'preact';
import { useNow } from '../lib';
import type { ApprovalChoice, ApprovalImpact, ApprovalRequest } from './requests';
import {
  effectText,
  expiresText,
  impactText,
  levelLabels,
  levelOf,
  markHidden,
  serviceName,
  valueText,
  type FactRow,
} from './texts';

/**
 * One value of a request as it was signed: its hidden characters drawn as named marks, and
 * isolated, so that right-to-left text in it cannot reorder its neighbours.
 */
export function Shown({ value }: { value: unknown }) {
  return <span class="approval-value">{markHidden(valueText(value))}</span>;
}

/** The request's source, which its hash covers, and beside it a different name the service gives it. */
export function SourceName({ request }: { request: ApprovalRequest }) {
  const name = serviceName(request);
  return (
    <>
      <Shown value={request.source} />
      {name && (
        <span class="approval-service-name">
          {' '}
          (the service calls it “<Shown value={name} />”)
        </span>
      )}
    </>
  );
}

/** The request's source and kind, then each further part that has a text, after " · ". */
export function RequestLine({ request, parts }: { request: ApprovalRequest; parts: readonly string[] }) {
  const rest = [valueText(request.kind), ...parts.filter((part) => part !== '')];
  return (
    <>
      <SourceName request={request} />
      {rest.map((part, index) => (
        <Fragment key={index}>
          {' · '}
          <Shown value={part} />
        </Fragment>
      ))}
    </>
  );
}

/** What a choice signs, beside its label, so that a label cannot hide it. */
export function EffectNote({ choice }: { choice: ApprovalChoice }) {
  const effect = effectText(choice);
  return effect ? (
    <span class="approval-effect">
      {' '}
      (<Shown value={effect} />)
    </span>
  ) : null;
}

export function ImpactChip({ impact }: { impact: ApprovalImpact | null | undefined }) {
  const level = levelOf(impact);
  // Only the four known levels colour the chip; any other level looks like "medium".
  const tone = Object.hasOwn(levelLabels, level) ? level : 'medium';
  const irreversible = impact?.reversible === false;
  return (
    <span class={`impact ${tone}${irreversible ? ' irreversible' : ''}`}>
      <Shown value={impactText(impact)} />
    </span>
  );
}

export function FactsTable({ rows }: { rows: readonly FactRow[] }) {
  return (
    <table class="approval-facts">
      <tbody>
        {rows.map(([label, text], index) => (
          <tr key={index}>
            <th scope="row">
              <Shown value={label} />
            </th>
            <td>{typeof text === 'string' ? <Shown value={text} /> : text}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

/** The time a request has left, kept current while it shows. */
export function useExpiresText(time: unknown): string {
  const now = useNow(1000, time !== undefined && time !== null);
  return expiresText(time, now);
}

const diffLineClasses: Readonly<Record<string, string>> = { '+': 'add', '-': 'del', '@': 'approval-diff-hunk' };

/** How a diff line is coloured, by its first character; every other line shows plain. */
function diffLineClass(line: string): string | undefined {
  return line.startsWith('diff ') ? 'approval-diff-file' : diffLineClasses[line.charAt(0)];
}

/**
 * A request's diff exactly as it was signed, line by line: a mode change, a line past its
 * hunk's count or text outside any file is shown as much as the rest.
 */
export function DiffBlock({ text }: { text: string }) {
  const lines = text.match(/[^\n]*\n|[^\n]+$/g) ?? [];
  return (
    <pre class="approval-pre diff">
      {lines.map((line, index) => (
        <span key={index} class={diffLineClass(line)}>
          {markHidden(line)}
        </span>
      ))}
    </pre>
  );
}
