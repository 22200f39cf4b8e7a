/** The signed-in user as the start-up hands it to the main window. */
export interface SplashUser {
  id: string;
  name: string;
  email: string;
  image?: string;
}

/** What the cloud service answered about a stored sign-in token. */
export type TokenCheck =
  | { kind: 'user'; user: SplashUser }
  /** The service refused the token (HTTP 401 or 403): it is no longer valid. */
  | { kind: 'refused'; status: 401 | 403 }
  /** No answer (offline, outage, other status): nothing is known about the token. */
  | { kind: 'unreachable'; error: unknown };

/**
 * The account kept on this device (secret store) and the sign-in through the browser, as the
 * start-up uses them.
 */
export interface StoredAccount {
  storedName(): Promise<string | null>;
  storeName(name: string): Promise<void>;
  storedToken(): Promise<string | null>;
  userOfToken(token: string): Promise<TokenCheck>;
  deleteToken(): Promise<void>;
  /** The sign-in offer; the signed-in user, or null when the user goes on without one. */
  offerSignIn(): Promise<SplashUser | null>;
}

/** This build keeps no account: the secret store and the sign-in come with their features. */
export const NO_ACCOUNT: StoredAccount = {
  storedName: async () => null,
  storeName: async () => {},
  storedToken: async () => null,
  userOfToken: async () => ({ kind: 'unreachable', error: 'aucun compte' }),
  deleteToken: async () => {},
  offerSignIn: async () => null,
};

export const PENDING_LOGIN_KEY = 'velmiran:pending-login';

/** A user known only by the name stored on this device. */
export function provisionalUser(name: string | null): SplashUser | null {
  return name ? { id: '', name, email: '' } : null;
}

/**
 * The user the session starts with. A pending sign-in request is consumed and answered by the
 * offer. A stored token gives its user; the token is deleted only when the service refuses it,
 * never because the service could not be reached: the user then starts with the stored name.
 */
export async function resolveStartUser(
  account: StoredAccount,
  provisional: SplashUser | null,
  storage: Pick<Storage, 'getItem' | 'removeItem'> | null,
): Promise<SplashUser | null> {
  if (storage?.getItem(PENDING_LOGIN_KEY) != null) {
    storage.removeItem(PENDING_LOGIN_KEY);
    return account.offerSignIn();
  }
  const token = await account.storedToken();
  if (!token) return null;
  const check = await account.userOfToken(token);
  if (check.kind === 'user') return check.user;
  if (check.kind === 'unreachable') return provisional;
  await account.deleteToken();
  return null;
}
