import type { NoticeAction, NoticeKind, NoticePerson } from '$lib/bridge/notices.svelte';
import { isRecord } from './client';
import type { Clock, TimerId } from './clock';
import {
  DRIFT_LIMIT_S,
  DriftController,
  frameTolerance,
  type DriftAction,
  type LocalPlayer,
} from './drift';
import type { Member, RemoteCursor } from './room.svelte';

/*
 * Following another member's playback, and the shared playback session a host runs for the
 * others: the state, the session's announcements and playback messages, and the detection of
 * the user taking back control. The local player is reached through ports; clock times in ms.
 */

export const FOLLOW_TEXTS = {
  unknownPosition: 'Position inconnue',
  sessionUnavailable: 'Session impossible : connexion temps réel indisponible.',
  sessionEnded: 'Session terminée.',
  sessionStarted: (name: string) => `${name} a démarré une session.`,
  joinSession: 'Rejoindre la session',
  hostBusy: (name: string) => `${name} anime déjà une session`,
  tookOverSession: 'Vous avez repris la main : session quittée.',
  tookOverFollow: 'Vous avez repris la main : suivi arrêté.',
} as const;

export const ANNOUNCE_EVERY_MS = 10_000;
export const SESSION_LIVE_MS = 30_000;
export const SESSION_CHECK_MS = 5_000;
export const SEEK_SEND_MS = 100;
/** No correction this soon after the user's own pointer, key (or, in a session, wheel) press. */
export const GESTURE_HOLD_MS = 1_000;
/** A follow target applied this recently still explains a local seek. */
export const FOLLOW_FRESH_MS = 1_200;
/** A local event this long after the last applied command is the user's. */
export const TAKE_OVER_MS = 600;
const PLAY_NEAR_S = 0.1;
const DEFAULT_HOST_NAME = 'Un collaborateur';

export interface FollowState {
  targetUserId: string | null;
  targetName: string;
}

export interface SessionState {
  hostUserId: string | null;
  hostName: string;
  lastAnnounceMs: number | null;
  joined: boolean;
  hosting: boolean;
  lastAppliedAtMs: number;
}

export type LocalEvent = 'play' | 'pause' | 'seeking' | 'seeked';
export type Gesture = 'pointer' | 'key' | 'wheel';

export interface SharedPlaybackPorts {
  clock: Clock;
  send(message: Record<string, unknown>): boolean;
  self(): Member | null;
  cursorOf(userId: string): RemoteCursor | undefined;
  local(): LocalPlayer;
  /** Moves, plays or pauses the local player. */
  apply(action: DriftAction): void;
  notice(
    message: string,
    kind: NoticeKind,
    ms: number,
    action?: NoticeAction,
    person?: NoticePerson,
  ): void;
  /** The follow or session state changed (the playhead broadcast says whom this member follows). */
  changed(): void;
}

const noSession = (): SessionState => ({
  hostUserId: null,
  hostName: '',
  lastAnnounceMs: null,
  joined: false,
  hosting: false,
  lastAppliedAtMs: -Infinity,
});

export class SharedPlayback {
  follow = $state<FollowState>({ targetUserId: null, targetName: '' });
  collabSession = $state<SessionState>(noSession());

  private readonly drift: DriftController;
  /** The last command applied to the local player, for telling its events from the user's. */
  private applied: { t: number; at: number } | null = null;
  private gestures: Record<Gesture, number> = {
    pointer: -Infinity,
    key: -Infinity,
    wheel: -Infinity,
  };
  private announceTimer: TimerId | null = null;
  private checkTimer: TimerId | null = null;
  private holdTimer: TimerId | null = null;
  private seekTimer: TimerId | null = null;
  private lastSeekSent = -Infinity;
  private pendingSeek: number | null = null;

  constructor(private readonly ports: SharedPlaybackPorts) {
    this.drift = new DriftController(ports.clock);
  }

  private get now(): number {
    return this.ports.clock.now();
  }

  /** The member whose playhead the local player keeps step with, if any. */
  get pilot(): string | null {
    if (this.follow.targetUserId) return this.follow.targetUserId;
    return this.collabSession.joined ? this.collabSession.hostUserId : null;
  }

