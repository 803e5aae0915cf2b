// The workspace's Find dialog.
import { Modal } from '../frame';

export function CommandPalette({ onClose }: { onClose: () => void }) {
  return <Modal title="Find" className="find" onClose={onClose} />;
}
