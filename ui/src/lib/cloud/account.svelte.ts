import type { SplashUser } from '$lib/session/account';
import { resolveAvatar } from './base';
import { isRecord, type CloudClient } from './client';
import type { Vault } from './vault';

/*
 * The account: sign-in through the system browser and the program's `velmiran://` link, the
 * signed-in user, and the sign-out. The main window runs the flow; the splash window only
 * restores the session (see `userOfToken`).
 */

export type CloudUser = SplashUser;
export type SignInStatus = 'idle' | 'waiting' | 'verifying' | 'success' | 'error';

export const PENDING_LIFETIME_MS = 15 * 60_000;
export const SUCCESS_CLOSE_MS = 1_800;
export const SUCCESS_CLOSE_REDUCED_MS = 1_600;
export const HINT_AFTER_MS = 45_000;
const AVATAR_WAIT_MS = 600;

export const SIGN_IN_TEXTS = {
  exchangeFailed:
    "Le serveur n'a pas confirmé la connexion. Vérifiez votre accès à internet, puis réessayez.",
  profileFailed:
    "Votre compte a bien été reconnu, mais son profil n'a pas pu être chargé. Réessayez.",
  browserFailed: "Velmiran n'a pas pu ouvrir votre navigateur. Réessayez.",
  stateMismatch:
    '[auth] retour de connexion ignoré : aucune connexion en attente ne lui correspond',
  signedOut: 'Déconnecté.',
} as const;

