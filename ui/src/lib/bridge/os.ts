import { invoke } from './ipc';

/** Facts about the system the native side runs on. */

/** "x86_64", "aarch64"… */
export function arch(): Promise<string> {
  return invoke('plugin:os|arch');
}

/** "" on Linux. */
export function exeExtension(): Promise<string> {
  return invoke('plugin:os|exe_extension');
}

/** "unix". */
export function family(): Promise<string> {
  return invoke('plugin:os|family');
}

export function hostname(): Promise<string> {
  return invoke('plugin:os|hostname');
}

/** The user's language as a tag ("fr-FR"), or null when the system names none. */
export function locale(): Promise<string | null> {
  return invoke('plugin:os|locale');
}

/** "linux". */
export function type(): Promise<string> {
  return invoke('plugin:os|os_type');
}

/** "linux". */
export function platform(): Promise<string> {
  return invoke('plugin:os|platform');
}

/** The kernel release ("6.1.0-18-amd64"). */
export function version(): Promise<string> {
  return invoke('plugin:os|version');
}
