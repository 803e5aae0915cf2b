// What the approvals views are made of. Each value of a request is drawn with the key path it sits
// under (data-path), so that every member its hash covers can be found on the view.
import { Fragment, type ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { classNames, isRecord, useNow, type JsonObject } from '../lib';
import { textParts } from './marks';
import type { ApprovalChoice, ApprovalRequest } from './requests';
import { WideInteger, type KeyPath } from './verified';
import {
  bareOrQuoted,
  cutText,
  effectText,
  expiresText,
  impactText,
  isPerson,
  jsonText,
  kindAt,
  levelLabels,
  levelOf,
  levelText,
  quoted,
  serviceName,
  undoText,
  valueText,
  type RowLabel,
  type TextKind,
  type ValueRow,
} from './texts';

const pathAttribute = (path: KeyPath | undefined) => (path ? JSON.stringify(path) : undefined);

/**
 * A text as it was signed: each hidden character drawn as a mark naming it. Prose is isolated, so
 * right-to-left text in it cannot reorder its neighbours; machine text is laid out left to right in
 * its signed order, each right-to-left run in it marked.
 */
export function SignedText({ text, kind, path }: { text: string; kind: TextKind; path?: KeyPath }) {
  return (
    <span class={kind === 'prose' ? 'approval-value' : 'approval-machine'} data-path={pathAttribute(path)}>
      <MarkedParts text={text} kind={kind} />
    </span>
  );
}

/** A text's pieces: as signed, its marks, and its right-to-left runs, each set apart. */
function MarkedParts({ text, kind }: { text: string; kind: TextKind }) {
  return (
    <>
      {textParts(text, kind).map((part, index) =>
        part.kind === 'text' ? (
          part.text
        ) : (
          <span key={index} class={part.kind === 'mark' ? 'approval-mark' : 'approval-rtl'}>
            {part.text}
          </span>
        ),
      )}
    </>
  );
}

/** One value of a request, or a text of the view that holds one, as one line of prose. */
export function Shown({ value }: { value: unknown }) {
  return <SignedText text={valueText(value)} kind="prose" />;
}

/** A member's key, as written and set apart from the view's own words. */
function Key({ name }: { name: string }) {
  return (
    <span class="approval-key">
      <SignedText text={name} kind="machine" />
    </span>
  );
}

/** A number, a bool or null, as JSON writes it. */
function Literal({ value, path }: { value: unknown; path: KeyPath }) {
  return (
    <span class="approval-literal" data-path={pathAttribute(path)}>
      {jsonText(value)}
    </span>
  );
}

const isLiteral = (value: unknown) => value === null || value instanceof WideInteger || ['number', 'boolean'].includes(typeof value);

/** A value drawn whole as JSON, laid out over lines, each text quoted and each leaf under its key path. */
function JsonValue({ value, path, depth = 0 }: { value: unknown; path: KeyPath; depth?: number }) {
  if (typeof value === 'string') return <SignedText text={quoted(value)} kind={kindAt(path)} path={path} />;
  if (isLiteral(value) || value === undefined) return <Literal value={value} path={path} />;
  const members: [KeyPath[number], unknown][] = Array.isArray(value) ? value.map((v, i) => [i, v]) : Object.entries(value as JsonObject);
  const [open, close] = Array.isArray(value) ? ['[', ']'] : ['{', '}'];
  if (members.length === 0) return <Literal value={value} path={path} />;
  const indent = '  '.repeat(depth + 1);
  return (
    <>
      {open}
      {members.map(([step, member], index) => (
        <Fragment key={index}>
          {'\n'}
          {indent}
          {typeof step === 'string' && (
            <>
              <Key name={quoted(step)} />
              {': '}
            </>
          )}
          <JsonValue value={member} path={[...path, step]} depth={depth + 1} />
          {index < members.length - 1 && ','}
        </Fragment>
      ))}
      {'\n'}
      {'  '.repeat(depth)}
      {close}
    </>
  );
}

/** A value that a row or card does not read as its own: whole, as JSON. */
export function JsonBlock({ value, path }: { value: unknown; path: KeyPath }) {
  return (
    <span class="approval-json">
      <JsonValue value={value} path={path} />
    </span>
  );
}

/** A person given by name and e-mail alone, as "name <e-mail>". */
function PersonValue({ person, path }: { person: { name?: string; email?: string }; path: KeyPath }) {
  const { name, email } = person;
  return (
    <>
      {name !== undefined && <SignedText text={name} kind="prose" path={[...path, 'name']} />}
      {name !== undefined && email !== undefined && ' '}
      {email !== undefined && (
        <>
          {'<'}
          <SignedText text={email} kind="prose" path={[...path, 'email']} />
          {'>'}
        </>
      )}
    </>
  );
}

/** One value: a text bare (quoted when it would read as another type), a person by name, any other value whole. */
export function RowValue({ value, path }: { value: unknown; path: KeyPath }) {
  if (typeof value === 'string') return <SignedText text={bareOrQuoted(value)} kind={kindAt(path)} path={path} />;
  if (isPerson(value)) return <PersonValue person={value} path={path} />;
  if (isLiteral(value)) return <Literal value={value} path={path} />;
  return <JsonBlock value={value} path={path} />;
}

/** Each item of a list on its own, set apart: a text bare, a link by its label and address, any other whole. */
function ListValue({ value, path, separator }: { value: unknown[]; path: KeyPath; separator: string }) {
  if (value.length === 0) return <JsonBlock value={value} path={path} />;
  return (
    <>
      {value.map((member, index) => (
        <Fragment key={index}>
          {index > 0 && separator}
          <span class="approval-item">
            <LinkOrText value={member} path={[...path, index]} />
          </span>
        </Fragment>
      ))}
    </>
  );
}

const isText = (value: unknown) => typeof value === 'string' && value !== '';

/** A link given by a non-empty label, a non-empty address or both, and nothing else. */
function isLink(value: unknown): value is { label?: string; url?: string } {
  if (!isRecord(value)) return false;
  const members = Object.entries(value);
  return members.length > 0 && members.every(([key, member]) => (key === 'label' || key === 'url') && isText(member));
}

function LinkOrText({ value, path }: { value: unknown; path: KeyPath }) {
  if (!isLink(value)) return <RowValue value={value} path={path} />;
  return (
    <>
      {value.label !== undefined && <SignedText text={value.label} kind="prose" path={[...path, 'label']} />}
      {value.label !== undefined && value.url !== undefined && ' '}
      {value.url !== undefined && <SignedText text={value.url} kind="machine" path={[...path, 'url']} />}
    </>
  );
}

/** A row's value, drawn as its row expects it when it has that shape, else whole. */
function RowCell({ row }: { row: ValueRow }) {
  const { value, path, as } = row;
  if (as !== undefined && Array.isArray(value)) return <ListValue value={value} path={path} separator={as === 'list' ? ', ' : ' · '} />;
  return <RowValue value={value} path={path} />;
}

function RowName({ label }: { label: RowLabel }) {
  return 'own' in label ? <Shown value={label.own} /> : <Key name={label.key} />;
}

/** A row of a table: a label of the view's own or a member's key, and what it shows. */
export interface TableRow {
  label: RowLabel;
  cell: ComponentChildren;
}

/** A member on a line of its own: its key, then its value. */
export function MemberLine({ row }: { row: ValueRow }) {
  return (
    <span class="approval-member">
      <RowName label={row.label} />: <RowCell row={row} />
    </span>
  );
}

export const valueRow = (row: ValueRow): TableRow => ({ label: row.label, cell: <RowCell row={row} /> });

export function FactsTable({ rows }: { rows: readonly TableRow[] }) {
  return (
    <table class="approval-facts">
      <tbody>
        {rows.map(({ label, cell }, index) => (
          <tr key={index}>
            <th scope="row">
              <RowName label={label} />
            </th>
            <td>{cell}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

/** The impact's level and whether it can be undone, by the view's words when they have the expected type, else as they are. */
export function LevelCell({ impact }: { impact: JsonObject }) {
  const { level, reversible } = impact;
  const levelPath = ['impact', 'level'];
  const reversiblePath = ['impact', 'reversible'];
  return (
    <>
      {level === undefined && levelText(level)}
      {typeof level === 'string' && level !== '' ? (
        <SignedText text={levelText(level)} kind="prose" path={levelPath} />
      ) : (
        level !== undefined && <RowValue value={level} path={levelPath} />
      )}
      {typeof reversible === 'boolean' ? (
        <SignedText text={undoText(reversible)} kind="prose" path={reversiblePath} />
      ) : (
        reversible !== undefined && (
          <>
            {' · reversible '}
            <RowValue value={reversible} path={reversiblePath} />
          </>
        )
      )}
    </>
  );
}

/** The request's source, which its hash covers, and beside it a different name the service gives it. */
export function SourceName({ request }: { request: ApprovalRequest }) {
  const name = serviceName(request);
  return (
    <>
      {request.source !== undefined && <RowValue value={request.source} path={['source']} />}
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
export function RequestLine({ request, parts }: { request: ApprovalRequest; parts: readonly ComponentChildren[] }) {
  return (
    <>
      <SourceName request={request} />
      {[request.kind !== undefined && <RowValue value={request.kind} path={['kind']} />, ...parts].filter((part) => part !== '' && part !== false).map(
        (part, index) => (
          <Fragment key={index}>
            {' · '}
            {typeof part === 'string' ? <Shown value={part} /> : part}
          </Fragment>
        ),
      )}
    </>
  );
}

/** What a choice signs, in a place of its own that no label can push away; an effect that is no text, whole. */
export function EffectNote({ choice, path }: { choice: ApprovalChoice; path?: KeyPath }) {
  const { effect } = choice;
  const given = path !== undefined && effect !== undefined;
  return (
    <span class="approval-effect">
      {given && typeof effect !== 'string' ? (
        <RowValue value={effect} path={path} />
      ) : (
        <SignedText text={effectText(choice)} kind="machine" path={given ? path : undefined} />
      )}
    </span>
  );
}

export function ImpactChip({ impact }: { impact: unknown }) {
  const level = levelOf(impact);
  // Only the four known levels colour the chip; any other level looks like "medium".
  const tone = Object.hasOwn(levelLabels, level) ? level : 'medium';
  const irreversible = isRecord(impact) && impact.reversible === false;
  return (
    <span class={`impact ${tone}${irreversible ? ' irreversible' : ''}`}>
      <Shown value={impactText(impact)} />
    </span>
  );
}

/** The time a request has left, kept current while it shows. */
export function useExpiresText(time: unknown): string {
  const now = useNow(1000, time !== undefined && time !== null);
  return expiresText(time, now);
}

/** A long text's first part, with how much more there is and a way to read it whole. */
export function CutText({ text, children }: { text: string; children: (shown: string) => ComponentChildren }) {
  const [whole, setWhole] = useState(false);
  const { shown, note } = whole ? { shown: text, note: '' } : cutText(text);
  return (
    <>
      {children(shown)}
      {note && (
        <p class="approval-more small">
          {note}{' '}
          <button type="button" class="link" onClick={() => setWhole(true)}>
            Show all
          </button>
        </p>
      )}
    </>
  );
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
    <pre class="approval-pre diff" data-path={pathAttribute(['diff'])}>
      {lines.map((line, index) => (
        <span key={index} class={classNames('approval-machine', diffLineClass(line) ?? false)}>
          <MarkedParts text={line} kind="machine" />
        </span>
      ))}
    </pre>
  );
}
