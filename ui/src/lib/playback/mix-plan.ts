/**
 * The project's sound as the native engine mixes it: the base tracks of the active mix (or of
 * the dubbing base), the retained takes, and the role-mask envelopes, in frames of the plan's
 * sample rate on the timeline at the project's speed.
 */
import type {
  DubbingSection,
  DubbingTake,
  MixEntry,
  Phrase,
  Stem,
  ZezeraProject,
} from '$lib/document/types';
import type { EnvelopePoint, ProjectPlan, ProjectSource } from './audio-engine';

export const PLAN_TEXTS = {
  config: 'Configuration du plan audio invalide.',
  position: 'Position audio invalide.',
  notPrepared: 'Ce média audio n’a pas été préparé pour ce projet.',
  baseElsewhere:
    'La piste de base de ce projet est sur un autre ordinateur. Choisissez une autre base dans Réglages.',
  notProbed: 'Sondez les pistes du média avant la lecture native.',
  stemUnavailable:
    'La piste audio choisie est indisponible. Préparez-la ou choisissez une autre piste.',
  embeddedUnavailable: 'La piste embarquée choisie est indisponible.',
  gain: 'Gain audio invalide.',
  take: 'Réglage de prise audio invalide.',
  volume: 'Volume audio invalide.',
} as const;

export class PlanError extends Error {}

/** Media keys of the online bundle's renditions begin with it ("cloud:output_emb_0.m3u8"). */
export const CLOUD_KEY = 'cloud:';

export interface PlanOptions {
  generation?: number;
  sampleRate?: number;
  /** File path → the key given to the engine; a path not in it is not prepared. */
  mediaKeys: (path: string) => string | undefined;
  includeTakes?: boolean;
  reference?: 'active' | 'dubbing';
  mutedTakeIds?: ReadonlySet<string>;
  /** Paths known not to exist on this computer. */
  missingFiles?: ReadonlySet<string>;
  /** The project plays its online media bundle: every base track is its rendition. */
  cloud?: boolean;
  /** Stems whose renditions the online bundle holds. */
  cloudStemIds?: ReadonlySet<string>;
  baseGain?: number;
}

export interface RoleMask {
  mutedRoleIds: string[];
  overlap: 'keep' | 'cut';
}

