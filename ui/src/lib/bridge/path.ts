import { invoke } from './ipc';

/** Folders the page can ask for, answered as absolute paths. */
export type BaseDirectory =
  | 'appData'
  | 'appLocalData'
  | 'appConfig'
  | 'appCache'
  | 'appLog'
  | 'home'
  | 'document'
  | 'download'
  | 'video'
  | 'audio'
  | 'picture'
  | 'desktop'
  | 'temp';

export const resolveDirectory = (directory: BaseDirectory) =>
  invoke<string>('plugin:path|resolve_directory', { directory });

export const appDataDir = () => resolveDirectory('appData');
export const documentDir = () => resolveDirectory('document');
export const homeDir = () => resolveDirectory('home');

export const join = (...paths: string[]) => invoke<string>('plugin:path|join', { paths });
export const dirname = (path: string) => invoke<string>('plugin:path|dirname', { path });
export const basename = (path: string, ext?: string) =>
  invoke<string>('plugin:path|basename', { path, ext });
export const extname = (path: string) => invoke<string>('plugin:path|extname', { path });
