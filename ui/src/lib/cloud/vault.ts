/*
 * The page's secrets (bearer token, device id, user name) in the shell's encrypted store. Only
 * the main window opens the snapshot; other windows ask it over "vault:request" and
 * "vault:response". Every read or write of the token is handed to the native media relay. The
 * token itself never reaches a log line: only its length.
 */

const CLIENT = 'velmiran';
const HEALTH_KEY = '__health__';
const TOKEN_KEY = 'bearer-token';
const DEVICE_KEY = 'device-id';
const NAME_KEY = 'user-name';
const BRIDGE_ATTEMPT_MS = 1_500;
const BRIDGE_DEADLINE_MS = 60_000;

export interface SecretStorePort {
  initialize(snapshotPath: string, password: string): Promise<unknown>;
  loadClient(snapshotPath: string, client: string): Promise<void>;
  createClient(snapshotPath: string, client: string): Promise<void>;
  getStoreRecord(snapshotPath: string, client: string, key: string): Promise<Uint8Array | null>;
  saveStoreRecord(
    snapshotPath: string,
    client: string,
    key: string,
    value: Uint8Array,
  ): Promise<void>;
  removeStoreRecord(snapshotPath: string, client: string, key: string): Promise<unknown>;
  save(snapshotPath: string): Promise<void>;
}

export interface VaultOwnerPorts {
  store: SecretStorePort;
  snapshotPath: () => Promise<string>;
  password: () => Promise<string>;
  /** `audio_cloud_set_auth`: the media relay's token. */
  setRelayToken: (token: string | null) => Promise<unknown>;
  exists: (path: string) => Promise<boolean>;
  rename: (from: string, to: string) => Promise<void>;
  randomUUID: () => string;
  sleep?: (ms: number) => Promise<void>;
  log?: Pick<Console, 'warn' | 'error' | 'info'>;
}

/** The operations every window has; the main window runs them, the others ask it. */
export interface Vault {
  storeBearerToken(token: string): Promise<void>;
  getBearerToken(): Promise<string | null>;
  getBearerTokenStrict(): Promise<string | null>;
  deleteBearerToken(): Promise<void>;
  getOrCreateDeviceId(): Promise<string>;
  storeUserName(name: string): Promise<void>;
  getStoredUserName(): Promise<string | null>;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();
const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function textOf(bytes: Uint8Array | null): string | null {
  if (!bytes || bytes.length === 0) return null;
  const text = decoder.decode(bytes);
  return text === '' ? null : text;
}

/** The main window's store: one operation at a time, opened once and repaired when damaged. */
export class VaultOwner implements Vault {
  readonly #p: VaultOwnerPorts;
  readonly #log: Pick<Console, 'warn' | 'error' | 'info'>;
  #queue: Promise<unknown> = Promise.resolve();
  #opened: Promise<string> | null = null;
  #client: Promise<string> | null = null;

  constructor(ports: VaultOwnerPorts) {
    this.#p = ports;
    this.#log = ports.log ?? console;
  }

  /** Runs after every earlier operation has settled. */
  #serial<T>(work: () => Promise<T>): Promise<T> {
    const run = this.#queue.then(work, work);
    this.#queue = run.catch(() => {});
    return run;
  }

