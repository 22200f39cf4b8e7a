import { errorText } from '$lib/bridge/errors';
import { isRecord } from '$lib/document/records';
import type { FileSystem } from '$lib/files';

export const SESSION_LOCK_FOLDER = '$APPDATA';
export const SESSION_LOCK_PATH = `${SESSION_LOCK_FOLDER}/zezera-session.lock`;
/** The window whose page owns the lock: the splash page comes and goes within the session. */
export const LOCK_OWNER_LABEL = 'main';

/** What the lock file records of a session. */
export interface SessionRecord {
  startedAt: string;
  appVersion: string;
}

export interface SessionLockOptions {
  fs: Pick<FileSystem, 'exists' | 'readText' | 'writeText' | 'remove' | 'mkdir'>;
  /** The application's version, null when it cannot be read. */
  appVersion: string | null;
  now?: () => Date;
  log?: (message: string) => void;
}

function previousRecord(text: string): SessionRecord | null {
  try {
    const value: unknown = JSON.parse(text);
    if (!isRecord(value) || typeof value.startedAt !== 'string') return null;
    const appVersion = typeof value.appVersion === 'string' ? value.appVersion : 'unknown';
    return { startedAt: value.startedAt, appVersion };
  } catch {
    return null;
  }
}

/**
 * The session lock "zezera-session.lock": written when the main window's page starts, deleted
 * when it closes, so a lock found at start means the previous session ended unexpectedly.
 * Failures are only logged. Other pages never touch the file: the splash page writing it would
 * make the main page see a crash at every start, and deleting it when the splash closes would
 * hide a crash of the main session.
 */
export class SessionLock {
  /** True when the previous session did not end cleanly. */
  crashed = $state(false);
  /** That session's record, when its lock file could be read. */
  previous: SessionRecord | null = $state(null);
  #owned = false;
  readonly #options: SessionLockOptions;

  constructor(options: SessionLockOptions) {
    this.#options = options;
  }

  /** Takes the lock for the session of the window with that label, if it is the main one. */
  async start(windowLabel: string | null): Promise<void> {
    if (windowLabel !== LOCK_OWNER_LABEL) return;
    this.#owned = true;
    const { fs, appVersion, now = () => new Date() } = this.#options;
    try {
      if (await fs.exists(SESSION_LOCK_PATH)) {
        this.previous = await fs.readText(SESSION_LOCK_PATH).then(previousRecord, () => null);
        this.crashed = true;
      }
      const record: SessionRecord = {
        startedAt: now().toISOString(),
        appVersion: appVersion ?? 'unknown',
      };
      await fs.mkdir(SESSION_LOCK_FOLDER);
      await fs.writeText(SESSION_LOCK_PATH, JSON.stringify(record, null, 2));
    } catch (err) {
      this.#log(`début de session non enregistré : ${errorText(err)}`);
    }
  }

  /** Deletes the lock taken by `start`; a page that did not take it leaves the file alone. */
  async end(): Promise<void> {
    if (!this.#owned) return;
    const { fs } = this.#options;
    try {
      if (await fs.exists(SESSION_LOCK_PATH)) await fs.remove(SESSION_LOCK_PATH);
    } catch (err) {
      this.#log(`fin de session non enregistrée : ${errorText(err)}`);
    }
  }

  /** The recovery dialog has been answered: the crash is no longer news. */
  clearCrashed(): void {
    this.crashed = false;
    this.previous = null;
  }

  #log(message: string): void {
    (this.#options.log ?? console.warn)(`[session-lock] ${message}`);
  }
}
