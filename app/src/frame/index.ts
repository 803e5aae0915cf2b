export { AboutBox } from './AboutBox';
export { AppRoot } from './AppRoot';
export { accessKeyOf, chooseScreen, type AccessResult, type AppScreen } from './appScreen';
export { closeOrWarn, guardHint, Modal, type ModalProps } from './Modal';
export { ToastCard, ToastStack, type ToastCardProps, type ToastStackProps } from './ToastStack';
export { DesktopTitleBar, navToggleEvent, PhoneBar, TitleBar, type TitleBarProps } from './TitleBar';
export { applyWorkAreaInsets, workAreaInsets } from './workArea';
export type { WorkspaceProps } from './WorkspacePlaceholder';
