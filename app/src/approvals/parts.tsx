// What the approvals views are made of.
import { useNow } from '../lib';
import type { ApprovalImpact } from './requests';
import { expiresText, impactText, levelLabels, levelOf, type FactRow } from './texts';

export function ImpactChip({ impact }: { impact: ApprovalImpact | null | undefined }) {
  const level = levelOf(impact);
  // Only the four known levels colour the chip; any other level looks like "medium".
  const tone = Object.hasOwn(levelLabels, level) ? level : 'medium';
  const irreversible = impact?.reversible === false;
  return <span class={`impact ${tone}${irreversible ? ' irreversible' : ''}`}>{impactText(impact)}</span>;
}

export function FactsTable({ rows }: { rows: readonly FactRow[] }) {
  return (
    <table class="approval-facts">
      <tbody>
        {rows.map(([label, text], index) => (
          <tr key={index}>
            <th scope="row">{label}</th>
            <td>{text}</td>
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
          {line}
        </span>
      ))}
    </pre>
  );
}
