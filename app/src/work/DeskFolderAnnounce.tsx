// Tells the desk the folders it offers: at once, every five minutes, and again whenever TKH's
// connection, the remembered folders, the organisation or the number of known projects change.
import { isPhone } from '../phone';
import { useStore } from '../store';
import { folderAnnounceMs } from '../tkh';
import { useWork } from './context';
import { useEngine } from './engineContext';
import { useEvery } from './useEvery';

export function DeskFolderAnnounce({ phone = isPhone }: { phone?: boolean }) {
  const engine = useEngine();
  const { settings, tkh } = useWork();
  const { auth, projectById } = useStore();
  const codebases = JSON.stringify(settings?.codebases ?? null);
  const connected = tkh?.status === 'connected';
  useEvery(folderAnnounceMs, () => void engine.announceFolders(), phone || !auth.org, [engine, auth.org, connected, codebases, projectById.size]);
  return null;
}
