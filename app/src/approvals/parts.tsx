// The pieces the approvals views are made of.
import { parseUnifiedDiff, type DiffFile, type DiffLine } from '../diff';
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

const signs: Record<DiffLine['kind'], string> = { context: ' ', add: '+', del: '-' };

function fileLabel(file: DiffFile): string {
  const moved = file.oldPath !== null && file.newPath !== null && file.oldPath !== file.newPath;
  return moved ? `${file.oldPath} → ${file.newPath}` : file.path;
}

/** A request's diff, read as the diff viewer reads one; a text that is no diff shows as it is. */
export function DiffBlock({ text }: { text: string }) {
  const files = parseUnifiedDiff(text);
  if (files.length === 0) return <pre class="approval-pre">{text}</pre>;
  return (
    <pre class="approval-pre diff">
      {files.map((file) => (
        <>
          <span class="approval-diff-file">{`${fileLabel(file)}${file.binary ? ' (binary)' : ''}\n`}</span>
          {file.hunks.map((hunk) => (
            <>
              <span class="approval-diff-hunk">{`${hunk.header}\n`}</span>
              {hunk.lines.map((line) => (
                <span class={line.kind === 'context' ? undefined : line.kind}>{`${signs[line.kind]}${line.text}\n`}</span>
              ))}
            </>
          ))}
        </>
      ))}
    </pre>
  );
}