  /** Another member's session whose last announcement is less than 30 s old. */
  sessionIsLive(): boolean {
    const at = this.collabSession.lastAnnounceMs;
    return at !== null && this.now - at < SESSION_LIVE_MS;
  }

  /** Why this member may not start a session now; null when it may. */
  hostingRefusal(): string | null {
    const s = this.collabSession;
    if (s.hosting || !s.hostUserId || !this.sessionIsLive()) return null;
    return FOLLOW_TEXTS.hostBusy(s.hostName || DEFAULT_HOST_NAME);
  }

  // ——— follow mode ———

  /** Follows `member`; refused (false, with its notice) while its playhead is unknown. */
  startFollowing(member: Member): boolean {
    if (!this.ports.cursorOf(member.userId)) {
      this.ports.notice(FOLLOW_TEXTS.unknownPosition, 'info', 3_000);
      return false;
    }
    this.leaveSession();
    this.stopHosting();
    if (this.applied && this.now - this.applied.at > TAKE_OVER_MS) this.applied = null;
    this.drift.reset();
    this.follow = { targetUserId: member.userId, targetName: member.name };
    this.ports.changed();
    this.keepStep(member.userId);
    return true;
  }

  stopFollowing(): void {
    if (!this.follow.targetUserId) return;
    this.follow = { targetUserId: null, targetName: '' };
    this.cancel('holdTimer');
    this.ports.changed();
  }

  /** Stops following and leaves a joined session. */
  stopAll(): void {
    this.stopFollowing();
    this.leaveSession();
  }

  // ——— shared playback session ———

  startHosting(): void {
    const self = this.ports.self();
    if (!self || this.hostingRefusal()) return;
    this.stopFollowing();
    this.collabSession = {
      ...noSession(),
      hosting: true,
      hostUserId: self.userId,
      hostName: self.name,
      lastAnnounceMs: this.now,
    };
    if (!this.ports.send({ type: 'session', event: 'started' })) {
      this.clearSession();
      this.ports.notice(FOLLOW_TEXTS.sessionUnavailable, 'warn', 4_000);
      return;
    }
    this.scheduleAnnounce();
    this.ports.changed();
  }

  stopHosting(): void {
    if (!this.collabSession.hosting) return;
    this.collabSession = { ...this.collabSession, hosting: false };
    this.ports.send({ type: 'session', event: 'ended' });
    this.clearSession();
  }

  /** Reminds the room of this member's session (every 10 s, and when a member joins). */
  announceHosting(): void {
    if (!this.collabSession.hosting) return;
    this.collabSession = { ...this.collabSession, lastAnnounceMs: this.now };
    this.ports.send({ type: 'session', event: 'started' });
  }

  joinSession(): void {
    const s = this.collabSession;
    if (!s.hostUserId || s.hosting) return;
    this.stopFollowing();
    this.drift.reset();
    this.collabSession = { ...s, joined: true };
    this.ports.changed();
    this.keepStep(s.hostUserId);
  }

  leaveSession(): void {
    if (!this.collabSession.joined) return;
    this.collabSession = { ...this.collabSession, joined: false };
    this.cancel('holdTimer');
    this.ports.changed();
  }

  /** A `session` message from the room. */
  applySessionMessage(message: Record<string, unknown>): void {
    const { event, host } = message;
    if ((event !== 'started' && event !== 'ended') || !isRecord(host)) return;
    if (typeof host.userId !== 'string') return;
    const s = this.collabSession;
    if (host.userId === this.ports.self()?.userId || s.hosting) return;
    const name = typeof host.name === 'string' && host.name ? host.name : DEFAULT_HOST_NAME;
    if (event === 'ended') {
      if (s.hostUserId === host.userId) this.endSession(true);
      return;
    }
    if (s.hostUserId && s.hostUserId !== host.userId && this.sessionIsLive()) return;
    const isNew = s.hostUserId !== host.userId;
    this.collabSession = {
      ...s,
      hostUserId: host.userId,
      hostName: name,
      lastAnnounceMs: this.now,
      joined: isNew ? false : s.joined,
    };
    this.scheduleCheck();
    if (!isNew) return;
    this.ports.changed();
    this.ports.notice(
      FOLLOW_TEXTS.sessionStarted(name),
      'info',
      12_000,
      { label: FOLLOW_TEXTS.joinSession, onClick: () => this.joinSession() },
      { userId: host.userId, name },
    );
  }

