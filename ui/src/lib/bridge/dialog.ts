import { invoke } from './ipc';

/** The native file choosers and message boxes, modal to the window the user works in. */

export interface DialogFilter {
  name: string;
  /** Without the dot: ["zezera"]; matched in any case. */
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  /** A folder to start in, or a file whose folder to start in. */
  defaultPath?: string;
  title?: string;
}

export interface SaveDialogOptions {
  filters?: DialogFilter[];
  /** A folder to start in, or a file path whose name is proposed. */
  defaultPath?: string;
  title?: string;
}

export interface MessageDialogOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
}

/** The chosen path, or paths with `multiple`; null when cancelled. */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions): Promise<string | null>;
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { ...options });
}

/** The chosen path (the user confirmed replacing an existing file), or null when cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke('plugin:dialog|save', { ...options });
}

/** Resolves once the user closes the message. */
export function message(text: string, options: MessageDialogOptions = {}): Promise<void> {
  return invoke('plugin:dialog|message', { message: text, ...options });
}
