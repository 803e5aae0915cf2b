// The suggestions view: the open suggestions in groups, worked through with the keyboard.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { EmptyState, ErrorNote, Icon, Kbd } from '../components';
import type { JsonObject } from '../lib';
import { classNames, isTypingTarget, useNow } from '../lib';
import { useNav } from '../nav';
import { useStore } from '../store';
import { useSuggest } from './context';
import { draftOf } from './editDrafts';
import {
  duplicateTicketId,
  editableFields,
  filterSuggestions,
  groupCountText,
  groupSuggestions,
  kindLabel,
  noFilter,
  plural,
  proposalKinds,
  type Names,
  type Proposal,
  type SuggestionFilter,
  type SuggestionGroup,
} from './proposals';
import { SuggestionCard } from './SuggestionCard';

const offlineText =
  "Can't reach Brindlewick. These are the suggestions as last read; accepting and dropping wait until it's back.";

const sources: [string, string][] = [
  ['', 'Any source'],
  ['ai', 'Our model'],
  ['conversation', 'A conversation'],
  ['person', 'A person'],
];

interface Item {
  group: string;
  card: number | null;
}

function sameItem(a: Item | null, b: Item | null): boolean {
  return a?.group === b?.group && a?.card === b?.card;
}

function useNames(): Names {
  const store = useStore();
  const { ticket } = useSuggest();
  return useMemo(() => {
    const stages = new Map((store.project?.stages ?? []).map((s) => [s.id, s.name]));
    const people = new Map(store.people.map((p) => [p.id, p.name]));
    const labels = new Map(store.labels.map((l) => [(l as { id?: number }).id, l.name]));
    return {
      stage: (id) => stages.get(id),
      person: (id) => people.get(id),
      label: (id) => labels.get(id),
      ticket: (id) => {
        const t = ticket(id);
        return t ? `${t.key ?? `#${t.id}`} ${t.title ?? ''}`.trim() : undefined;
      },
    };
  }, [store.project, store.people, store.labels, ticket]);
}

/** Keys from inside the view (or from nowhere), not from a dialog such as the AI confirmation. */
function fromView(event: KeyboardEvent, root: HTMLElement | null): boolean {
  const { target } = event;
  if (target === document.body) return true;
  return target instanceof Element && root?.contains(target) === true && target.closest('[role="dialog"]') === null;
}

/** A focused button does what Enter or Space on it does itself. */
function onButton(event: KeyboardEvent): boolean {
  return event.target instanceof Element && event.target.closest('button') !== null;
}

function unstated(group: SuggestionGroup, states: Readonly<Record<number, unknown>>): Proposal[] {
  return group.proposals.filter((p) => states[p.id] === undefined);
}

function Filters({ filter, setFilter, projects, field, onDown }: {
  filter: SuggestionFilter;
  setFilter: (filter: SuggestionFilter) => void;
  projects: [string, string][];
  field: { current: HTMLInputElement | null };
  onDown: () => void;
}) {
  const select = (name: keyof SuggestionFilter, label: string, options: [string, string][]) => (
    <select aria-label={label} value={filter[name]} onChange={(e) => setFilter({ ...filter, [name]: e.currentTarget.value })}>
      {options.map(([value, text]) => (
        <option key={value} value={value}>
          {text}
        </option>
      ))}
    </select>
  );
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape' && filter.text !== '') {
      event.preventDefault();
      event.stopPropagation();
      setFilter({ ...filter, text: '' });
    } else if (event.key === 'ArrowDown') {
      event.preventDefault();
      onDown();
    }
  };
  return (
    <div class="row-start">
      {select('kind', 'Kind', [['', 'Any kind'], ...proposalKinds.map((k): [string, string] => [k, kindLabel(k)])])}
      {select('source', 'Source', sources)}
      {select('project', 'Project', [['', 'Any project'], ...projects])}
      <input
        ref={field}
        class="search-box"
        type="search"
        placeholder="Filter"
        aria-label="Filter"
        value={filter.text}
        onInput={(e) => setFilter({ ...filter, text: e.currentTarget.value })}
        onKeyDown={onKeyDown}
      />
    </div>
  );
}

const keyHelp: [string[], string][] = [
  [['↑', '↓'], ' move · '],
  [['←', '→'], ' close / open a group · '],
  [['A'], ' accept · '],
  [['E'], ' edit, then accept · '],
  [['D'], ' drop · '],
  [['R'], ' re-run an out-of-date card ·'],
  [['⇧A'], ' accept the group · '],
  [['Enter'], ' open the ticket · '],
  [['/'], ' filter'],
];