/** 24 random bytes, base64url without padding: 32 characters. */
export function newPendingState(randomBytes: (length: number) => Uint8Array): string {
  let binary = '';
  for (const byte of randomBytes(24)) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** The profile as the service describes it; null without a `user` object. */
export function userFromSession(body: unknown, base: string): CloudUser | null {
  const user = isRecord(body) ? body.user : undefined;
  if (!isRecord(user)) return null;
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  const result: CloudUser = {
    id: text(user.id),
    name: text(user.name) || text(user.email) || 'Utilisateur',
    email: text(user.email),
  };
  const image =
    typeof user.image === 'string' && user.image ? resolveAvatar(user.image, base) : undefined;
  if (image) result.image = image;
  return result;
}

export type SessionCheck =
  | { kind: 'user'; user: CloudUser }
  | { kind: 'refused'; status: 401 | 403 }
  | { kind: 'unreachable'; error: unknown };

/**
 * The profile of a stored token. Only a definite refusal (401, 403, or a session answer without
 * a user) says the token is dead; anything else (offline, outage) says nothing about it.
 */
export async function checkSession(client: CloudClient, token: string): Promise<SessionCheck> {
  const base = await client.baseUrl();
  const outcome = await client.send('/api/auth/get-session', {
    auth: 'none',
    headers: { Authorization: `Bearer ${token}` },
  });
  if (outcome.kind !== 'answer') return { kind: 'unreachable', error: outcome.kind };
  const { status, ok, json } = outcome.answer;
  if (status === 401 || status === 403) return { kind: 'refused', status };
  if (!ok) return { kind: 'unreachable', error: `HTTP ${status}` };
  const user = userFromSession(json, base);
  return user ? { kind: 'user', user } : { kind: 'refused', status: 401 };
}

export type CallbackResult =
  { kind: 'ignored' } | { kind: 'authenticated'; user: CloudUser | null };

export interface AccountPorts {
  client: CloudClient;
  vault: Vault;
  openUrl: (url: string) => Promise<void>;
  randomBytes: (length: number) => Uint8Array;
  now?: () => number;
  preloadImage?: (url: string) => Promise<void>;
  reducedMotion?: () => boolean;
  notify?: (message: string, kind: 'info' | 'warn' | 'error') => void;
  log?: Pick<Console, 'info' | 'warn' | 'error'>;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

/** The sign-out steps of the other features, run in this order after the token is gone. */
export interface SignOutSteps {
  pauseAnalytics?: () => void;
  /** Empties the members cache too; a project's team and the recent collaborators live only in
   * the dialog that shows them. */
  resetCloudAccount?: () => void;
  resetLibraryMarks?: () => void;
  stopUserStream?: () => void;
  resetNotifications?: () => void;
  clearProfiles?: () => void;
}

const CALLBACK_PATH = /^\/callback(?:\/([A-Za-z0-9_-]+))?$/;

export class Account {
  currentUser: CloudUser | null = $state.raw(null);
  status: SignInStatus = $state('idle');
  welcomed: CloudUser | null = $state.raw(null);
  error: string | null = $state(null);
  /** "Rien ne revient ?" after 45 s of waiting. */
  hint = $state(false);
  readonly signOutSteps: SignOutSteps = {};
  readonly #p: AccountPorts;
  #pending: { state: string; at: number } | null = null;
  #statusTimer: unknown = null;
  #signedInListeners = new Set<(user: CloudUser) => void>();

  constructor(ports: AccountPorts) {
    this.#p = ports;
  }

  get signedIn(): boolean {
    return this.currentUser !== null;
  }

  #now(): number {
    return (this.#p.now ?? Date.now)();
  }

  #setStatus(status: SignInStatus): void {
    this.status = status;
    this.hint = false;
    const clear = this.#p.clearTimer ?? clearTimeout;
    if (this.#statusTimer !== null) clear(this.#statusTimer as ReturnType<typeof setTimeout>);
    this.#statusTimer = null;
    const set = this.#p.setTimer ?? setTimeout;
    if (status === 'waiting') this.#statusTimer = set(() => (this.hint = true), HINT_AFTER_MS);
    if (status === 'success') {
      const delay = this.#p.reducedMotion?.() ? SUCCESS_CLOSE_REDUCED_MS : SUCCESS_CLOSE_MS;
      this.#statusTimer = set(() => this.closeSignInSuccess(), delay);
    }
  }

  /** Runs for every user that becomes signed in (at start with the splash's user too). */
  onSignedIn(listener: (user: CloudUser) => void): () => void {
    this.#signedInListeners.add(listener);
    return () => this.#signedInListeners.delete(listener);
  }

  /** The user the start-up resolved. */
  adopt(user: CloudUser | null): void {
    const was = this.currentUser;
    this.currentUser = user;
    if (user && !was) for (const listener of this.#signedInListeners) listener(user);
  }

  #freshPending(): string {
    if (!this.#pending || this.#now() - this.#pending.at > PENDING_LIFETIME_MS) {
      this.#pending = { state: newPendingState(this.#p.randomBytes), at: this.#now() };
    }
    return this.#pending.state;
  }

  async #openSignInPage(): Promise<void> {
    const base = await this.#p.client.baseUrl();
    const redirect = `velmiran://auth/callback/${this.#freshPending()}`;
    try {
      await this.#p.openUrl(`${base}/auth/desktop?redirect_url=${encodeURIComponent(redirect)}`);
    } catch (error) {
      this.#p.log?.warn('[auth] ouverture du navigateur impossible :', error);
      if (this.status === 'waiting') {
        this.error = SIGN_IN_TEXTS.browserFailed;
        this.#setStatus('error');
      }
    }
  }

  startSignIn(): Promise<void> {
    if (this.status !== 'idle' && this.status !== 'error') return Promise.resolve();
    this.welcomed = null;
    this.error = null;
    this.#setStatus('waiting');
    return this.#openSignInPage();
  }

  reopenSignInPage(): Promise<void> {
    return this.status === 'waiting' ? this.#openSignInPage() : Promise.resolve();
  }

  cancelSignIn(): void {
    if (this.status === 'waiting' || this.status === 'error') this.#setStatus('idle');
  }

  closeSignInSuccess(): void {
    if (this.status === 'success') this.#setStatus('idle');
  }

  /** Steps 1 to 8 of a returning sign-in link; throws when the exchange or the storing failed. */
  async handleAuthCallback(link: string): Promise<CallbackResult> {
    let url: URL;
    try {
      url = new URL(link);
    } catch {
      return { kind: 'ignored' };
    }
    // Custom schemes keep the host in `host`; the path starts after it.
    const match = url.host === 'auth' ? CALLBACK_PATH.exec(url.pathname) : null;
    if (!match) return { kind: 'ignored' };
    const oneTimeToken = url.searchParams.get('token');
    if (!oneTimeToken) return { kind: 'ignored' };
    const pending = this.#pending;
    if (
      !match[1] ||
      !pending ||
      pending.state !== match[1] ||
      this.#now() - pending.at > PENDING_LIFETIME_MS
    ) {
      this.#p.log?.info(SIGN_IN_TEXTS.stateMismatch);
      return { kind: 'ignored' };
    }
    this.#pending = null;
    this.error = null;
    this.#setStatus('verifying');
    const bearer = await this.#exchange(oneTimeToken);
    await this.#p.vault.storeBearerToken(bearer);
    const check = await checkSession(this.#p.client, bearer);
    return { kind: 'authenticated', user: check.kind === 'user' ? check.user : null };
  }

  async #exchange(oneTimeToken: string): Promise<string> {
    const outcome = await this.#p.client.send('/api/auth/one-time-token/verify', {
      method: 'POST',
      auth: 'none',
      body: { token: oneTimeToken },
    });
    if (outcome.kind !== 'answer') throw new Error("Échec de l'échange du token OTT: réseau");
    const { ok, status, json } = outcome.answer;
    if (!ok) throw new Error(`Échec de l'échange du token OTT: ${status}`);
    const session = isRecord(json) ? json.session : undefined;
    const token = isRecord(session) ? session.token : undefined;
    if (typeof token !== 'string' || !token) {
      throw new Error('Bearer token introuvable dans la réponse OTT');
    }
    return token;
  }

  /** A `velmiran://` link other than a join link, as the main window receives it. */
  async receiveLink(link: string): Promise<void> {
    let result: CallbackResult;
    try {
      result = await this.handleAuthCallback(link);
    } catch (error) {
      this.#p.log?.warn('[auth] échange du jeton à usage unique impossible :', error);
      this.error = SIGN_IN_TEXTS.exchangeFailed;
      this.#setStatus('error');
      return;
    }
    if (result.kind === 'ignored') return;
    const user = result.user;
    if (!user) {
      this.error = SIGN_IN_TEXTS.profileFailed;
      this.#setStatus('error');
      return;
    }
    await this.#p.vault.storeUserName(user.name);
    this.adopt(user);
    if (user.image && this.#p.preloadImage) {
      await Promise.race([
        this.#p.preloadImage(user.image).catch(() => {}),
        new Promise((resolve) => setTimeout(resolve, AVATAR_WAIT_MS)),
      ]);
    }
    this.welcomed = user;
    this.#setStatus('success');
  }

  /** Works offline too: every local trace of the session goes. */
  async signOut(): Promise<void> {
    try {
      await this.#p.vault.deleteBearerToken();
    } catch (error) {
      this.#p.log?.error('[auth] deleteBearerToken failed during signOut:', error);
    }
    const steps = this.signOutSteps;
    steps.pauseAnalytics?.();
    this.currentUser = null;
    for (const step of [
      steps.resetCloudAccount,
      steps.resetLibraryMarks,
      steps.stopUserStream,
      steps.resetNotifications,
      steps.clearProfiles,
    ]) {
      try {
        step?.();
      } catch (error) {
        this.#p.log?.warn('[auth] étape de déconnexion en échec :', error);
      }
    }
    this.#p.notify?.(SIGN_IN_TEXTS.signedOut, 'info');
  }
}
