export { tkhBadge, type BadgeTone } from './badge';
export {
  isTkhError,
  listProjects,
  phoneTkhError,
  phoneTkhStatus,
  tkhClient,
  tkhClientFor,
  type HookError,
  type HookStatus,
  type TkhClient,
  type TkhProject,
} from './client';
export {
  deskFolders,
  folderAnnounceMs,
  folderForProject,
  readDeskFolders,
  hasFolderPath,
  sessionBranchState,
  tkhStatusText,
  workRequestsKey,
  type BranchSession,
  type DeskFolder,
  type DeskFoldersInput,
  type FolderHow,
} from './folders';
export { isHostedAgent, tkhConversationLink } from './links';
export { folderName, nameKey, pathKey, shortPath } from './paths';
export { notReadyError, sleepMs, waitForConversation, waitUntilLoaded, type WaitOptions } from './wait';