function KeyHelp() {
  return (
    <p class="faint small">
      {keyHelp.map(([keys, text]) => (
        <span key={text}>
          {keys.map((k) => (
            <Kbd key={k}>{k}</Kbd>
          ))}
          {text}
        </span>
      ))}
    </p>
  );
}

export function SuggestionsView({ task }: { task?: number }) {
  const suggest = useSuggest();
  const { cards, states, offline, error, unsupported, list, count, reload, ticket, projectOf, drafts, setDraft } = suggest;
  const store = useStore();
  const nav = useNav();
  const names = useNames();
  const now = useNow(30_000);
  const [filter, setFilter] = useState<SuggestionFilter>(noFilter);
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const [focus, setFocus] = useState<Item | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [archive, setArchive] = useState<Record<number, boolean>>({});
  const [openedFor, setOpenedFor] = useState<{ filter: SuggestionFilter; task?: number } | null>(null);
  const filterField = useRef<HTMLInputElement>(null);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => void reload(), [reload]);

  const groups = useMemo(
    () => groupSuggestions(filterSuggestions(cards, filter, projectOf), projectOf),
    [cards, filter, projectOf],
  );
  const items = useMemo(
    () =>
      groups.flatMap((g): Item[] => [
        { group: g.id, card: null },
        ...(open.has(g.id) ? g.proposals.map((p) => ({ group: g.id, card: p.id })) : []),
      ]),
    [groups, open],
  );
  // Every card being edited keeps its editor until Apply or Cancel; while one is on screen the view's keys wait.
  const editorShown = items.some((item) => item.card !== null && drafts[item.card] !== undefined);
  const groupById = (id: string) => groups.find((g) => g.id === id);
  const cardById = (id: number | null) => (id === null ? undefined : cards.find((p) => p.id === id));

  // The first time there are groups, and after each change of the filter or the ticket: the ticket's group opens.
  useEffect(() => {
    if (groups.length === 0 || (openedFor?.filter === filter && openedFor.task === task)) return;
    setOpenedFor({ filter, task });
    const first = groups.find((g) => task !== undefined && g.proposals.some((p) => p.task === task)) ?? groups[0];
    setOpen((all) => new Set([...all, first.id]));
    setFocus({ group: first.id, card: first.proposals[0].id });
  }, [groups, filter, openedFor, task]);

  useEffect(() => {
    if (!focus || editorShown || isTypingTarget(document.activeElement)) return;
    const selector = focus.card === null ? `[data-group="${focus.group}"]` : `[data-card="${focus.card}"]`;
    const element = root.current?.querySelector<HTMLElement>(selector);
    element?.focus();
    element?.scrollIntoView?.({ block: 'nearest' });
  }, [focus, editorShown]);

  const setGroupOpen = (id: string, shown: boolean) =>
    setOpen((all) => {
      const next = new Set(all);
      if (shown) next.add(id);
      else next.delete(id);
      return next;
    });

  const acceptCard = (proposal: Proposal, edits?: JsonObject) => {
    const state = states[proposal.id];
    if (offline || (state && !(state.kind === 'failed' && state.retry))) return;
    const chosen = archive[proposal.id];
    const withArchive = chosen !== undefined && chosen !== (proposal.payload.archive === true) ? { archive: chosen } : {};
    setDraft(proposal.id, null);
    // A retry sends again what the failed accept sent, edits and all.
    void suggest.accept(proposal, { ...withArchive, ...(state?.kind === 'failed' ? state.edits : edits) });
  };

  const dropCard = (proposal: Proposal) => {
    const state = states[proposal.id];
    if (state?.kind === 'accepting' || state?.kind === 'accepted' || (offline && !state)) return;
    const index = items.findIndex((item) => item.card === proposal.id);
    const next = items[index + 1]?.group === items[index]?.group ? items[index + 1] : items[index - 1];
    suggest.drop(proposal);
    setFocus(next ?? null);
  };

  const acceptGroup = (group: SuggestionGroup) => {
    setConfirming(null);
    void suggest.acceptAll(unstated(group, states), groupLabel(group));
  };

  const projectName = (id: number | null) =>
    id === null ? null : (store.projectById.get(id)?.project.name ?? null);
  const groupLabel = (group: SuggestionGroup) =>
    group.duplicates ? `Duplicates in ${projectName(group.projectId) ?? 'a project'}` : (group.taskKey ?? `#${group.task}`);

  const openTicketOf = (item: Item) => {
    const group = groupById(item.group);
    const id = cardById(item.card)?.task ?? group?.task ?? group?.proposals[0]?.task ?? null;
    if (id !== null) nav.openTicket(id);
  };

  const handlers = useRef<(event: KeyboardEvent) => void>(() => {});
  handlers.current = (event: KeyboardEvent) => {
    if (!fromView(event, root.current)) return;
    if (event.key === '/' && !event.ctrlKey && !event.altKey && !isTypingTarget(event.target)) {
      if (document.querySelector('.modal-scrim')) return;
      event.preventDefault();
      filterField.current?.focus();
      return;
    }
    if (isTypingTarget(event.target) || editorShown || event.ctrlKey || event.metaKey || event.altKey) return;
    if (confirming !== null) {
      const group = groupById(confirming);
      if (event.key === 'Enter' && group && !onButton(event)) acceptGroup(group);
      else if (event.key === 'Escape') setConfirming(null);
      else return;
      event.preventDefault();
      return;
    }
    if (!focus || onButton(event)) return;
    const index = items.findIndex((item) => sameItem(item, focus));
    const group = groupById(focus.group);
    const card = cardById(focus.card);
    const key = event.key;
    if (key === 'ArrowDown') {
      if (focus.card === null && group && !open.has(group.id)) {
        setGroupOpen(group.id, true);
        setFocus({ group: group.id, card: group.proposals[0].id });
      } else if (items[index + 1]) setFocus(items[index + 1]);
    } else if (key === 'ArrowUp') {
      if (index <= 0) filterField.current?.focus();
      else setFocus(items[index - 1]);
    } else if (key === 'ArrowLeft') {
      setGroupOpen(focus.group, false);
      setFocus({ group: focus.group, card: null });
    } else if (key === 'ArrowRight') {
      if (focus.card === null) setGroupOpen(focus.group, true);
    } else if (key === 'Enter') {
      openTicketOf(focus);
    } else if (key === 'A' && event.shiftKey) {
      if (group && !offline && unstated(group, states).length > 0) setConfirming(group.id);
    } else if (key === 'a' && card) {
      acceptCard(card);
    } else if (key === 'e' && card) {
      if (!states[card.id] && !offline && editableFields(card).length > 0) setDraft(card.id, draftOf(card));
    } else if (key === 'r' && card) {
      if (states[card.id]?.kind === 'stale') suggest.rerun(card);
    } else if (key === 'd' && card) {
      dropCard(card);
    } else return;
    event.preventDefault();
  };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => handlers.current(event);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const projects = useMemo(() => {
    const ids = [...new Set(cards.map((p) => projectOf(p.task)))].filter(
      (id): id is number => id !== null,
    );
    return ids
      .map((id): [string, string] => [String(id), projectName(id) ?? `Project ${id}`])
      .sort((a, b) => a[1].localeCompare(b[1]));
  }, [cards, projectOf, store.projectById]);

  // The filter gives up the focus first: the focus follows the item only outside a field.
  const firstItem = () => {
    if (!items[0]) return;
    filterField.current?.blur();
    setFocus({ ...items[0] });
  };

  return (
    <div class="page" ref={root}>
      <div class="page-head">
        <div>
          <h1>Suggestions{count > 0 && ` (${count})`}</h1>
          <p class="muted">Changes suggested by our model, by conversations and by people. Nothing changes until you accept it.</p>
        </div>
      </div>
      <Filters filter={filter} setFilter={setFilter} projects={projects} field={filterField} onDown={firstItem} />
      {offline && <ErrorNote text={offlineText} />}
      <Body
        {...{ unsupported, list, error, offline, cards, groups, reload }}
        clearFilter={() => setFilter(noFilter)}
      >
        <div class="sg-list">
          {groups.map((group) => {
            const shown = open.has(group.id);
            const waiting = unstated(group, states);
            const label = groupLabel(group);
            return (
              <div key={group.id} class="sg-group">
                <div
                  class={classNames('sg-group-head', sameItem(focus, { group: group.id, card: null }) && 'on')}
                  tabIndex={-1}
                  data-group={group.id}
                  onClick={() => {
                    setGroupOpen(group.id, !shown);
                    setFocus({ group: group.id, card: null });
                  }}
                >
                  <Icon name="chevron" size={12} className={shown ? 'rot' : undefined} />
                  {group.duplicates ? (
                    <>
                      <Icon name="copy" size={13} /> <strong>{label}</strong>
                    </>
                  ) : (
                    <strong>
                      {label} {group.task !== null ? (ticket(group.task)?.title ?? '') : ''}
                    </strong>
                  )}
                  <span class="faint small">{groupCountText(group)}</span>
                  <span class="spacer" />
                  {waiting.length > 0 && !group.proposals.some((p) => drafts[p.id] !== undefined) && (
                    <button
                      type="button"
                      class="btn-mini"
                      disabled={offline}
                      title={offline ? offlineText : 'Accept every suggestion here (Shift+A)'}
                      onClick={(e) => {
                        e.stopPropagation();
                        setConfirming(group.id);
                      }}
                    >
                      <Kbd>⇧A</Kbd> accept all
                    </button>
                  )}
                </div>
                {confirming === group.id && (
                  <AcceptAllQuestion
                    question={`Accept ${plural(waiting.length, 'suggestion')} on ${label}?`}
                    onAccept={() => acceptGroup(group)}
                    onCancel={() => setConfirming(null)}
                  />
                )}
                {shown &&
                  group.proposals.map((proposal) => {
                    const dupId = duplicateTicketId(proposal);
                    const anchor = ticket(proposal.task);
                    return (
                      <SuggestionCard
                        key={proposal.id}
                        groupId={group.id}
                        proposal={proposal}
                        state={states[proposal.id]}
                        focused={focus?.card === proposal.id}
                        draft={drafts[proposal.id] ?? null}
                        now={now}
                        names={names}
                        offlineReason={offline ? offlineText : ''}
                        archive={archive[proposal.id] ?? proposal.payload.archive === true}
                        setArchive={(value) => setArchive((all) => ({ ...all, [proposal.id]: value }))}
                        anchor={anchor}
                        duplicate={dupId === null ? null : ticket(dupId)}
                        projectName={projectName(projectOf(proposal.task))}
                        onFocus={() => setFocus({ group: group.id, card: proposal.id })}
                        onAccept={(edits) => acceptCard(proposal, edits)}
                        onEdit={() => setDraft(proposal.id, draftOf(proposal))}
                        onDraft={(draft) => setDraft(proposal.id, draft)}
                        onCancelEdit={() => setDraft(proposal.id, null)}
                        onDrop={() => dropCard(proposal)}
                        onUndo={() => void suggest.revert([proposal.id])}
                        onOpen={() => nav.openTicket(proposal.task)}
                        onRerun={() => suggest.rerun(proposal)}
                      />
                    );
                  })}
              </div>
            );
          })}
        </div>
      </Body>
      <KeyHelp />
    </div>
  );
}

