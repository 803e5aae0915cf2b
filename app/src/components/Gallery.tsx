// A page of the shared components and controls, for looking at both themes side by side with
// the design; shown instead of the app when the address ends in "#gallery".
import type { ComponentChildren } from 'preact';
import { openCategories, stageCategories, type Ticket } from '../tickets';
import { CategoryBar, ProgressBar } from './bars';
import { BrandMark } from './BrandMark';
import { Avatar, DueChip, KeyChip, LabelPill, PriorityChip, StageChip } from './chips';
import { Icon } from './Icon';
import { iconPaths } from './icons';
import { Kbd } from './Kbd';
import { EmptyState, ErrorNote, SpinnerRow } from './states';

function dayFromToday(offset: number): string {
  const day = new Date();
  day.setDate(day.getDate() + offset);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${day.getFullYear()}-${pad(day.getMonth() + 1)}-${pad(day.getDate())}`;
}

const sampleTickets: Ticket[] = [
  ...openCategories.flatMap((category, i) =>
    Array.from({ length: openCategories.length - i }, (_, n) => ({ id: i * 10 + n, stage_category: category })),
  ),
  { id: 99, stage_category: 'done' },
];

const barBox = { width: 200 };
const sectionHead = { marginTop: 18 };

function Section({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section>
      <h3 class="faint small" style={sectionHead}>
        {title}
      </h3>
      <div class="row-start">{children}</div>
    </section>
  );
}

export function Gallery() {
  return (
    <div class="app">
      <main class="main">
        <div class="page">
          <Section title="Mark">
            <BrandMark size={18} />
            <BrandMark />
            <BrandMark size={44} />
          </Section>
          <Section title="Icons">
            {Object.keys(iconPaths).map((name) => (
              <span key={name} title={name}>
                <Icon name={name} size={18} />
              </span>
            ))}
          </Section>
          <Section title="Stages and priorities">
            {stageCategories.map((c) => (
              <StageChip key={c} category={c} />
            ))}
            {[1, 2, 3, 4].map((p) => (
              <PriorityChip key={p} p={p} />
            ))}
            <PriorityChip p={2} long />
          </Section>
          <Section title="People, labels, keys and dates">
            <Avatar name="night-shift crew" size={24} />
            <Avatar name="ada@example.org" />
            <Avatar />
            <LabelPill l={{ name: 'frontend', color: '#38d39f' }} />
            <LabelPill l={{ name: 'no colour' }} />
            <KeyChip t={{ id: 12, key: 'ZEX-12' }} />
            <KeyChip t={{ id: 7 }} />
            <DueChip t={{ due_date: dayFromToday(0) }} />
            <DueChip t={{ due_date: dayFromToday(5) }} />
            <DueChip t={{ due_date: dayFromToday(-3), is_overdue: true }} />
          </Section>
          <Section title="Bars">
            <div style={barBox}>
              <CategoryBar tickets={sampleTickets} />
            </div>
            <div style={barBox}>
              <CategoryBar tickets={[{ id: 1, stage_category: 'done' }]} />
            </div>
            <div style={barBox}>
              <ProgressBar p={{ done: 7, total: 20, pct: 35 }} />
            </div>
            <div style={barBox}>
              <ProgressBar />
            </div>
          </Section>
          <Section title="States">
            <EmptyState title="Nothing waiting">Everything assigned to you is done.</EmptyState>
            <ErrorNote text="Can't reach Brindlewick. Check the connection; the app keeps trying." onRetry={() => {}} />
            <SpinnerRow label="Loading…" />
          </Section>
          <Section title="Buttons">
            <button type="button" class="btn primary">
              <Icon name="plus" size={14} /> New ticket <Kbd>Ctrl</Kbd>
              <Kbd>N</Kbd>
            </button>
            <button type="button" class="btn ghost">
              Cancel
            </button>
            <button type="button" class="btn ai">
              <Icon name="sparkle" size={14} /> Groom
            </button>
            <button type="button" class="btn danger">
              Remove
            </button>
            <button type="button" class="btn ghost small">
              Small
            </button>
            <button type="button" class="btn primary" disabled>
              Disabled
            </button>
            <button type="button" class="btn-mini">
              Mini
            </button>
            <button type="button" class="icon-btn" title="Refresh">
              <Icon name="refresh" />
            </button>
            <span class="link">A link</span>
          </Section>
          <Section title="Fields">
            <div class="segmented">
              <button type="button" class="on">
                Board
              </button>
              <button type="button">List</button>
            </div>
            <label class="toggle">
              <input type="checkbox" role="switch" checked />
              <span class="toggle-track" />
            </label>
            <label class="toggle">
              <input type="checkbox" role="switch" />
              <span class="toggle-track" />
            </label>
            <label class="check">
              <input type="checkbox" checked /> Notify me
            </label>
            <div class="search-box">
              <Icon name="search" size={14} />
              <input placeholder="Filter" />
            </div>
            <label class="field">
              <span>
                Desk name <em>(optional)</em>
              </span>
              <input value="Studio desk" />
              <small>Shown to your organisation.</small>
            </label>
            <select>
              <option>Normal</option>
            </select>
          </Section>
          <Section title="Text">
            <span>Text</span>
            <span class="muted">Muted</span>
            <span class="faint">Faint</span>
            <span class="bad">Bad</span>
            <span class="small mono">mono small</span>
            <code>inline code</code>
          </Section>
        </div>
      </main>
    </div>
  );
}
