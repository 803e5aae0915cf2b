export { NavCtx, useNav, type Nav } from './context';
export type { NewTicketDefaults, ProjectMode, View, ViewKind } from './view';
