import type { Clock } from './clock';

/*
 * Keeping the local player in step with another member's playhead (follow mode and a joined
 * playback session): one decision per update of the remote cursor. Times in seconds, clock
 * times in milliseconds.
 */

/** Gap beyond which a playing player is corrected, seconds. */
export const DRIFT_LIMIT_S = 0.3;
/** Local lead over a playing remote that is waited out rather than sought back, seconds. */
export const WAIT_AHEAD_MAX_S = 1.5;
export const STARTUP_MS = 3_000;
export const MAX_LEAD_S = 3;

export interface LocalPlayer {
  t: number;
  /** Neither paused nor ended. */
  playing: boolean;
  /** The player's clock actually moves. */
  advancing: boolean;
  /** One frame's duration, seconds; null when unknown. */
  frameSec: number | null;
}

export type DriftAction =
  | { kind: 'play'; t?: number }
  | { kind: 'pause'; t: number }
  | { kind: 'seek'; t: number }
  | { kind: 'wait' };

/** Half a frame, at most 0.3 s; 0.3 s without a usable frame duration. */
export function frameTolerance(frameSec: number | null): number {
  return frameSec !== null && Number.isFinite(frameSec) && frameSec > 0
    ? Math.min(frameSec / 2, DRIFT_LIMIT_S)
    : DRIFT_LIMIT_S;
}

/** What brings the local player to the remote one, before start-up and lead are considered. */
export function baseDecision(
  remoteT: number,
  remotePlaying: boolean,
  local: LocalPlayer,
): DriftAction | null {
  const limit = !remotePlaying && !local.playing ? frameTolerance(local.frameSec) : DRIFT_LIMIT_S;
  const far = Math.abs(remoteT - local.t) > limit;
  if (remotePlaying && !local.playing) return far ? { kind: 'play', t: remoteT } : { kind: 'play' };
  if (!remotePlaying && local.playing) return { kind: 'pause', t: remoteT };
  return far ? { kind: 'seek', t: remoteT } : null;
}

export class DriftController {
  /** When the local player started playing without its clock moving yet. */
  private startupAt: number | null = null;
  private correctedAt: number | null = null;
  private wasAdvancing = false;
  /** The local player's measured start-up delay, seconds. */
  private lead = 0;
  private waiting = false;

  constructor(private readonly clock: Clock) {}

  decide(remoteT: number, remotePlaying: boolean, local: LocalPlayer): DriftAction | null {
    const now = this.clock.now();
    this.observe(local, now);
    let action = baseDecision(remoteT, remotePlaying, local);
    const ahead = local.t - remoteT;
    if (remotePlaying && ahead > DRIFT_LIMIT_S && ahead <= WAIT_AHEAD_MAX_S) {
      if (this.waiting && !local.playing) return null;
      if (action?.kind === 'seek' && local.advancing) {
        this.waiting = true;
        return { kind: 'wait' };
      }
    } else {
      this.waiting = false;
    }
    if (action?.kind === 'seek' && this.startupAt !== null && now - this.startupAt < STARTUP_MS)
      return null;
    if (
      remotePlaying &&
      action &&
      (action.kind === 'seek' || action.kind === 'play') &&
      action.t !== undefined
    ) {
      action = { ...action, t: remoteT + this.lead };
      this.correctedAt = now;
    }
    return action;
  }

  private observe(local: LocalPlayer, now: number): void {
    if (local.playing && !local.advancing && this.startupAt === null) this.startupAt = now;
    if (!local.playing) this.startupAt = null;
    if (local.advancing && !this.wasAdvancing) {
      // Measured once per correction.
      if (this.correctedAt !== null)
        this.lead = Math.min(MAX_LEAD_S, (now - this.correctedAt) / 1000);
      this.correctedAt = null;
      this.startupAt = null;
    }
    this.wasAdvancing = local.advancing;
  }

  reset(): void {
    this.startupAt = this.correctedAt = null;
    this.wasAdvancing = this.waiting = false;
    this.lead = 0;
  }
}
