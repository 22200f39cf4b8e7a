import { invoke } from './ipc';

/** Ends the program with `code` once the main loop has stopped. */
export function exit(code = 0): Promise<void> {
  return invoke('plugin:process|exit', { code });
}

/** Ends the program and starts it again with the same arguments (after an update, the new one). */
export function relaunch(): Promise<void> {
  return invoke('plugin:process|restart');
}