export interface MixTake {
  id: string;
  roleId: string;
  filePath: string;
  delayMs: number;
  trimMs: number;
  durationMs: number;
  sourceDurationMs: number;
  gain: number;
  pan: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** A role mask read from the document, against the project's roles. */
export function normaliseRoleMask(raw: unknown, roleIds: ReadonlySet<string>): RoleMask {
  const record = (typeof raw === 'object' && raw !== null ? raw : {}) as Record<string, unknown>;
  const muted = Array.isArray(record.mutedRoleIds) ? record.mutedRoleIds : [];
  return {
    mutedRoleIds: muted.filter((id): id is string => typeof id === 'string' && roleIds.has(id)),
    overlap: record.overlap === 'cut' ? 'cut' : 'keep',
  };
}

type RoleMixes = NonNullable<DubbingSection['roleMix']>;

/** Whether a role's takes are heard: not muted, and soloed when any role is. */
export function roleHeard(roleMix: RoleMixes, roleId: string): boolean {
  const anySolo = Object.values(roleMix).some((r) => r.solo);
  const role = roleMix[roleId];
  return !role?.muted && (!anySolo || role?.solo === true);
}

/**
 * A take placed for the mix: trims in milliseconds, what falls before time 0 skipped, the gain
 * of the take, its role and the master, the role's pan.
 */
export function mixTakeOf(take: DubbingTake, roleMix: RoleMixes, masterGain: number): MixTake {
  const role = roleMix[take.roleId];
  const i = Math.round(Math.max(0, take.trimStart ?? 0) * 1000);
  const r = Math.round(Math.max(0, take.trimEnd ?? 0) * 1000);
  const a = Math.round((take.anchorTime + take.offset) * 1000) + i;
  const trimMs = i + Math.max(0, -a);
  return {
    id: take.id,
    roleId: take.roleId,
    filePath: take.filePath,
    delayMs: Math.max(0, a),
    trimMs,
    durationMs:
      r > 0 ? Math.max(50, Math.round((take.duration - (take.trimEnd ?? 0)) * 1000) - trimMs) : 0,
    sourceDurationMs: Math.round(take.duration * 1000),
    gain: take.gain * (role?.gain ?? 1) * masterGain,
    pan: clamp(role?.pan ?? 0, -1, 1),
  };
}

/** The retained takes of the dubbing section as the mix plays them, by delay then id. */
export function dubbingTakesForMix(project: ZezeraProject): {
  mixBase: 'me' | 'vo';
  takes: MixTake[];
} {
  const dubbing: DubbingSection | undefined = project.dubbing;
  if (!dubbing) return { mixBase: 'vo', takes: [] };
  const roleMix = dubbing.roleMix ?? {};
  const master = dubbing.master?.gain ?? 1;
  const byId = new Map(dubbing.takes.map((take) => [take.id, take]));
  const takes: MixTake[] = [];
  for (const takeId of Object.values(dubbing.selectedTakeByPhrase)) {
    const take = byId.get(takeId);
    if (take && roleHeard(roleMix, take.roleId)) takes.push(mixTakeOf(take, roleMix, master));
  }
  takes.sort((x, y) => x.delayMs - y.delayMs || (x.id < y.id ? -1 : x.id > y.id ? 1 : 0));
  return { mixBase: dubbing.mixBase, takes };
}

type Span = [number, number];

function mergeSpans(spans: Span[], within: number): Span[] {
  const sorted = [...spans].sort((a, b) => a[0] - b[0]);
  const merged: Span[] = [];
  for (const span of sorted) {
    const last = merged.at(-1);
    if (last && span[0] - last[1] < within) last[1] = Math.max(last[1], span[1]);
    else merged.push([...span]);
  }
  return merged;
}

function subtractSpans(spans: Span[], removed: Span[]): Span[] {
  let result = spans;
  for (const [rs, re] of removed) {
    result = result.flatMap(([s, e]): Span[] => {
      if (re <= s || rs >= e) return [[s, e]];
      const parts: Span[] = [];
      if (rs > s) parts.push([s, rs]);
      if (re < e) parts.push([re, e]);
      return parts;
    });
  }
  return result;
}

/** The gain points that cut the masked roles' voices out of the voice stem. */
export function roleMaskEnvelope(
  phrases: readonly Phrase[],
  mask: RoleMask,
  duration: number,
): { points: EnvelopePoint[]; overlaps: Span[] } {
  const muted = new Set(mask.mutedRoleIds);
  const spoken = phrases.filter((p) => p.endTime > p.startTime);
  const cutSpans = mergeSpans(
    spoken
      .filter((p) => muted.has(p.roleId))
      .map((p): Span => [
        clamp(p.startTime - 0.08, 0, duration),
        clamp(p.endTime + 0.15, 0, duration),
      ]),
    0.15,
  );
  const kept = mergeSpans(
    spoken.filter((p) => !muted.has(p.roleId)).map((p): Span => [p.startTime, p.endTime]),
    0,
  );
  const overlaps: Span[] = [];
  for (const [cs, ce] of cutSpans) {
    for (const [ks, ke] of kept) {
      if (ks < ce && ke > cs) overlaps.push([Math.max(cs, ks), Math.min(ce, ke)]);
    }
  }
  const spans = mask.overlap === 'keep' ? subtractSpans(cutSpans, kept) : cutSpans;
  const points: EnvelopePoint[] = [];
  for (const [l, g] of spans) {
    if (g - l < 0.04) continue;
    if (l <= 0) points.push([0, 0]);
    else points.push([l, 1], [l + 0.02, 0]);
    if (g >= duration) points.push([duration, 0]);
    else points.push([g - 0.02, 0], [g, 1]);
  }
  return { points, overlaps };
}

const usableBase = (stem: Stem | undefined): stem is Stem =>
  !!stem &&
  stem.status === 'ready' &&
  !!stem.filePath &&
  stem.kind !== 'voice' &&
  stem.kind !== 'original';

/** The music-and-effects stem: the ready instrumental stem, else the ready centre cut. */
export function musicAndEffectsStem(project: ZezeraProject): Stem | undefined {
  const ready = project.audio.stems.filter((s) => s.status === 'ready' && s.filePath);
  return ready.find((s) => s.kind === 'instrumental') ?? ready.find((s) => s.kind === 'center-cut');
}

/** The base under the dubbed voices: the chosen stem or track, else the M&E stem with base "me". */
export function dubbingBase(project: ZezeraProject): MixEntry | null {
  const dubbing = project.dubbing;
  const base = dubbing?.baseSource as
    { kind?: string; stemId?: string; audioIndex?: number } | undefined;
  const me = () => {
    const stem = musicAndEffectsStem(project);
    return stem ? ({ source: { kind: 'stem', stemId: stem.id }, gain: 1 } as MixEntry) : null;
  };
  if (base?.kind === 'stem' && typeof base.stemId === 'string') {
    const stem = project.audio.stems.find((s) => s.id === base.stemId);
    if (usableBase(stem)) return { source: { kind: 'stem', stemId: stem.id }, gain: 1 };
    return dubbing?.mixBase === 'me' ? me() : null;
  }
  if (base?.kind === 'embedded' && typeof base.audioIndex === 'number') {
    const tracks = project.video.videoInfo?.audioTracks ?? [];
    const index = base.audioIndex;
    const isDefault = defaultTrackIndex(project) === index;
    return !isDefault && tracks.some((t) => t.audioIndex === index)
      ? { source: { kind: 'embedded', audioIndex: index }, gain: 1 }
      : null;
  }
  return dubbing?.mixBase === 'me' ? me() : null;
}

/** The video's default audio track: the one marked default, else the first; null without. */
export function defaultTrackIndex(project: ZezeraProject): number | null {
  const tracks = project.video.videoInfo?.audioTracks ?? [];
  return (tracks.find((t) => t.default) ?? tracks[0])?.audioIndex ?? null;
}

/** The plan of the project for the editor's player; throws `PlanError` with the user's text. */
export function buildProjectPlan(project: ZezeraProject, options: PlanOptions): ProjectPlan {
  const generation = options.generation ?? 1;
  const sampleRate = options.sampleRate ?? 48_000;
  const speed = project.video.playbackSpeed;
  const valid =
    Number.isSafeInteger(generation) &&
    generation > 0 &&
    Number.isInteger(sampleRate) &&
    sampleRate >= 8000 &&
    sampleRate <= 384_000 &&
    Number.isFinite(speed) &&
    speed >= 0.05 &&
    speed <= 4 &&
    Math.abs(sampleRate * speed - Math.round(sampleRate * speed)) <= 1e-6;
  if (!valid) throw new PlanError(PLAN_TEXTS.config);

  const frames = (t: number) => {
    const n = Math.round((t * sampleRate) / speed);
    if (!(t >= 0) || !Number.isSafeInteger(n)) throw new PlanError(PLAN_TEXTS.position);
    return n;
  };
  const keyOf = (path: string) => {
    const key = options.mediaKeys(path);
    if (key === undefined) throw new PlanError(PLAN_TEXTS.notPrepared);
    return key;
  };
  const missing = options.missingFiles ?? new Set<string>();
  const stems = new Map(project.audio.stems.map((s) => [s.id, s]));
  const online = (stemId: string) => !!options.cloud || !!options.cloudStemIds?.has(stemId);
  const stemMissing = (entry: MixEntry) => {
    if (entry.source.kind !== 'stem' || online(entry.source.stemId)) return false;
    const stem = stems.get(entry.source.stemId);
    return !!stem?.filePath && missing.has(stem.filePath);
  };
  const video = project.video.source;
  const timelineDuration = project.timeline.totalDuration;

  let entries: MixEntry[];
  if (options.reference === 'dubbing') {
    const base = dubbingBase(project);
    if (base && stemMissing(base)) throw new PlanError(PLAN_TEXTS.baseElsewhere);
    entries = base ? [base] : [];
  } else {
    entries = project.audio.activeMix.entries;
    if (entries.some(stemMissing)) entries = [];
  }
  if (video && !project.video.videoInfo && entries.length === 0) {
    throw new PlanError(PLAN_TEXTS.notProbed);
  }
  if (entries.length === 0) {
    const index = defaultTrackIndex(project);
    if (index !== null) entries = [{ source: { kind: 'embedded', audioIndex: index }, gain: 1 }];
  }

  const baseGain = options.baseGain ?? 1;
  const roleIds = new Set(project.roles.map((r) => r.id));
  const sources: ProjectSource[] = entries.map((entry, k) => {
    let mediaKey: string;
    let audioIndex = 0;
    let length: number;
    if (entry.source.kind === 'stem') {
      const stem = stems.get(entry.source.stemId);
      const streamed = online(entry.source.stemId);
      if (!stem || stem.status !== 'ready' || !(stem.filePath || streamed)) {
        throw new PlanError(PLAN_TEXTS.stemUnavailable);
      }
      mediaKey = streamed ? `${CLOUD_KEY}output_stem_${stem.id}.m3u8` : keyOf(stem.filePath);
      const origin = project.audio.sources.find((s) => s.id === stem.sourceId);
      length = origin?.duration || video?.duration || timelineDuration;
    } else {
      const index = entry.source.audioIndex;
      const tracks = project.video.videoInfo?.audioTracks ?? [];
      if (!video || !tracks.some((t) => t.audioIndex === index)) {
        throw new PlanError(PLAN_TEXTS.embeddedUnavailable);
      }
      if (options.cloud) {
        mediaKey = `${CLOUD_KEY}output_emb_${index}.m3u8`;
      } else {
        mediaKey = keyOf(video.path);
        audioIndex = index;
      }
      length = video.duration || timelineDuration;
    }
    const gain = entry.gain * baseGain;
    if (!Number.isFinite(gain) || gain < 0 || !Number.isFinite(baseGain) || baseGain < 0) {
      throw new PlanError(PLAN_TEXTS.gain);
    }
    const source: ProjectSource = {
      id: `base:${k}`,
      mediaKey,
      audioIndex,
      startFrame: 0,
      sourceStartFrame: 0,
      frameCount: frames(length),
      gain,
      pan: 0,
      preservePitch: true,
    };
    if (entry.roleMask) {
      const mask = normaliseRoleMask(entry.roleMask, roleIds);
      const { points } = roleMaskEnvelope(project.phrases, mask, timelineDuration);
      if (points.length > 0) source.envelope = points;
    }
    return source;
  });

  if (options.includeTakes) {
    for (const take of dubbingTakesForMix(project).takes) {
      if (options.mutedTakeIds?.has(take.id) || missing.has(take.filePath)) continue;
      const rest = Math.max(0, take.sourceDurationMs - take.trimMs);
      const played = take.durationMs > 0 ? Math.min(take.durationMs, rest) : rest;
      if (played <= 0) continue;
      if (!Number.isFinite(take.gain) || take.gain < 0 || !Number.isFinite(take.pan)) {
        throw new PlanError(PLAN_TEXTS.take);
      }
      sources.push({
        id: `take:${take.id}`,
        mediaKey: keyOf(take.filePath),
        audioIndex: 0,
        startFrame: frames(take.delayMs / 1000),
        sourceStartFrame: frames(take.trimMs / 1000),
        frameCount: frames(played / 1000),
        gain: take.gain,
        pan: take.pan,
        preservePitch: false,
      });
    }
  }

  const volume = project.video.volume;
  if (!Number.isFinite(volume)) throw new PlanError(PLAN_TEXTS.volume);
  return {
    generation,
    projectId: project.metadata.id,
    sampleRate,
    speed,
    durationFrames: frames(timelineDuration),
    masterGain: clamp(volume, 0, 100) / 100,
    muted: project.video.isMuted,
    sources,
  };
}

/**
 * The project's plan with no source: its length, volume and mute, for a player that only
 * plays a take alone.
 */
export function sourcelessPlan(project: ZezeraProject): ProjectPlan {
  const volume = Number.isFinite(project.video.volume) ? project.video.volume : 100;
  return {
    generation: 1,
    projectId: project.metadata.id,
    sampleRate: 48_000,
    speed: 1,
    durationFrames: Math.round(Math.max(0, project.timeline.totalDuration) * 48_000),
    masterGain: clamp(volume, 0, 100) / 100,
    muted: project.video.isMuted,
    sources: [],
  };
}

/** The plan without its envelopes, to tell an envelope-only change from a new mix. */
export function stripEnvelopes(plan: ProjectPlan): ProjectPlan {
  return { ...plan, sources: plan.sources.map(({ envelope: _envelope, ...rest }) => rest) };
}

/** Each base source's envelope (null when it has none). */
export function planEnvelopes(plan: ProjectPlan): Map<string, EnvelopePoint[] | null> {
  return new Map(
    plan.sources.filter((s) => s.id.startsWith('base:')).map((s) => [s.id, s.envelope ?? null]),
  );
}
