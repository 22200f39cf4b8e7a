import { isRecord } from './client';
import type { Clock, TimerId } from './clock';
import type { LockEntry } from './room.svelte';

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
    if (this.send({ type: 'cursor', t: this.latest.t, playing: this.latest.playing }))
      this.lastSent = this.clock.now();
  }

  stop(): void {
    for (const timer of [this.trailing, this.refresh])
      if (timer !== null) this.clock.clearTimeout(timer);
    this.trailing = this.refresh = null;
    this.latest = null;
  }
}
