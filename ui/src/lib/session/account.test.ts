import { describe, expect, it, vi } from 'vitest';
import {
  NO_ACCOUNT,
  PENDING_LOGIN_KEY,
  provisionalUser,
  resolveStartUser,
  type SplashUser,
  type StoredAccount,
  type TokenCheck,
} from './account';

const INES: SplashUser = { id: 'u1', name: 'Inès', email: 'ines@example.org' };

function account(
  token: string | null,
  check: TokenCheck,
): StoredAccount & { deleteToken: ReturnType<typeof vi.fn> } {
  return {
    ...NO_ACCOUNT,
    storedToken: async () => token,
    userOfToken: async () => check,
    deleteToken: vi.fn(async () => {}),
    offerSignIn: async () => INES,
  };
}

function storage(entries: Record<string, string> = {}) {
  const values = new Map(Object.entries(entries));
  return {
    getItem: (key: string) => values.get(key) ?? null,
    removeItem: (key: string) => void values.delete(key),
    values,
  };
}

describe('the user the session starts with', () => {
  const provisional = provisionalUser('Inès (hors ligne)');

  it.each([
    ['a token of a known user gives that user', 't', { kind: 'user', user: INES }, INES, false],
    ['a token refused with 401 is deleted', 't', { kind: 'refused', status: 401 }, null, true],
    ['a token refused with 403 is deleted', 't', { kind: 'refused', status: 403 }, null, true],
    [
      'an unreachable service keeps the token and the stored name',
      't',
      { kind: 'unreachable', error: 'hors ligne' },
      provisional,
      false,
    ],
    ['no token gives no user', null, { kind: 'user', user: INES }, null, false],
  ] as const)('%s', async (_case, token, check, user, deleted) => {
    const stored = account(token, check);
    expect(await resolveStartUser(stored, provisional, storage())).toEqual(user);
    expect(stored.deleteToken.mock.calls.length > 0).toBe(deleted);
  });

  it('answers a pending sign-in request with the offer, once', async () => {
    const stored = account('t', { kind: 'refused', status: 401 });
    const store = storage({ [PENDING_LOGIN_KEY]: '1' });
    expect(await resolveStartUser(stored, null, store)).toEqual(INES);
    expect(store.values.has(PENDING_LOGIN_KEY)).toBe(false);
    expect(stored.deleteToken).not.toHaveBeenCalled();
  });

  it('knows a stored name as a user with no id nor e-mail', () => {
    expect(provisionalUser('Inès')).toEqual({ id: '', name: 'Inès', email: '' });
    expect(provisionalUser(null)).toBeNull();
  });
});
