// Where the transcript panel shows: its code loads with the first transcript opened.
import { lazyView } from '../lib';
import { useWork } from '../work';

const TranscriptPanel = lazyView(() => import('./TranscriptPanel').then((m) => m.TranscriptPanel));

export function TranscriptSlot() {
  const { transcriptTask } = useWork();
  return transcriptTask === null ? null : <TranscriptPanel />;
}
