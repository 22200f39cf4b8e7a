import { invoke } from './ipc';

/**
 * Opens a "https:", "http:", "mailto:" or "tel:" address in the user's application for it (other
 * addresses are refused with "url not allowed: <url>"), or in the installed application whose
 * desktop id is `openWith` ("firefox").
 */
export function openUrl(url: string | URL, openWith?: string): Promise<void> {
  return invoke('plugin:opener|open_url', { url: String(url), with: openWith });
}

/** Shows the file, selected, in the file manager; else opens its folder. */
export function revealItemInDir(path: string): Promise<void> {
  return invoke('plugin:opener|reveal_item_in_dir', { path });
}
