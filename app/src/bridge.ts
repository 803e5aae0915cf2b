// The page's thin wrappers around the shell's page library.
import { invoke as shellInvoke } from './shell/ipc';
import { listen as shellListen, type ShellEvent, type UnlistenFn } from './shell/event';
import { open } from './shell/dialog';
import { isPermissionGranted } from './shell/notification';
import { getVersion } from './shell/app';
import type { OpenDialogOptions } from './shell/dialog';
import type { ArgsParam, Command, ReplyOf } from './api';

export type { ShellEvent, UnlistenFn, OpenDialogOptions };

/** Calls one of the native commands; only their names and argument shapes are accepted. */
export function invoke<C extends Command>(command: C, ...[args]: ArgsParam<C>): Promise<ReplyOf<C>> {
  return shellInvoke<ReplyOf<C>>(command, args ?? {});
}

export function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  return shellListen<T>(event, handler);
}

/** Resolves with the chosen path; anything but a text means no choice. */
export async function openDialog(options: OpenDialogOptions = {}): Promise<string | null> {
  const chosen = await open(options);
  return typeof chosen === 'string' ? chosen : null;
}

export async function notificationsAllowed(): Promise<boolean> {
  const permission = Notification.permission;
  if (permission === 'granted') return true;
  if (permission === 'denied') return false;
  return isPermissionGranted();
}

export function askNotificationPermission(): Promise<NotificationPermission> {
  return Notification.requestPermission();
}

export function showNotification(value: string | { title: string; body?: string }): void {
  if (typeof value === 'string') new Notification(value);
  else new Notification(value.title, value);
}

export function appVersion(): Promise<string> {
  return getVersion();
}
