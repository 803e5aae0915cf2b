export { AboutBox } from './AboutBox';
export { closeOrWarn, DialogLayer, guardHint, Modal, type ModalProps } from './Modal';
export { ToastCard, ToastStack, type ToastCardProps, type ToastStackProps } from './ToastStack';
export { DesktopTitleBar, navToggleEvent, PhoneBar, TitleBar, type TitleBarProps } from './TitleBar';
export { useDialogFocus } from './useDialogFocus';
export { applyWorkAreaInsets, workAreaInsets } from './workArea';
