import { isRecord } from './client';
import type { Clock, TimerId } from './clock';
import type { LockEntry, Member, RemoteCursor } from './room.svelte';

/*
 * Presence of the room's members: their colours, and the phrase locks that decide who may edit
 * which phrase.
 */

const HUES = [0, 30, 60, 90, 120, 150, 180, 210, 240, 270, 310, 330];

export function memberHash(id: string): number {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0;
  return h % HUES.length;
}

export function colourOfIndex(index: number): string {
  return `oklch(0.62 0.15 ${HUES[index]})`;
}

/**
 * Colours of the room's members: each id takes its hash's colour, or the next free one while the
 * room has at most twelve members (beyond, colours may repeat).
 */
export function memberColours(ids: readonly string[]): Map<string, string> {
  const unique = [...new Set(ids.filter(Boolean))].sort();
  const out = new Map<string, string>();
  const taken = new Set<number>();
  for (const id of unique) {
    let index = memberHash(id);
    if (unique.length <= HUES.length) {
      while (taken.has(index)) index = (index + 1) % HUES.length;
      taken.add(index);
    }
    out.set(id, colourOfIndex(index));
  }
  return out;
}

export const LOCK_TEXTS = {
  editing: (name: string) => `${name} édite cette réplique.`,
  moving: (name: string) =>
    `${name} édite une réplique à déplacer. Réessayez une fois son édition terminée.`,
  takenOver: (name: string) => `${name} a repris cette réplique.`,
  takeOverAsk: (name: string) => `Interrompre ${name} ?`,
  takeOverFailed: "La reprise n'a pas abouti. Réessayez.",
} as const;

/** The room's phrase locks as last announced; a `locks` message replaces them all. */
export class PhraseLocks {
  private byPhrase = new Map<string, LockEntry>();

  replace(entries: readonly LockEntry[]): void {
    this.byPhrase = new Map(entries.map((entry) => [entry.phraseId, entry]));
  }

  clear(): void {
    this.byPhrase.clear();
  }

  holder(phraseId: string): LockEntry | null {
    return this.byPhrase.get(phraseId) ?? null;
  }

  /** The lock of another member on this phrase, null when free or mine. */
  lockedByOther(phraseId: string, selfId: string | null): LockEntry | null {
    const entry = this.holder(phraseId);
    return entry && entry.userId !== selfId ? entry : null;
  }

  lockedByMe(phraseId: string, selfId: string | null): boolean {
    return selfId !== null && this.holder(phraseId)?.userId === selfId;
  }

  /** Why editing, resizing or dragging this phrase is refused; null when allowed. */
  editRefusal(phraseId: string, selfId: string | null): string | null {
    const entry = this.lockedByOther(phraseId, selfId);
    return entry ? LOCK_TEXTS.editing(entry.name) : null;
  }

  /** Why moving a selection is refused: the first phrase of it another member edits. */
  moveRefusal(phraseIds: readonly string[], selfId: string | null): string | null {
    for (const id of phraseIds) {
      const entry = this.lockedByOther(id, selfId);
      if (entry) return LOCK_TEXTS.moving(entry.name);
    }
    return null;
  }
}

export const TAKE_OVER_WAIT_MS = 5_000;

/**
 * Taking over a phrase another member edits: the room is asked to hand its lock over, and the
 * answer is the `locks` message that names this member within 5 s.
 */
export class LockTakeOver {
  private waiting: { phraseId: string; timer: TimerId; done: (mine: boolean) => void } | null =
    null;

  constructor(
    private readonly clock: Clock,
    private readonly send: (message: Record<string, unknown>) => boolean,
    private readonly failed: () => void,
  ) {}

  /** Resolves true once the lock is this member's, false when it did not come in time. */
  start(phraseId: string): Promise<boolean> {
    this.finish(false);
    return new Promise((resolve) => {
      if (!this.send({ type: 'lock_acquire', phraseId, steal: true })) {
        this.failed();
        return resolve(false);
      }
      const timer = this.clock.setTimeout(() => {
        this.waiting = null;
        this.failed();
        resolve(false);
      }, TAKE_OVER_WAIT_MS);
      this.waiting = { phraseId, timer, done: resolve };
    });
  }

  locksChanged(locks: PhraseLocks, selfId: string | null): void {
    if (this.waiting && locks.lockedByMe(this.waiting.phraseId, selfId)) this.finish(true);
  }

  /** Ends a waiting take-over with this answer. */
  finish(mine: boolean): void {
    const waiting = this.waiting;
    if (!waiting) return;
    this.waiting = null;
    this.clock.clearTimeout(waiting.timer);
    waiting.done(mine);
  }
}

