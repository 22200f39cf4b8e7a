import { invoke } from './ipc';

/*
 * The native encrypted secret store ("secret-store" plug-in). A snapshot is one
 * file, named by its absolute path in every call; it holds clients by name, each
 * with key-value records of bytes. Values travel as arrays of numbers 0–255 and
 * come back as Uint8Array. Failures reject with the native French text, e.g.
 * "mot de passe du coffre invalide" (the file is then left as it is),
 * "coffre non ouvert : <path>", "client du coffre introuvable : <name>".
 */

const command = (name: string) => `plugin:secret-store|${name}`;

function bytesOrNull(value: number[] | null): Uint8Array | null {
  return value === null ? null : Uint8Array.from(value);
}

/**
 * Opens the snapshot at `snapshotPath` with the password's key and answers the
 * path as the store names it. A missing file starts an empty snapshot; a file
 * that cannot be a snapshot is moved to "<name>.corrupt-<8 characters>" and an
 * empty one takes its place.
 */
export function initialize(snapshotPath: string, password: string): Promise<string> {
  return invoke(command('initialize'), { snapshotPath, password });
}

/** Rejects when the snapshot has no client of that name. */
export function loadClient(snapshotPath: string, client: string): Promise<void> {
  return invoke(command('load_client'), { snapshotPath, client });
}

/** Creates an empty client; one that exists already keeps its records. */
export function createClient(snapshotPath: string, client: string): Promise<void> {
  return invoke(command('create_client'), { snapshotPath, client });
}

/** The record's bytes, or null when there is none (or it has expired). */
export async function getStoreRecord(
  snapshotPath: string,
  client: string,
  key: string,
): Promise<Uint8Array | null> {
  return bytesOrNull(await invoke(command('get_store_record'), { snapshotPath, client, key }));
}

/**
 * Sets a record in memory (`save` writes the file). Without `lifetimeMs` the
 * record is kept until removed; with it, for that many milliseconds (at most
 * 2^32 − 1).
 */
export function saveStoreRecord(
  snapshotPath: string,
  client: string,
  key: string,
  value: Uint8Array,
  lifetimeMs?: number,
): Promise<void> {
  return invoke(command('save_store_record'), { snapshotPath, client, key, value, lifetimeMs });
}

/** The removed record's bytes, or null when there was none. */
export async function removeStoreRecord(
  snapshotPath: string,
  client: string,
  key: string,
): Promise<Uint8Array | null> {
  return bytesOrNull(await invoke(command('remove_store_record'), { snapshotPath, client, key }));
}

/** Keeps a secret in one of the client's vaults; vault secrets are never read back. */
export function saveSecret(
  snapshotPath: string,
  client: string,
  vault: string,
  recordPath: string,
  secret: Uint8Array,
): Promise<void> {
  return invoke(command('save_secret'), { snapshotPath, client, vault, recordPath, secret });
}

/** Refused by this store: "procédures du coffre non prises en charge". */
export function executeProcedure(snapshotPath: string, procedure: unknown): Promise<never> {
  return invoke(command('execute_procedure'), { snapshotPath, procedure });
}

/** Writes the open snapshot to its file (through a temporary file). */
export function save(snapshotPath: string): Promise<void> {
  return invoke(command('save'), { snapshotPath });
}

/** Forgets the open snapshot without writing it; its secrets are wiped from memory. */
export function destroy(snapshotPath: string): Promise<void> {
  return invoke(command('destroy'), { snapshotPath });
}
