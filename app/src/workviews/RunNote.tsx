import { Icon } from '../components';

/** What resolving the run settings against TKH's catalogue left on a run; nothing without a note. */
export function RunNote({ note }: { note: string | null | undefined }) {
  if (!note) return null;
  return (
    <div class="faint small" title={note}>
      <Icon name="alert" size={12} /> {note}
    </div>
  );
}