export const SUMMON_TEXTS = {
  sent: 'Appel envoyé aux collaborateurs connectés.',
  unavailable: 'Appel impossible : connexion temps réel indisponible.',
  nobody: "Personne d'autre n'est connecté",
  received: (name: string, timecode: string) => `${name} vous appelle à ${timecode}`,
} as const;

/** Who summons and to when; null for a summon from self or with a time that is not usable. */
export function receivedSummon(
  message: Record<string, unknown>,
  selfId: string | null,
): { userId: string; name: string; t: number } | null {
  const from = message.from;
  const t = message.t;
  if (!isRecord(from) || typeof from.userId !== 'string' || typeof from.name !== 'string')
    return null;
  if (from.userId === selfId || typeof t !== 'number' || !Number.isFinite(t) || t < 0) return null;
  return { userId: from.userId, name: from.name, t };
}

export const NOTICE_MEMORY_MS = 60_000;

/** Arrival and departure notices, each at most once a minute per member; a quick return is quiet. */
export class PresenceNotices {
  private arrived = new Map<string, number>();
  private departed = new Map<string, number>();
  private departureNoticed = new Map<string, number>();

  constructor(private readonly now: () => number) {}

  private recent(map: Map<string, number>, userId: string): boolean {
    const at = map.get(userId);
    return at !== undefined && this.now() - at < NOTICE_MEMORY_MS;
  }

  /** Whether the arrival of this member is announced. */
  arrival(userId: string): boolean {
    if (this.recent(this.departed, userId) || this.recent(this.arrived, userId)) return false;
    this.arrived.set(userId, this.now());
    return true;
  }

  /** Whether the departure of this (known) member is announced. */
  departure(userId: string, known: boolean): boolean {
    this.departed.set(userId, this.now());
    if (!known || this.recent(this.departureNoticed, userId)) return false;
    this.departureNoticed.set(userId, this.now());
    return true;
  }

  clear(): void {
    this.arrived.clear();
    this.departed.clear();
    this.departureNoticed.clear();
  }
}

export const CURSOR_THROTTLE_MS = 100;
export const CURSOR_REFRESH_MS = 5_000;

/**
 * The playhead as the other members see it: at most one `cursor` message per 100 ms carrying the
 * latest value, the current one again every 5 s, nothing while nobody else is there.
 */
export class CursorBroadcast {
  private latest: { t: number; playing: boolean } | null = null;
  private lastSent = -Infinity;
  private trailing: TimerId | null = null;
  private refresh: TimerId | null = null;

  constructor(
    private readonly clock: Clock,
    private readonly send: (message: Record<string, unknown>) => boolean,
    private readonly hasPeers: () => boolean,
    /** The member this one follows, or the host of the session it joined. */
    private readonly following: () => string | null = () => null,
  ) {}

  update(t: number, playing: boolean): void {
    this.latest = { t, playing };
    if (this.trailing !== null) return;
    const wait = this.lastSent + CURSOR_THROTTLE_MS - this.clock.now();
    if (wait <= 0) this.sendNow();
    else
      this.trailing = this.clock.setTimeout(() => {
        this.trailing = null;
        this.sendNow();
      }, wait);
  }

  /** Sends the current playhead at once (a member joined, play or pause). */
  sendNow(): void {
    if (this.refresh !== null) this.clock.clearTimeout(this.refresh);
    this.refresh = this.clock.setTimeout(() => this.sendNow(), CURSOR_REFRESH_MS);
    if (!this.latest || !this.hasPeers()) return;
    const message: Record<string, unknown> = {
      type: 'cursor',
      t: this.latest.t,
      playing: this.latest.playing,
    };
    const following = this.following();
    if (following) message.following = following;
    if (this.send(message)) this.lastSent = this.clock.now();
  }

  stop(): void {
    for (const timer of [this.trailing, this.refresh])
      if (timer !== null) this.clock.clearTimeout(timer);
    this.trailing = this.refresh = null;
    this.latest = null;
  }
}

/** What the presence bar and the band markers know of this member's own playback. */
export interface OwnPlayback {
  selfId: string | null;
  /** The member this one follows. */
  followTarget: string | null;
  /** The host of a live session of another member, or this member when hosting. */
  hostUserId: string | null;
  hosting: boolean;
  joined: boolean;
  sessionLive: boolean;
}

/** A peer's status in its tooltip, first match. */
export function peerStatus(
  peerId: string,
  cursors: ReadonlyMap<string, RemoteCursor>,
  nameOf: (userId: string) => string,
  own: OwnPlayback,
): string {
  if (own.sessionLive && !own.hosting && own.hostUserId === peerId) return 'Anime une session';
  const following = cursors.get(peerId)?.following;
  if (following && following === own.selfId)
    return own.hosting ? 'Participe à votre session' : 'Suit votre lecture';
  if (following) return `Suit ${nameOf(following)}`;
  if (own.followTarget === peerId) return 'Vous suivez cette personne';
  if (!cursors.has(peerId)) return 'Position inconnue';
  return 'Lecture libre';
}

