export { consentWaitMs, maxCheckedFolders, WorkSetupDialog, WorkSetupHost } from './WorkSetupDialog';