function AcceptAllQuestion({ question, onAccept, onCancel }: { question: string; onAccept: () => void; onCancel: () => void }) {
  const accept = useRef<HTMLButtonElement>(null);
  // Once when asked: a later render must not pull the focus back from Cancel.
  useEffect(() => accept.current?.focus(), []);
  return (
    <div class="sg-confirm" role="alertdialog">
      {question}{' '}
      <button type="button" class="btn primary small" ref={accept} onClick={onAccept}>
        Accept all <Kbd>⏎</Kbd>
      </button>{' '}
      <button type="button" class="btn ghost small" onClick={onCancel}>
        Cancel <Kbd>Esc</Kbd>
      </button>
    </div>
  );
}

interface BodyProps {
  unsupported: boolean;
  list: Proposal[] | null;
  error: string;
  offline: boolean;
  cards: Proposal[];
  groups: SuggestionGroup[];
  reload: () => Promise<void>;
  clearFilter: () => void;
  children: ComponentChildren;
}

function Body({ unsupported, list, error, offline, cards, groups, reload, clearFilter, children }: BodyProps) {
  if (unsupported) {
    return <EmptyState title="This Brindlewick doesn't keep suggestions yet.">Suggestions arrive with Brindlewick's proposals API.</EmptyState>;
  }
  if (list === null && error === '') {
    return (
      <div class="sg-list" aria-label="Loading suggestions">
        {[0, 1, 2].map((i) => (
          <div key={i} class="sg-card skeleton" />
        ))}
      </div>
    );
  }
  if ((list === null || cards.length === 0) && error !== '' && !offline) {
    return (
      <EmptyState title="The suggestions could not be read." icon="alert">
        <ErrorNote text={error} onRetry={() => void reload()} />
      </EmptyState>
    );
  }
  if (cards.length === 0) {
    return (
      <EmptyState title="No suggestions.">
        Select tickets and press Groom with AI (<Kbd>Ctrl</Kbd>
        <Kbd>Shift</Kbd>
        <Kbd>G</Kbd>), or Find duplicates on a project.
      </EmptyState>
    );
  }
  if (groups.length === 0) {
    return (
      <EmptyState title="Nothing matches the filter.">
        <button type="button" class="btn-mini" onClick={clearFilter}>
          Clear it
        </button>
      </EmptyState>
    );
  }
  return <>{children}</>;
}
