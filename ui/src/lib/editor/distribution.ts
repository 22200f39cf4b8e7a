import { defaultTrack, type Phrase, type Track } from '$lib/document';
import {
  canonicalOrder,
  OVERLAP_EPSILON,
  spanDuration,
  TrackIndex,
  type PlacedSpan,
} from './overlaps';
import { withPhrases, type Doc } from './phrases';
import { MAX_TRACKS, withTracks } from './tracks';

/*
 * Redistribution of phrases over tracks so that none overlaps another, each role keeps a home
 * track and the roles of one discussion sit on distinct tracks.
 */

export const CONVERSATION_GAP_KEY = 'velmiran.trackDistribution.conversationGap';
export const DEFAULT_CONVERSATION_GAP = 4;
export const CONVERSATION_GAP_RANGE = { min: 1, max: 10, step: 0.5 } as const;

export interface TrackMove {
  phraseId: string;
  from: number;
  to: number;
}

export interface TrackDistributionPlan {
  moves: TrackMove[];
  trackCount: number;
  addedTracks: number;
  /** Role id → home track. */
  homes: Record<string, number>;
  /** Track → role to bind, or null to unbind; only changes are listed. */
  bindings: { track: number; roleId: string | null }[];
  /** Phrases not on their role's home track. */
  exceptions: string[];
  /** Phrases that still overlap another one. */
  conflicts: string[];
  conversations: number;
}

const EMPTY_PLAN: TrackDistributionPlan = {
  moves: [],
  trackCount: 0,
  addedTracks: 0,
  homes: {},
  bindings: [],
  exceptions: [],
  conflicts: [],
  conversations: 0,
};

type Item = PlacedSpan & { trackId: number };

/** Element by element, smallest first. */
function compareTuples(a: readonly number[], b: readonly number[]): number {
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return a[i] - b[i];
  return 0;
}

function smallest<T>(items: readonly T[], tuple: (item: T) => number[]): T | undefined {
  let best: T | undefined;
  let bestTuple: number[] = [];
  for (const item of items) {
    const t = tuple(item);
    if (best === undefined || compareTuples(t, bestTuple) < 0) [best, bestTuple] = [item, t];
  }
  return best;
}

/** Exchanges per role and the number of discussions (runs with two roles or more). */
function discussions(sorted: readonly Item[], gap: number) {
  const exchanges = new Map<string, number>();
  const add = (role: string) => exchanges.set(role, (exchanges.get(role) ?? 0) + 1);
  for (let i = 0; i < sorted.length; i++) {
    const a = sorted[i];
    for (let j = i + 1; j < sorted.length; j++) {
      const b = sorted[j];
      if (b.startTime >= a.endTime + gap - OVERLAP_EPSILON) break;
      if (b.roleId !== a.roleId) {
        add(a.roleId);
        add(b.roleId);
      }
    }
  }
  let count = 0;
  let roles = new Set<string>();
  let latestEnd = -Infinity;
  for (const item of sorted) {
    if (item.startTime >= latestEnd + gap - OVERLAP_EPSILON) {
      if (roles.size >= 2) count++;
      roles = new Set();
      latestEnd = -Infinity;
    }
    roles.add(item.roleId);
    latestEnd = Math.max(latestEnd, item.endTime);
  }
  if (roles.size >= 2) count++;
  return { exchanges, count };
}

/** The subset of greatest total weight with no two overlapping (ties take the phrase). */
function heaviestCompatible(candidates: readonly Item[], track: number): Item[] {
  const sorted = [...candidates].sort((a, b) => a.endTime - b.endTime || canonicalOrder(a, b));
  const weight = (p: Item) => spanDuration(p) + (p.trackId === track ? 0.001 : 0) + 0.000001;
  const best: number[] = [0];
  const previous: number[] = [];
  const taken: boolean[] = [];
  sorted.forEach((item, i) => {
    let p = i - 1;
    while (p >= 0 && sorted[p].endTime > item.startTime + OVERLAP_EPSILON) p--;
    previous[i] = p;
    const withIt = weight(item) + best[p + 1];
    taken[i] = withIt >= best[i];
    best[i + 1] = taken[i] ? withIt : best[i];
  });
  const chosen: Item[] = [];
  for (let i = sorted.length - 1; i >= 0;) {
    if (taken[i]) {
      chosen.push(sorted[i]);
      i = previous[i];
    } else i--;
  }
  return chosen;
}