  #open(): Promise<string> {
    this.#opened ??= (async () => {
      const path = await this.#p.snapshotPath();
      await this.#p.store.initialize(path, await this.#p.password());
      return path;
    })().catch((error) => {
      this.#opened = null;
      throw error;
    });
    return this.#opened;
  }

  async #healthy(path: string): Promise<boolean> {
    const sleep = this.#p.sleep ?? defaultSleep;
    for (let attempt = 0; attempt < 2; attempt++) {
      if (attempt > 0) await sleep(50);
      try {
        await this.#p.store.getStoreRecord(path, CLIENT, HEALTH_KEY);
        return true;
      } catch {
        // tried again once
      }
    }
    return false;
  }

  async #openClient(): Promise<string> {
    const path = await this.#open();
    let loaded = true;
    try {
      await this.#p.store.loadClient(path, CLIENT);
    } catch {
      loaded = false;
    }
    if (!loaded || !(await this.#healthy(path))) {
      await this.#p.store.createClient(path, CLIENT);
      await this.#p.store.save(path);
    }
    return path;
  }

  /** The snapshot path with the client ready; a damaged snapshot is set aside once. */
  #ready(): Promise<string> {
    this.#client ??= (async () => {
      try {
        return await this.#openClient();
      } catch (error) {
        this.#log.warn('[vault] coffre inutilisable, remplacé par un coffre vide :', error);
        this.#opened = null;
        await this.#setAside();
        return await this.#openClient();
      }
    })().catch((error) => {
      this.#client = null;
      throw error;
    });
    return this.#client;
  }

  async #setAside(): Promise<void> {
    const path = await this.#p.snapshotPath();
    try {
      if (await this.#p.exists(path)) {
        await this.#p.rename(path, `${path}.corrupt-${this.#p.randomUUID().slice(0, 8)}`);
      }
    } catch (error) {
      this.#log.warn('[vault] mise de côté du coffre impossible :', error);
    }
  }

  async #read(key: string): Promise<string | null> {
    const path = await this.#ready();
    return textOf(await this.#p.store.getStoreRecord(path, CLIENT, key));
  }

  async #write(key: string, value: string): Promise<void> {
    const path = await this.#ready();
    await this.#p.store.saveStoreRecord(path, CLIENT, key, encoder.encode(value));
    await this.#p.store.save(path);
  }

  storeBearerToken(token: string): Promise<void> {
    return this.#serial(async () => {
      try {
        await this.#write(TOKEN_KEY, token);
        await this.#p.setRelayToken(token);
        this.#log.info(`[vault] jeton enregistré (${token.length} caractères)`);
      } catch (error) {
        this.#log.error('[vault] enregistrement du jeton impossible :', error);
        throw error;
      }
    });
  }

  getBearerTokenStrict(): Promise<string | null> {
    return this.#serial(async () => {
      const token = await this.#read(TOKEN_KEY);
      await this.#p.setRelayToken(token);
      return token;
    });
  }

  async getBearerToken(): Promise<string | null> {
    try {
      return await this.getBearerTokenStrict();
    } catch (error) {
      this.#log.warn('[vault] lecture du jeton impossible :', error);
      return null;
    }
  }

  deleteBearerToken(): Promise<void> {
    return this.#serial(async () => {
      try {
        // The relay loses the token first, even when the store is damaged.
        await this.#p.setRelayToken(null);
        const path = await this.#ready();
        await this.#p.store.removeStoreRecord(path, CLIENT, TOKEN_KEY);
        await this.#p.store.removeStoreRecord(path, CLIENT, NAME_KEY).catch(() => {});
        await this.#p.store.save(path);
      } catch (error) {
        this.#log.error('[vault] suppression du jeton impossible :', error);
      }
    });
  }

  getOrCreateDeviceId(): Promise<string> {
    return this.#serial(async () => {
      const existing = await this.#read(DEVICE_KEY).catch(() => null);
      if (existing) return existing;
      const id = this.#p.randomUUID();
      try {
        await this.#write(DEVICE_KEY, id);
      } catch (error) {
        this.#log.warn('[vault] identifiant d’appareil non enregistré :', error);
      }
      return id;
    });
  }

  storeUserName(name: string): Promise<void> {
    return this.#serial(() =>
      this.#write(NAME_KEY, name).catch((error) =>
        this.#log.error('[vault] enregistrement du nom impossible :', error),
      ),
    );
  }

  getStoredUserName(): Promise<string | null> {
    return this.#serial(() => this.#read(NAME_KEY).catch(() => null));
  }
}

export interface VaultRequest {
  id: string;
  op: string;
  args: unknown[];
}

export interface VaultResponse {
  id: string;
  ok: boolean;
  value?: unknown;
  error?: string;
}

type Handler = (...args: never[]) => Promise<unknown>;

export interface VaultEventsPort {
  listen<T>(event: string, handler: (payload: T) => void): Promise<() => void>;
  emit(event: string, payload: unknown): Promise<void>;
}

