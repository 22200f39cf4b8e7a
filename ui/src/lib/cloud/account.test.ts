import { describe, expect, it, vi } from 'vitest';
import {
  Account,
  checkSession,
  newPendingState,
  PENDING_LIFETIME_MS,
  SIGN_IN_TEXTS,
  userFromSession,
} from './account.svelte';
import { BASE, FakeService, json } from './test-cloud';
import type { Vault } from './vault';

function memoryVault(): Vault & { token: string | null; name: string | null; deletes: number } {
  return {
    token: null,
    name: null,
    deletes: 0,
    async storeBearerToken(token) {
      this.token = token;
    },
    async getBearerToken() {
      return this.token;
    },
    async getBearerTokenStrict() {
      return this.token;
    },
    async deleteBearerToken() {
      this.deletes++;
      this.token = null;
    },
    async getOrCreateDeviceId() {
      return 'device';
    },
    async storeUserName(name) {
      this.name = name;
    },
    async getStoredUserName() {
      return this.name;
    },
  };
}

function setUp() {
  const service = new FakeService()
    .on('POST', '/api/auth/one-time-token/verify', (request) =>
      (request.body as { token: string }).token === 'ott-1'
        ? json(200, { session: { token: 'bearer-1' } })
        : json(401, {}),
    )
    .on('GET', '/api/auth/get-session', (request) =>
      request.headers.authorization === 'Bearer bearer-1'
        ? json(200, { user: { id: 'u1', name: 'Alice', email: 'a@x.test', image: '/av/u1.png' } })
        : json(401, {}),
    );
  const vault = memoryVault();
  let clock = 1_000_000;
  const opened: string[] = [];
  const notices: string[] = [];
  const log = { info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  let byte = 0;
  const account = new Account({
    client: service.client(),
    vault,
    openUrl: async (url) => void opened.push(url),
    randomBytes: (n) => Uint8Array.from({ length: n }, () => byte++ % 256),
    now: () => clock,
    notify: (message) => notices.push(message),
    log,
    setTimer: () => 0,
    clearTimer: () => {},
  });
  const stateOf = (url: string) =>
    decodeURIComponent(new URL(url).searchParams.get('redirect_url')!).split('/').pop()!;
  return {
    service,
    vault,
    account,
    opened,
    notices,
    log,
    stateOf,
    advance: (ms: number) => (clock += ms),
  };
}

describe('sign-in', () => {
  it('makes a 32-character base64url state', () => {
    const state = newPendingState((n) => Uint8Array.from({ length: n }, (_, i) => 250 + i));
    expect(state).toMatch(/^[A-Za-z0-9_-]{32}$/);
  });

  it('opens the sign-in page and completes on the returning link', async () => {
    const { account, opened, vault, stateOf } = setUp();
    await account.startSignIn();
    expect(account.status).toBe('waiting');
    expect(opened[0]).toMatch(
      `${BASE}/auth/desktop?redirect_url=velmiran%3A%2F%2Fauth%2Fcallback%2F`,
    );
    const state = stateOf(opened[0]);
    await account.receiveLink(`velmiran://auth/callback/${state}?token=ott-1`);
    expect(account.status).toBe('success');
    expect(account.currentUser).toEqual({
      id: 'u1',
      name: 'Alice',
      email: 'a@x.test',
      image: `${BASE}/av/u1.png`,
    });
    expect([vault.token, vault.name]).toEqual(['bearer-1', 'Alice']);
    // The state was consumed: the same link again changes nothing.
    account.closeSignInSuccess();
    await account.receiveLink(`velmiran://auth/callback/${state}?token=ott-1`);
    expect(account.status).toBe('idle');
  });

  it('ignores links that do not match, carry no token or no pending state', async () => {
    const { account, opened, stateOf, service, log } = setUp();
    await account.startSignIn();
    const state = stateOf(opened[0]);
    const ignored = [
      'not a link',
      `velmiran://join/${state}?token=ott-1`,
      `velmiran://auth/other/${state}?token=ott-1`,
      `velmiran://auth/callback/${state}`,
      `velmiran://auth/callback/${state}?token=`,
      'velmiran://auth/callback?token=ott-1',
      'velmiran://auth/callback/someoneelse?token=ott-1',
      `velmiran://auth/callback/${state}!?token=ott-1`,
    ];
    for (const link of ignored) {
      expect(await account.handleAuthCallback(link), link).toEqual({ kind: 'ignored' });
    }
    expect(service.sent).toHaveLength(0);
    expect(log.info).toHaveBeenCalledWith(SIGN_IN_TEXTS.stateMismatch);
    expect(account.status).toBe('waiting');
  });

  it('keeps the state 15 minutes: reused before, renewed after, refused once expired', async () => {
    const { account, opened, stateOf, advance } = setUp();
    await account.startSignIn();
    advance(PENDING_LIFETIME_MS - 1);
    await account.reopenSignInPage();
    expect(stateOf(opened[1])).toBe(stateOf(opened[0]));
    advance(2);
    expect(
      await account.handleAuthCallback(
        `velmiran://auth/callback/${stateOf(opened[0])}?token=ott-1`,
      ),
    ).toEqual({
      kind: 'ignored',
    });
    await account.reopenSignInPage();
    expect(stateOf(opened[2])).not.toBe(stateOf(opened[0]));
  });

  it('reports each failure with its text', async () => {
    const cases: [string, string][] = [
      ['ott-bad', SIGN_IN_TEXTS.exchangeFailed],
      ['ott-no-session', SIGN_IN_TEXTS.exchangeFailed],
      ['ott-no-profile', SIGN_IN_TEXTS.profileFailed],
    ];
    for (const [ott, message] of cases) {
      const { account, opened, stateOf, service, vault } = setUp();
      service
        .on('POST', '/api/auth/one-time-token/verify', (request) => {
          const token = (request.body as { token: string }).token;
          if (token === 'ott-no-session') return json(200, { session: {} });
          if (token === 'ott-no-profile') return json(200, { session: { token: 'bearer-2' } });
          return json(401, {});
        })
        .on('GET', '/api/auth/get-session', () => json(200, {}));
      await account.startSignIn();
      await account.receiveLink(`velmiran://auth/callback/${stateOf(opened[0])}?token=${ott}`);
      expect([account.status, account.error], ott).toEqual(['error', message]);
      // Nothing is stored before the exchange succeeded; a profile failure keeps the token.
      expect(vault.token, ott).toBe(ott === 'ott-no-profile' ? 'bearer-2' : null);
      expect(account.currentUser).toBeNull();
    }
  });

  it('reports a browser that could not be opened', async () => {
    const { account } = setUp();
    const failing = new Account({
      client: new FakeService().client(),
      vault: memoryVault(),
      openUrl: async () => {
        throw new Error('no browser');
      },
      randomBytes: (n) => new Uint8Array(n),
    });
    await failing.startSignIn();
    expect([failing.status, failing.error]).toEqual(['error', SIGN_IN_TEXTS.browserFailed]);
    failing.cancelSignIn();
    expect(failing.status).toBe('idle');
    expect(account.status).toBe('idle');
  });

  it('signs out offline: token gone, every step run in order, "Déconnecté."', async () => {
    const { account, vault, notices, service } = setUp();
    vault.token = 'bearer-1';
    account.adopt({ id: 'u1', name: 'Alice', email: 'a@x.test' });
    service.on('GET', /.*/, () => 'offline');
    const order: string[] = [];
    Object.assign(account.signOutSteps, {
      pauseAnalytics: () => order.push(`analytics:${account.currentUser !== null}`),
      resetCloudAccount: () => order.push(`cloud:${account.currentUser !== null}`),
      resetLibraryMarks: () => order.push('marks'),
      stopUserStream: () => order.push('stream'),
      clearProfiles: () => {
        throw new Error('cache');
      },
    });
    await account.signOut();
    expect(vault.token).toBeNull();
    expect(account.currentUser).toBeNull();
    expect(order).toEqual(['analytics:true', 'cloud:false', 'marks', 'stream']);
    expect(notices).toEqual(['Déconnecté.']);
  });
});

describe('session restore', () => {
  it('tells a refused token from an unreachable service', async () => {
    const service = new FakeService();
    const client = service.client();
    const cases: [() => Response | 'offline', string][] = [
      [() => json(200, { user: { email: 'e@x.test' } }), 'user'],
      [() => json(401, {}), 'refused'],
      [() => json(403, {}), 'refused'],
      [() => json(200, { session: null }), 'refused'],
      [() => json(503, {}), 'unreachable'],
      [() => 'offline', 'unreachable'],
    ];
    for (const [answer, kind] of cases) {
      service.on('GET', '/api/auth/get-session', answer);
      expect((await checkSession(client, 'tok')).kind).toBe(kind);
    }
    expect(service.sent.every((r) => r.headers.authorization === 'Bearer tok')).toBe(true);
  });

  it('names a user without name nor e-mail "Utilisateur"', () => {
    expect(userFromSession({ user: {} }, BASE)).toEqual({ id: '', name: 'Utilisateur', email: '' });
    expect(userFromSession({ user: { email: 'e@x', image: 'data:x' } }, BASE)).toEqual({
      id: '',
      name: 'e@x',
      email: 'e@x',
    });
    expect(userFromSession({}, BASE)).toBeNull();
  });
});
