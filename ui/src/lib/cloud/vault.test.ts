import { describe, expect, it, vi } from 'vitest';
import {
  serveVault,
  VaultOwner,
  VaultRequester,
  type SecretStorePort,
  type VaultEventsPort,
} from './vault';

/** An in-memory secret store whose snapshot can be made unreadable (wrong password). */
class MemoryStore implements SecretStorePort {
  files = new Map<string, Map<string, Map<string, Uint8Array>>>();
  damaged = new Set<string>();
  calls: string[] = [];
  open = new Map<string, Map<string, Map<string, Uint8Array>>>();

  async initialize(path: string) {
    this.calls.push('initialize');
    if (this.damaged.has(path)) throw new Error('mot de passe du coffre invalide');
    this.open.set(path, this.files.get(path) ?? new Map());
  }
  #snapshot(path: string) {
    const snapshot = this.open.get(path);
    if (!snapshot) throw new Error(`coffre non ouvert : ${path}`);
    return snapshot;
  }
  #client(path: string, client: string) {
    const found = this.#snapshot(path).get(client);
    if (!found) throw new Error(`client du coffre introuvable : ${client}`);
    return found;
  }
  async loadClient(path: string, client: string) {
    this.#client(path, client);
  }
  async createClient(path: string, client: string) {
    this.calls.push('createClient');
    const snapshot = this.#snapshot(path);
    if (!snapshot.has(client)) snapshot.set(client, new Map());
  }
  async getStoreRecord(path: string, client: string, key: string) {
    return this.#client(path, client).get(key) ?? null;
  }
  async saveStoreRecord(path: string, client: string, key: string, value: Uint8Array) {
    this.calls.push(`save:${key}`);
    this.#client(path, client).set(key, value);
  }
  async removeStoreRecord(path: string, client: string, key: string) {
    this.calls.push(`remove:${key}`);
    this.#client(path, client).delete(key);
    return null;
  }
  async save(path: string) {
    this.files.set(path, this.#snapshot(path));
  }
}

function owner(store = new MemoryStore(), extra: Record<string, unknown> = {}) {
  const relay: (string | null)[] = [];
  const renamed: [string, string][] = [];
  const log = { info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  let uuid = 0;
  const vault = new VaultOwner({
    store,
    snapshotPath: async () => '/data/vault.hold',
    password: async () => 'pw',
    setRelayToken: async (token) => relay.push(token),
    exists: async () => true,
    rename: async (from, to) => {
      renamed.push([from, to]);
      store.damaged.delete(from);
    },
    randomUUID: () => `${++uuid}2345678-aaaa-bbbb-cccc-000000000000`,
    sleep: async () => {},
    log,
    ...extra,
  });
  return { vault, store, relay, renamed, log };
}

describe('VaultOwner', () => {
  it('keeps the token, hands every read and write to the media relay, and logs only its length', async () => {
    const { vault, relay, log } = owner();
    expect(await vault.getBearerTokenStrict()).toBeNull();
    await vault.storeBearerToken('secret-token-value');
    expect(await vault.getBearerToken()).toBe('secret-token-value');
    await vault.storeUserName('Alice');
    await vault.deleteBearerToken();
    expect(await vault.getBearerToken()).toBeNull();
    expect(await vault.getStoredUserName()).toBeNull();
    expect(relay).toEqual([null, 'secret-token-value', 'secret-token-value', null, null]);
    const logged = JSON.stringify([log.info.mock.calls, log.warn.mock.calls, log.error.mock.calls]);
    expect(logged).not.toContain('secret-token-value');
    expect(logged).toContain('18');
  });

  it('runs one operation at a time, in call order', async () => {
    const { vault, store } = owner();
    await Promise.all([
      vault.storeBearerToken('a'),
      vault.deleteBearerToken(),
      vault.storeUserName('N'),
    ]);
    expect(store.calls.filter((c) => c.startsWith('save:') || c.startsWith('remove:'))).toEqual([
      'save:bearer-token',
      'remove:bearer-token',
      'remove:user-name',
      'save:user-name',
    ]);
  });

  it('sets a snapshot it cannot open aside and starts an empty one', async () => {
    const store = new MemoryStore();
    store.damaged.add('/data/vault.hold');
    const { vault, renamed } = owner(store);
    expect(await vault.getBearerToken()).toBeNull();
    await vault.storeBearerToken('t');
    expect(renamed).toEqual([['/data/vault.hold', '/data/vault.hold.corrupt-12345678']]);
    expect(await vault.getBearerToken()).toBe('t');
  });

  it('pushes null to the relay before touching a broken store when deleting', async () => {
    const store = new MemoryStore();
    store.damaged.add('/data/vault.hold');
    const { vault, relay, log } = owner(store, { rename: async () => {} });
    await vault.deleteBearerToken();
    expect(relay).toEqual([null]);
    expect(log.error).toHaveBeenCalled();
  });

  it('keeps one device id, and gives a fresh unsaved one when saving fails', async () => {
    const { vault, store } = owner();
    const first = await vault.getOrCreateDeviceId();
    expect(await vault.getOrCreateDeviceId()).toBe(first);
    store.files.clear();
    store.open.clear();
    store.damaged.add('/data/vault.hold');
    const broken = owner(store, { rename: async () => {} });
    const a = await broken.vault.getOrCreateDeviceId();
    const b = await broken.vault.getOrCreateDeviceId();
    expect(a).not.toBe(b);
  });
});

/** Events delivered to every listener of every window, as the shell does. */
function bus(): VaultEventsPort {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  return {
    async listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler as (payload: unknown) => void);
      return () => set.delete(handler as (payload: unknown) => void);
    },
    async emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])])
        queueMicrotask(() => handler(payload));
    },
  };
}

describe('the vault bridge', () => {
  it("answers other windows' requests, refusing unknown operations", async () => {
    const events = bus();
    const { vault } = owner();
    await serveVault(vault, events);
    let n = 0;
    const requester = new VaultRequester({ events, randomUUID: () => `req-${++n}` });
    await requester.storeBearerToken('tok');
    expect(await requester.getBearerToken()).toBe('tok');
    expect(await requester.getBearerTokenStrict()).toBe('tok');
    const answers: unknown[] = [];
    await events.listen('vault:response', (payload) => answers.push(payload));
    await events.emit('vault:request', { id: 'x', op: 'getBearerTokenStrict', args: [] });
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    expect(answers[0]).toEqual({
      id: 'x',
      ok: false,
      error: 'Unknown vault op: getBearerTokenStrict',
    });
  });

  it('gives up after the deadline when no main window answers', async () => {
    vi.useFakeTimers();
    try {
      const requester = new VaultRequester({ events: bus(), randomUUID: () => 'r' });
      const asked = requester.getStoredUserName().catch((error: Error) => error.message);
      await vi.advanceTimersByTimeAsync(60_000);
      expect(await asked).toBe(
        '[vault-bridge] owner window did not answer "getStoredUserName" after 40 attempts (60s)',
      );
    } finally {
      vi.useRealTimers();
    }
  });

  it("reads an owner's error as an answer without a value", async () => {
    const events = bus();
    const failing = {
      getStoredUserName: async () => {
        throw new Error('coffre illisible');
      },
    } as never;
    await serveVault(failing, events);
    const log = { warn: vi.fn() };
    const requester = new VaultRequester({ events, randomUUID: () => 'q', log });
    expect(await requester.getStoredUserName()).toBeNull();
    expect(log.warn).toHaveBeenCalledWith(
      '[vault-bridge] owner reported error for "getStoredUserName":',
      'coffre illisible',
    );
  });
});