  /** A member left, or the roster lacks the host: that member's session ends here. */
  clearSessionIfHost(userId: string): void {
    const s = this.collabSession;
    if (!s.hosting && s.hostUserId === userId) this.endSession(true);
  }

  /** A member left the room. */
  memberLeft(userId: string): void {
    if (this.follow.targetUserId === userId) this.stopFollowing();
    this.clearSessionIfHost(userId);
  }

  /** The roster was replaced: whoever is no longer there is not followed any more. */
  rosterReplaced(peers: readonly Member[]): void {
    const here = new Set(peers.map((peer) => peer.userId));
    const target = this.follow.targetUserId;
    if (target && !here.has(target)) this.stopFollowing();
    const host = this.collabSession.hostUserId;
    if (host && !here.has(host)) this.clearSessionIfHost(host);
  }

  /** A `playback` message of the host: the joined member's player does the same. */
  applyPlaybackMessage(message: Record<string, unknown>): void {
    const s = this.collabSession;
    const { event, t, fromUserId } = message;
    if (!s.joined || typeof fromUserId !== 'string' || fromUserId !== s.hostUserId) return;
    if (typeof t !== 'number' || !Number.isFinite(t) || t < 0) return;
    const local = this.ports.local();
    let action: DriftAction;
    if (event === 'play')
      action =
        !local.playing && Math.abs(local.t - t) <= PLAY_NEAR_S
          ? { kind: 'play' }
          : { kind: 'play', t };
    else if (event === 'pause') action = { kind: 'pause', t };
    else if (event === 'seek') {
      if (!local.playing && Math.abs(local.t - t) <= frameTolerance(local.frameSec)) return;
      action = { kind: 'seek', t };
    } else return;
    this.applyAction(action, local);
    this.noteSessionApplied();
  }

  noteSessionApplied(): void {
    this.collabSession = { ...this.collabSession, lastAppliedAtMs: this.now };
  }

  /** The host's player played, paused or finished a seek: the joined members are told. */
  sendPlayback(event: 'play' | 'pause' | 'seek', t: number): void {
    if (!this.collabSession.hosting || !Number.isFinite(t)) return;
    if (event !== 'seek') {
      this.ports.send({ type: 'playback', event, t });
      return;
    }
    this.pendingSeek = t;
    if (this.seekTimer !== null) return;
    const wait = this.lastSeekSent + SEEK_SEND_MS - this.now;
    if (wait <= 0) this.sendSeek();
    else
      this.seekTimer = this.ports.clock.setTimeout(() => {
        this.seekTimer = null;
        this.sendSeek();
      }, wait);
  }

  private sendSeek(): void {
    if (this.pendingSeek === null || !this.collabSession.hosting) return;
    this.ports.send({ type: 'playback', event: 'seek', t: this.pendingSeek });
    this.pendingSeek = null;
    this.lastSeekSent = this.now;
  }

  // ——— keeping step ———

  /** The user pressed a pointer button or a key, or turned the wheel. */
  noteGesture(gesture: Gesture): void {
    this.gestures[gesture] = this.now;
  }

  /** Another member's cursor changed. */
  cursorUpdated(userId: string): void {
    if (userId === this.pilot) this.keepStep(userId);
  }

  private gestureHold(): number {
    const last = Math.max(
      this.gestures.pointer,
      this.gestures.key,
      this.collabSession.joined ? this.gestures.wheel : -Infinity,
    );
    return last + GESTURE_HOLD_MS - this.now;
  }

