/**
 * A take heard alone: the one-source plan that plays it from its start trim to its end trim at
 * its gain.
 */
import type { ProjectPlan } from './audio-engine';

/** A take heard alone: its file, its length in seconds, its trims and its gain. */
export interface SoloTake {
  id: string;
  filePath: string;
  duration: number;
  trimStart?: number;
  trimEnd?: number;
  gain: number;
}

export const SOLO_RATE = 48_000;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The take's trims, negative ones counted as 0. */
export function soloTrims(take: SoloTake): { trimStart: number; trimEnd: number } {
  return { trimStart: Math.max(0, take.trimStart ?? 0), trimEnd: Math.max(0, take.trimEnd ?? 0) };
}

/** Seconds heard of the take, within the player's `duration` (0 when the trims leave nothing). */
export function soloLength(take: SoloTake, duration: number): number {
  const { trimStart, trimEnd } = soloTrims(take);
  return Math.min(duration, Math.max(0, take.duration - trimStart - trimEnd));
}

/** `plan` with the take alone, at speed 1, over the player's `duration`. */
export function soloPlan(plan: ProjectPlan, take: SoloTake, duration: number): ProjectPlan {
  const { trimStart } = soloTrims(take);
  return {
    ...plan,
    speed: 1,
    sampleRate: SOLO_RATE,
    durationFrames: Math.round(duration * SOLO_RATE),
    sources: [
      {
        id: `solo:${take.id}`,
        mediaKey: take.filePath,
        audioIndex: 0,
        startFrame: 0,
        sourceStartFrame: Math.round(trimStart * SOLO_RATE),
        frameCount: Math.round(soloLength(take, duration) * SOLO_RATE),
        gain: clamp(take.gain, 0, 4),
        pan: 0,
        preservePitch: false,
        envelope: null,
      },
    ],
  };
}