/** The main window answers the other windows' requests; returns the stop. */
export function serveVault(vault: Vault, events: VaultEventsPort): Promise<() => void> {
  const table: Record<string, Handler> = {
    getBearerToken: () => vault.getBearerToken(),
    storeBearerToken: (token: string) => vault.storeBearerToken(token),
    deleteBearerToken: () => vault.deleteBearerToken(),
    getOrCreateDeviceId: () => vault.getOrCreateDeviceId(),
    storeUserName: (name: string) => vault.storeUserName(name),
    getStoredUserName: () => vault.getStoredUserName(),
  };
  return events.listen<VaultRequest>('vault:request', (request) => {
    const handler = table[request.op];
    const answer = async (): Promise<VaultResponse> => {
      if (!handler) return { id: request.id, ok: false, error: `Unknown vault op: ${request.op}` };
      try {
        const value = await (handler as (...args: unknown[]) => Promise<unknown>)(
          ...(request.args ?? []),
        );
        return { id: request.id, ok: true, value: value ?? null };
      } catch (error) {
        return {
          id: request.id,
          ok: false,
          error: error instanceof Error ? error.message : String(error),
        };
      }
    };
    void answer().then((response) => events.emit('vault:response', response));
  });
}

export interface VaultRequesterPorts {
  events: VaultEventsPort;
  randomUUID: () => string;
  now?: () => number;
  attemptMs?: number;
  deadlineMs?: number;
  log?: Pick<Console, 'warn'>;
}

/** A window other than the main one: each operation asks the main window until it answers. */
export class VaultRequester implements Vault {
  readonly #p: VaultRequesterPorts;

  constructor(ports: VaultRequesterPorts) {
    this.#p = ports;
  }

  #attempt(op: string, args: unknown[]): Promise<VaultResponse | null> {
    const id = this.#p.randomUUID();
    return new Promise((resolve) => {
      let stop: (() => void) | null = null;
      let done = false;
      const finish = (response: VaultResponse | null) => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        stop?.();
        resolve(response);
      };
      const timer = setTimeout(() => finish(null), this.#p.attemptMs ?? BRIDGE_ATTEMPT_MS);
      this.#p.events
        .listen<VaultResponse>('vault:response', (response) => {
          if (response.id === id) finish(response);
        })
        .then((unlisten) => {
          stop = unlisten;
          if (done) unlisten();
          else return this.#p.events.emit('vault:request', { id, op, args });
        })
        .catch(() => finish(null));
    });
  }

  async #ask(op: string, args: unknown[] = []): Promise<unknown> {
    const now = this.#p.now ?? Date.now;
    const deadline = now() + (this.#p.deadlineMs ?? BRIDGE_DEADLINE_MS);
    let attempts = 0;
    do {
      attempts++;
      const response = await this.#attempt(op, args);
      if (response?.ok) return response.value ?? null;
      if (response) {
        (this.#p.log ?? console).warn(
          `[vault-bridge] owner reported error for "${op}":`,
          response.error,
        );
        return null;
      }
    } while (now() < deadline);
    throw new Error(
      `[vault-bridge] owner window did not answer "${op}" after ${attempts} attempts (60s)`,
    );
  }

  async storeBearerToken(token: string): Promise<void> {
    await this.#ask('storeBearerToken', [token]);
  }
  async getBearerToken(): Promise<string | null> {
    return ((await this.#ask('getBearerToken')) as string | null) ?? null;
  }
  getBearerTokenStrict(): Promise<string | null> {
    return this.getBearerToken();
  }
  async deleteBearerToken(): Promise<void> {
    await this.#ask('deleteBearerToken');
  }
  async getOrCreateDeviceId(): Promise<string> {
    const id = await this.#ask('getOrCreateDeviceId');
    return typeof id === 'string' && id ? id : this.#p.randomUUID();
  }
  async storeUserName(name: string): Promise<void> {
    await this.#ask('storeUserName', [name]);
  }
  async getStoredUserName(): Promise<string | null> {
    const name = await this.#ask('getStoredUserName');
    return typeof name === 'string' && name ? name : null;
  }
}
