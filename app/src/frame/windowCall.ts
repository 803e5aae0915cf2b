// The page's own window and the one way the title bar sends it commands.
import { getCurrentWindow, type ShellWindow } from '../shell/window';

/** The handle of the window that hosts the page; made on first use, since the shell announces its label. */
export function appWindow(): ShellWindow {
  return getCurrentWindow();
}

/** Sends one window command; a failure goes to the console and no further. */
export function windowCall(command: (win: ShellWindow) => Promise<unknown>): void {
  const logFailure = (error: unknown) => console.error('window call failed:', error);
  try {
    command(appWindow()).catch(logFailure);
  } catch (error) {
    logFailure(error);
  }
}
