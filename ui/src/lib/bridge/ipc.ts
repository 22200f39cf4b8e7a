import { runtime } from './runtime';

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView;

const JSON_TYPE = 'application/json';
const BYTES_TYPE = 'application/octet-stream';

function isBinary(value: unknown): value is ArrayBuffer | ArrayBufferView {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
}

/** Byte containers nested in JSON arguments travel as plain number arrays. */
function binaryAsArray(_key: string, value: unknown): unknown {
  if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
  if (value instanceof DataView) {
    return Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
  }
  if (ArrayBuffer.isView(value)) return Array.from(value as unknown as ArrayLike<unknown>);
  return value;
}

/**
 * Calls a native command. A whole-argument buffer or view is sent as raw bytes,
 * anything else as JSON. Rejects with the command's error value unchanged.
 */
export async function invoke<T>(command: string, args?: InvokeArgs): Promise<T> {
  const shell = runtime();
  if (!shell) throw `Commande ${command} indisponible hors de l'application`;
  if (isBinary(args)) return (await shell.invoke(command, args, BYTES_TYPE)) as T;
  return (await shell.invoke(command, JSON.stringify(args ?? {}, binaryAsArray), JSON_TYPE)) as T;
}

/** Sends an event to every window. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit', { event, payload });
}

/** Sends an event to the window with the given label. */
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit_to', { target: label, event, payload });
}
