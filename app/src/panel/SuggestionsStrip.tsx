// A line that leads from the ticket to its open suggestions.
import { useEffect } from 'preact/hooks';
import { useNav } from '../nav';
import { kindLabel, useSuggest } from '../suggest';

export function SuggestionsStrip({ taskId }: { taskId: number }) {
  const suggest = useSuggest();
  const { go } = useNav();
  const { list, loading, reload } = suggest;
  useEffect(() => {
    if (list === null && !loading) void reload();
    // Only on mount: a list that is loading or failed is the provider's to retry.
  }, []);
  const pending = suggest.forTicket(taskId);
  if (pending.length === 0) return null;
  const kinds = [...new Set(pending.map((proposal) => kindLabel(proposal.kind)))].join(' · ');
  return (
    <button
      type="button"
      class="btn-mini"
      title="Review them in Suggestions (Ctrl+4)"
      onClick={() => go({ kind: 'suggestions', task: taskId })}
    >
      <span>Suggestions ({pending.length})</span> <span class="faint">{kinds}</span> <span class="link">Review</span>
    </button>
  );
}