/** The plan for the phrases in scope (all, or `scope`); the others stay as fixed occupants. */
export function planTrackDistribution(
  doc: Doc,
  scope: ReadonlySet<string> | null,
  gap: number,
): TrackDistributionPlan {
  const existing = doc.timeline.tracks.length;
  const all: Item[] = doc.phrases.map((p) => ({ ...pick(p) }));
  const inScope = all.filter((p) => !scope || scope.has(p.id)).sort(canonicalOrder);
  if (inScope.length === 0 || existing === 0) return EMPTY_PLAN;
  const fixed = all.filter((p) => scope && !scope.has(p.id));
  const fixedIndexes = () =>
    Array.from(
      { length: existing },
      (_, k) => new TrackIndex(fixed.filter((p) => p.trackId === k)),
    );

  const { exchanges, count: conversations } = discussions(inScope, gap);
  const byRole = new Map<string, Item[]>();
  for (const p of inScope) byRole.set(p.roleId, [...(byRole.get(p.roleId) ?? []), p]);
  const totalDuration = (role: string) =>
    (byRole.get(role) ?? []).reduce((sum, p) => sum + spanDuration(p), 0);
  const roleOrder = [...byRole.keys()].sort(
    (a, b) =>
      (exchanges.get(b) ?? 0) - (exchanges.get(a) ?? 0) ||
      totalDuration(b) - totalDuration(a) ||
      (a < b ? -1 : a > b ? 1 : 0),
  );

  // Home tracks, opening new tracks for roles that would meet their interlocutors.
  const indexes = fixedIndexes();
  const homes = new Map<string, number>();
  const homeTracks = new Set<number>();
  for (const role of roleOrder) {
    const own = byRole.get(role)!;
    const tuple = (k: number) => [
      own.filter((p) => indexes[k].overlapsOther(p)).length,
      own.reduce((sum, p) => sum + indexes[k].interlocutors(p, gap), 0),
      doc.timeline.tracks[k]?.roleId === role ? 0 : 1,
      -all
        .filter((p) => p.roleId === role && p.trackId === k)
        .reduce((sum, p) => sum + spanDuration(p), 0),
      homeTracks.has(k) ? 1 : 0,
      k,
    ];
    const tracks = indexes.map((_, k) => k);
    let home = smallest(tracks, tuple)!;
    if (tuple(home)[1] > 0 && indexes.length < MAX_TRACKS) {
      home = indexes.length;
      indexes.push(new TrackIndex());
    }
    homes.set(role, home);
    homeTracks.add(home);
    for (const p of own) indexes[home].add(p);
  }

  // Each home keeps the heaviest set of its roles' phrases that fit; the rest are set aside.
  const placed: TrackIndex<Item>[] = fixedIndexes();
  while (placed.length < indexes.length) placed.push(new TrackIndex());
  const finalTrack = new Map<string, number>();
  const setAside = new Set(inScope.map((p) => p.id));
  placed.forEach((index, k) => {
    const candidates = inScope.filter((p) => homes.get(p.roleId) === k && index.fits(p));
    for (const p of heaviestCompatible(candidates, k)) {
      index.add(p);
      finalTrack.set(p.id, k);
      setAside.delete(p.id);
    }
  });

  const conflicts: string[] = [];
  for (const p of inScope.filter((item) => setAside.has(item.id))) {
    const fitting = placed.map((_, k) => k).filter((k) => placed[k].fits(p));
    const tuple = (k: number) => [
      placed[k].interlocutors(p, gap),
      k === p.trackId ? 0 : 1,
      placed[k].slack(p),
      k,
    ];
    const best = smallest(fitting, tuple);
    let target: number;
    if ((best === undefined || tuple(best)[0] > 0) && placed.length < MAX_TRACKS) {
      target = placed.length;
      placed.push(new TrackIndex());
    } else if (best !== undefined) target = best;
    else {
      target = homes.get(p.roleId)!;
      conflicts.push(p.id);
    }
    placed[target].add(p);
    finalTrack.set(p.id, target);
  }

  const bindings: TrackDistributionPlan['bindings'] = [];
  for (let k = 0; k < placed.length; k++) {
    const rolesHere = roleOrder.filter((role) => homes.get(role) === k);
    if (rolesHere.length === 0) continue;
    const current = doc.timeline.tracks[k]?.roleId ?? null;
    const wanted =
      rolesHere.length === 1
        ? rolesHere[0]
        : current && rolesHere.includes(current)
          ? current
          : null;
    if (wanted !== current) bindings.push({ track: k, roleId: wanted });
  }

  return {
    moves: inScope
      .filter((p) => finalTrack.get(p.id) !== p.trackId)
      .map((p) => ({ phraseId: p.id, from: p.trackId, to: finalTrack.get(p.id)! })),
    trackCount: placed.length,
    addedTracks: placed.length - existing,
    homes: Object.fromEntries(homes),
    bindings,
    exceptions: inScope
      .filter((p) => finalTrack.get(p.id) !== homes.get(p.roleId))
      .map((p) => p.id),
    conflicts,
    conversations,
  };
}