  private keepStep(userId: string): void {
    const cursor = this.ports.cursorOf(userId);
    if (!cursor) return;
    const hold = this.gestureHold();
    if (hold > 0) {
      // Decided once the user's hands are off, with the cursor known then.
      this.cancel('holdTimer');
      this.holdTimer = this.ports.clock.setTimeout(() => {
        this.holdTimer = null;
        if (this.pilot === userId) this.keepStep(userId);
      }, hold);
      return;
    }
    const local = this.ports.local();
    const action = this.drift.decide(cursor.t, cursor.playing === true, local);
    if (action) this.applyAction(action, local);
  }

  private applyAction(action: DriftAction, local: LocalPlayer): void {
    this.applied = {
      t: 't' in action && action.t !== undefined ? action.t : local.t,
      at: this.now,
    };
    this.ports.apply(action);
  }

  /** A play, pause or seek of the local player: the user's own ends following or the session. */
  localEvent(event: LocalEvent, local: LocalPlayer): void {
    const joined = this.collabSession.joined;
    if (!joined && !this.follow.targetUserId) return;
    const now = this.now;
    const seek = event === 'seeking' || event === 'seeked';
    const target = this.applied;
    const fresh = target !== null && (joined || now - target.at < FOLLOW_FRESH_MS);
    const tolerance = local.playing ? DRIFT_LIMIT_S : frameTolerance(local.frameSec);
    if (seek && target && fresh && Math.abs(local.t - target.t) <= tolerance) return;
    const lastApplied = Math.max(
      joined ? this.collabSession.lastAppliedAtMs : -Infinity,
      target?.at ?? -Infinity,
    );
    const userSeek =
      seek &&
      !local.playing &&
      target !== null &&
      now - Math.max(this.gestures.pointer, this.gestures.key) < GESTURE_HOLD_MS;
    if (now - lastApplied >= TAKE_OVER_MS || userSeek) this.takeOver();
  }

  /** The local undo history changed: a follower who edits has taken over. */
  historyChanged(): void {
    if (this.follow.targetUserId) this.takeOver();
  }

  private takeOver(): void {
    if (this.collabSession.joined) {
      this.leaveSession();
      this.ports.notice(FOLLOW_TEXTS.tookOverSession, 'info', 4_000);
    } else if (this.follow.targetUserId) {
      this.stopFollowing();
      this.ports.notice(FOLLOW_TEXTS.tookOverFollow, 'info', 4_000);
    }
  }

  // ——— timers and reset ———

  private endSession(withNotice: boolean): void {
    const joined = this.collabSession.joined;
    this.clearSession();
    if (withNotice && joined) this.ports.notice(FOLLOW_TEXTS.sessionEnded, 'info', 4_000);
  }

  private clearSession(): void {
    const had = this.collabSession.hostUserId !== null || this.collabSession.joined;
    this.collabSession = noSession();
    for (const timer of ['announceTimer', 'checkTimer', 'seekTimer'] as const) this.cancel(timer);
    this.pendingSeek = null;
    if (had) this.ports.changed();
  }

  private scheduleAnnounce(): void {
    this.cancel('announceTimer');
    this.announceTimer = this.ports.clock.setTimeout(() => {
      this.announceTimer = null;
      if (!this.collabSession.hosting) return;
      this.announceHosting();
      this.scheduleAnnounce();
    }, ANNOUNCE_EVERY_MS);
  }

  /** Every 5 s while another member's session is known: a silent host's session goes. */
  private scheduleCheck(): void {
    if (this.checkTimer !== null) return;
    this.checkTimer = this.ports.clock.setTimeout(() => {
      this.checkTimer = null;
      const s = this.collabSession;
      if (!s.hostUserId || s.hosting) return;
      if (!this.sessionIsLive()) this.clearSession();
      else this.scheduleCheck();
    }, SESSION_CHECK_MS);
  }

  private cancel(timer: 'announceTimer' | 'checkTimer' | 'holdTimer' | 'seekTimer'): void {
    const id = this[timer];
    if (id !== null) this.ports.clock.clearTimeout(id);
    this[timer] = null;
  }

  /** The room was left: neither following nor any session. */
  reset(): void {
    this.follow = { targetUserId: null, targetName: '' };
    this.clearSession();
    this.cancel('holdTimer');
    this.applied = null;
    this.drift.reset();
  }
}
