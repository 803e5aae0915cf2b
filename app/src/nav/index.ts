export { NavCtx, useNav, type Nav } from './context';
export type { NewTicketDefaults, ProjectMode, SettingsSection, View, ViewKind } from './view';