function pick(p: Phrase): Item {
  return {
    id: p.id,
    roleId: p.roleId,
    trackId: p.trackId,
    startTime: p.startTime,
    endTime: p.endTime,
  };
}

export function planChangesNothing(plan: TrackDistributionPlan): boolean {
  return plan.moves.length === 0 && plan.addedTracks === 0 && plan.bindings.length === 0;
}

function boundTo(track: Track, role: { id: string; name: string; color: string }): Track {
  const { nameIsCustom: _n, colorIsCustom: _c, ...plain } = track;
  return { ...plain, roleId: role.id, name: role.name, color: role.color };
}

function unbound(track: Track, index: number): Track {
  const { roleId: _r, color: _c, colorIsCustom: _cc, ...plain } = track;
  return plain.nameIsCustom ? plain : { ...plain, name: defaultTrack(index).name };
}

/** The document with the plan applied: tracks added, bound or unbound, phrases moved. */
export function applyTrackDistribution(doc: Doc, plan: TrackDistributionPlan): Doc | null {
  if (planChangesNothing(plan)) return null;
  const tracks = [...doc.timeline.tracks];
  for (let k = tracks.length; k < plan.trackCount; k++) tracks.push(defaultTrack(k));
  for (const { track, roleId } of plan.bindings) {
    const role = roleId ? doc.roles.find((r) => r.id === roleId) : undefined;
    tracks[track] = role ? boundTo(tracks[track], role) : unbound(tracks[track], track);
  }
  const to = new Map(plan.moves.map((move) => [move.phraseId, move.to]));
  const phrases = doc.phrases.map((p) => (to.has(p.id) ? { ...p, trackId: to.get(p.id)! } : p));
  return withPhrases(withTracks(doc, tracks), phrases);
}

/** The stored conversation gap; 4 when unreadable or out of range. */
export function readConversationGap(storage: Pick<Storage, 'getItem'> | null): number {
  let stored: string | null = null;
  try {
    stored = storage?.getItem(CONVERSATION_GAP_KEY) ?? null;
  } catch {
    return DEFAULT_CONVERSATION_GAP;
  }
  const value = stored === null ? NaN : Number(stored);
  return Number.isFinite(value) &&
    value >= CONVERSATION_GAP_RANGE.min &&
    value <= CONVERSATION_GAP_RANGE.max
    ? value
    : DEFAULT_CONVERSATION_GAP;
}

export function writeConversationGap(storage: Pick<Storage, 'setItem'> | null, gap: number): void {
  try {
    storage?.setItem(CONVERSATION_GAP_KEY, String(gap));
  } catch {
    // Kept for this page only.
  }
}

/** "Aucune discussion détectée", "1 discussion détectée", "{n} discussions détectées". */
export function conversationsText(count: number): string {
  if (count === 0) return 'Aucune discussion détectée';
  return count === 1 ? '1 discussion détectée' : `${count} discussions détectées`;
}

/** The warning of a plan whose phrases still overlap for want of tracks. */
export function conflictsText(count: number): string {
  const verb = count === 1 ? 'réplique chevauchera' : 'répliques chevaucheront';
  return `${count} ${verb} encore une autre réplique : 8 lignes ne suffisent pas. Raccourcissez ou décalez les répliques concernées.`;
}

/** The notice once a plan is applied. */
export function appliedText(plan: TrackDistributionPlan): string {
  const moved = plan.moves.length;
  const added = plan.addedTracks;
  const phrases = `${moved} ${moved === 1 ? 'réplique déplacée' : 'répliques déplacées'}`;
  const lines = added > 0 ? `, ${added} ${added === 1 ? 'ligne ajoutée' : 'lignes ajoutées'}` : '';
  return `Répartition optimisée : ${phrases}${lines}.`;
}