/** A peer who follows this member, or hosts the session this member joined, carries a link mark. */
export function linkedToMe(
  peerId: string,
  cursors: ReadonlyMap<string, RemoteCursor>,
  own: OwnPlayback,
): boolean {
  return (
    (own.selfId !== null && cursors.get(peerId)?.following === own.selfId) ||
    (own.joined && own.hostUserId === peerId)
  );
}

/**
 * Where a member's following leads: through whom each one follows, to a member who follows nobody,
 * or whose target is absent or has no known playhead. A loop leaves the member on its own.
 */
export function chainEnd(userId: string, following: ReadonlyMap<string, string | null>): string {
  const seen = new Set([userId]);
  let at = userId;
  for (;;) {
    const next = following.get(at);
    if (!next || !following.has(next)) return at;
    if (seen.has(next)) return userId;
    seen.add(next);
    at = next;
  }
}

export interface PeerMarker {
  /** The member drawn at its playhead; this member for the followers of its own playhead. */
  pilotId: string;
  pilotName: string;
  /** The signed-in member's own playhead: only the avatars of its followers are drawn. */
  own: boolean;
  x: number;
  row: 0 | 1;
  width: number;
  /** Avatars shown, the pilot first (at most four in all). */
  avatars: string[];
  /** Members of the group beyond those shown. */
  more: number;
  title: string;
}

export const MARKER_GAP_PX = 24;
const MARKER_AVATARS = 4;

export interface MarkerInputs {
  self: Member | null;
  /** The signed-in member's playhead, seconds. */
  selfT: number;
  /** Whom the signed-in member follows (or the host of the session it joined). */
  selfPilot: string | null;
  peers: readonly Member[];
  cursors: ReadonlyMap<string, RemoteCursor>;
  pixelsPerSecond: number;
  status(userId: string): string;
  /** A marker's width in pixels from its label and number of avatars. */
  measure(label: string, avatars: number, more: number): number;
}

/** The other members' playheads on the band, grouped by who follows whom, in two rows. */
export function peerMarkers(inputs: MarkerInputs): PeerMarker[] {
  const { self, cursors, peers } = inputs;
  const times = new Map<string, number>();
  const following = new Map<string, string | null>();
  const names = new Map<string, string>();
  for (const peer of peers) {
    const cursor = cursors.get(peer.userId);
    if (!cursor) continue;
    times.set(peer.userId, cursor.t);
    following.set(peer.userId, cursor.following ?? null);
    names.set(peer.userId, peer.name);
  }
  if (self) {
    times.set(self.userId, inputs.selfT);
    following.set(self.userId, inputs.selfPilot);
    names.set(self.userId, self.name);
  }
  const groups = new Map<string, string[]>();
  for (const id of following.keys()) {
    const end = chainEnd(id, following);
    if (end !== id) groups.set(end, [...(groups.get(end) ?? []), id]);
    else if (!groups.has(end)) groups.set(end, []);
  }
  const markers = [...groups].flatMap(([pilotId, members]): PeerMarker[] => {
    const own = pilotId === self?.userId;
    if (own && members.length === 0) return [];
    const everyone = own ? members : [pilotId, ...members];
    const avatars = everyone.slice(0, MARKER_AVATARS);
    const more = everyone.length - avatars.length;
    const pilotName = names.get(pilotId) ?? '';
    const label = own ? '' : pilotName;
    return [
      {
        pilotId,
        pilotName,
        own,
        x: (times.get(pilotId) ?? 0) * inputs.pixelsPerSecond,
        row: 0,
        width: inputs.measure(label, avatars.length, more),
        avatars,
        more,
        title: own ? pilotName : `${pilotName} · ${inputs.status(pilotId)}`,
      },
    ];
  });
  return layOutMarkers(markers);
}

/** Two rows: a marker takes a row it starts 24 px after; otherwise it joins the first row's last. */
export function layOutMarkers(markers: PeerMarker[]): PeerMarker[] {
  const rows: PeerMarker[][] = [[], []];
  const sorted = [...markers].sort((a, b) => a.x - b.x || a.pilotId.localeCompare(b.pilotId));
  for (const marker of sorted) {
    const row = ([0, 1] as const).find((index) => {
      const last = rows[index].at(-1);
      return !last || marker.x >= last.x + last.width + MARKER_GAP_PX;
    });
    if (row !== undefined) {
      rows[row].push({ ...marker, row });
      continue;
    }
    const host = rows[0].at(-1)!;
    const merged = host.more + marker.avatars.length + marker.more;
    rows[0][rows[0].length - 1] = { ...host, more: merged, width: host.width + marker.width };
  }
  return [...rows[0], ...rows[1]];
}
