// The filter controls of a project's board and list.
import { useStore } from '../store';
import { priorityLabels, type Label, type Stage } from '../tickets';
import { emptyFilter, filterActive, type TicketFilter } from './filter';

const idOrEmpty = (value: string): number | '' => (value === '' ? '' : Number(value));

interface Props {
  f: TicketFilter;
  setF: (f: TicketFilter) => void;
  stages: readonly Stage[];
  labels: readonly Label[];
}

export function ProjectFilterBar({ f, setF, stages, labels }: Props) {
  const { people } = useStore();
  const set = (member: Partial<TicketFilter>) => setF({ ...f, ...member });
  return (
    <div class="filter-bar">
      <input
        class="search-box"
        type="search"
        placeholder="Filter by key or title"
        aria-label="Filter by key or title"
        value={f.text}
        onInput={(event) => set({ text: event.currentTarget.value })}
      />
      <select aria-label="Stage" value={String(f.stage)} onChange={(e) => set({ stage: idOrEmpty(e.currentTarget.value) })}>
        <option value="">Any stage</option>
        {stages.map((s) => (
          <option key={s.id} value={String(s.id)}>
            {s.name}
          </option>
        ))}
      </select>
      <select
        aria-label="Assignee"
        value={String(f.assignee)}
        onChange={(e) => {
          const value = e.currentTarget.value;
          set({ assignee: value === 'none' ? 'none' : idOrEmpty(value) });
        }}
      >
        <option value="">Anyone</option>
        <option value="none">Unassigned</option>
        {people.map((p) => (
          <option key={p.id} value={String(p.id)}>
            {p.name}
          </option>
        ))}
      </select>
      <select aria-label="Priority" value={String(f.priority)} onChange={(e) => set({ priority: idOrEmpty(e.currentTarget.value) })}>
        <option value="">Any priority</option>
        {[1, 2, 3, 4].map((p) => (
          <option key={p} value={String(p)}>
            P{p} {priorityLabels[p]}
          </option>
        ))}
      </select>
      <select aria-label="Label" value={String(f.label)} onChange={(e) => set({ label: idOrEmpty(e.currentTarget.value) })}>
        <option value="">Any label</option>
        {labels.map((l) => (
          <option key={l.id} value={String(l.id)}>
            {l.name}
          </option>
        ))}
      </select>
      {filterActive(f) && (
        <button type="button" class="btn-mini" onClick={() => setF(emptyFilter)}>
          Clear
        </button>
      )}
    </div>
  );
}
