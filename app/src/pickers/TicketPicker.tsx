// A ticket found by its key or by words of its title: the known tickets at once, a typed key
// fetched after a short pause, a title searched at the service from three characters.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { KeyChip } from '../components';
import { errorStatus, errorText } from '../errors';
import { classNames } from '../lib';
import { useStore } from '../store';
import { findMatches, keyPrefix, keyPrefixMatches, parseTicketKey, type Ticket, type TicketRef } from '../tickets';
import { steppedHighlight, useHighlightInView } from './pickerList';

export interface TicketPickerProps {
  onPick: (ticket: Ticket) => void;
  exclude?: readonly number[];
  busy?: boolean;
  placeholder?: string;
  inline?: boolean;
}

/** Pauses after the last keystroke before asking the service, in milliseconds. */
const keyLookupDelay = 150;
const searchDelay = 250;
const searchFrom = 3;
const shownTickets = 30;

const defaultPlaceholder = 'A ticket key (ZEX-518) or part of its title';
// One array for every render, so the rows are not worked out again for a new empty one.
const noExclusions: readonly number[] = [];

function noTicketText(ref: TicketRef): string {
  return ref.prefix ? `No ticket ${ref.prefix}-${ref.number}.` : `No ticket #${ref.number}.`;
}

function programKey(ticket: Ticket): string | null {
  const context = ticket.context as { program?: { key?: unknown } } | undefined;
  return typeof context?.program?.key === 'string' ? context.program.key : null;
}

function withoutRepeats(tickets: readonly Ticket[]): Ticket[] {
  const seen = new Set<number>();
  return tickets.filter((t) => !seen.has(t.id) && seen.add(t.id));
}

/** What the service said about the text: tickets it found, or why there are none. */
interface Answer {
  tickets: Ticket[];
  message: string;
}

const noAnswer: Answer = { tickets: [], message: '' };

/** Asks the service about a typed text after its pause; a newer text cancels the wait and the answer. */
function useServiceAnswer(text: string, known: readonly Ticket[]) {
  const [answer, setAnswer] = useState(noAnswer);
  const [asking, setAsking] = useState(false);

  useEffect(() => {
    setAnswer(noAnswer);
    const ref = parseTicketKey(text);
    const ask = ref ? !known.some((t) => t.id === ref.number) : text.trim().length >= searchFrom;
    setAsking(ask);
    if (!ask) return;
    let current = true;
    const settle = (next: Answer) => {
      if (!current) return;
      setAnswer(next);
      setAsking(false);
    };
    const timer = setTimeout(
      () => {
        if (ref) {
          api.ticket(ref.number).then(
            (ticket) =>
              settle(
                keyPrefixMatches(ref, keyPrefix(ticket) ?? programKey(ticket))
                  ? { tickets: [ticket], message: '' }
                  : { tickets: [], message: noTicketText(ref) },
              ),
            (failure) =>
              settle({ tickets: [], message: errorStatus(failure) === 404 ? noTicketText(ref) : errorText(failure) }),
          );
        } else {
          api.search(text).then(
            (tickets) => settle({ tickets, message: '' }),
            (failure) => settle({ tickets: [], message: errorText(failure) }),
          );
        }
      },
      ref ? keyLookupDelay : searchDelay,
    );
    return () => {
      current = false;
      clearTimeout(timer);
    };
    // The known tickets decide only whether to ask; a change of them alone asks nothing new.
  }, [text]);

  return { answer, asking };
}

function emptyText(text: string, message: string): string {
  if (text.trim() === '') return 'Type a key like ZEX-518 or just 518, or part of a title.';
  if (message) return message;
  const ref = parseTicketKey(text);
  return ref ? noTicketText(ref) : 'No ticket matches.';
}

export function TicketPicker({
  onPick,
  exclude = noExclusions,
  busy = false,
  placeholder = defaultPlaceholder,
  inline = false,
}: TicketPickerProps) {
  const store = useStore();
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [text, setText] = useState('');
  const [highlight, setHighlight] = useState(0);
  const known = useMemo(() => [...store.open, ...(store.project?.tickets ?? [])], [store.open, store.project]);
  const { answer, asking } = useServiceAnswer(text, known);
  useHighlightInView(list, highlight);

  const rows = useMemo(() => {
    const candidates = withoutRepeats([...known, ...answer.tickets]).filter((t) => !exclude.includes(t.id));
    return findMatches(text, candidates, [], shownTickets).flatMap((m) => (m.kind === 'ticket' ? [m.ticket] : []));
  }, [known, answer, exclude, text]);

  useEffect(() => {
    if (!inline) input.current?.focus();
  }, [inline]);

  const onKeyDown = (event: KeyboardEvent) => {
    const step = { ArrowDown: 1, ArrowUp: -1 }[event.key];
    if (step !== undefined) {
      event.preventDefault();
      setHighlight((at) => steppedHighlight(at, step, rows.length, false));
    } else if (event.key === 'Enter' && !event.ctrlKey) {
      // Inside a form, Enter picks and never submits; Ctrl+Enter is left to the form.
      event.preventDefault();
      if (rows[highlight]) onPick(rows[highlight]);
    }
  };
  const spinning = busy || asking;
  const showList = !inline || text !== '';

  return (
    <div class="picker">
      <div class="picker-input">
        <input
          ref={input}
          aria-label={placeholder}
          placeholder={placeholder}
          value={text}
          onInput={(event) => {
            setText(event.currentTarget.value);
            setHighlight(0);
          }}
          onKeyDown={onKeyDown}
        />
        {spinning && <span class="spinner" />}
      </div>
      {showList && (
        <div class={classNames('ticket-picker', inline && 'inline')} role="listbox" ref={list}>
          {rows.length === 0 && !asking && <div class="find-empty">{emptyText(text, answer.message)}</div>}
          {rows.map((ticket, index) => (
            <button
              type="button"
              role="option"
              key={ticket.id}
              aria-selected={index === highlight}
              class={classNames('find-item', index === highlight && 'on')}
              onMouseEnter={() => setHighlight(index)}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => onPick(ticket)}
            >
              <KeyChip t={ticket} />
              <span class="find-title">{ticket.title}</span>
              <span class="muted">{[ticket.project_name, ticket.stage_name].filter(Boolean).join(' · ')}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
