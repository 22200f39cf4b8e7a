/**
 * A preview's player: an exported file, or a plan, heard on the native output while its
 * picture (if any) plays muted in the preview's own element. It waits for the preview hold,
 * carries volume, mute and speed over from the previous player of the same preview, and gives
 * the engine back when torn down.
 */
import type { OutputSelection, PlayerEngine, ProjectPlan } from './audio-engine';
import { NativePlayer, type PictureElement } from './native-player';
import type { PreviewHolds } from './preview-hold.svelte';

export const PREVIEW_UNAVAILABLE =
  'Le fichier de l’aperçu est indisponible. Rouvrez-le depuis le projet ou l’historique.';
export const PREVIEW_DURING_TAKE = 'Terminez la prise avant d’écouter cet aperçu.';
export const PREVIEW_DURING_SETTINGS = 'Fermez les réglages audio avant d’écouter cet aperçu.';

export interface PreviewEnvironment {
  holds: PreviewHolds;
  engine: PlayerEngine;
  selection: () => OutputSelection;
  settingsOpen: () => boolean;
  /** A take is being recorded, or the engine records. */
  recording: () => boolean;
}

export interface PreviewRange {
  loop: boolean;
  startSec: number;
  endSec: number;
}

export interface PreviewSource {
  video: PictureElement;
  /** The file heard; without it, the plan is. */
  path?: string | null;
  plan?: ProjectPlan | null;
  audioOnly?: boolean;
  fps?: number;
  sourceError?: string | null;
  cloudBundle?: string | null;
}

export class PreviewPlayback {
  loading = $state(false);
  error: string | null = $state(null);
  /** The usable player, null while it opens or after it failed. */
  player: NativePlayer | null = $state.raw(null);

  readonly #env: PreviewEnvironment;
  #current: NativePlayer | null = null;
  #carried = { volume: 1, muted: false, rate: 1 };

  constructor(env: PreviewEnvironment) {
    this.#env = env;
  }

  /** Builds the player for `source`; the returned function tears it down. */
  open(source: PreviewSource): () => void {
    this.loading = true;
    this.error = null;
    this.player = null;
    const problem =
      source.sourceError || (!source.path && !source.plan ? PREVIEW_UNAVAILABLE : null);
    if (problem) return this.#failed(problem);
    const refusal = this.#env.recording()
      ? PREVIEW_DURING_TAKE
      : this.#env.settingsOpen()
        ? PREVIEW_DURING_SETTINGS
        : null;
    let hold;
    try {
      hold = this.#env.holds.reserve(refusal);
    } catch (err) {
      return this.#failed((err as Error).message);
    }
    const plan = source.plan ?? null;
    const player: NativePlayer = new NativePlayer({
      projectId: plan?.projectId ?? 'export-preview',
      duration: plan ? (plan.durationFrames * plan.speed) / plan.sampleRate : 0,
      fps: source.fps ?? 25,
      selection: this.#env.selection(),
      localPath: source.path ?? undefined,
      audioOnly: source.audioOnly ?? false,
      cloudBundle: source.cloudBundle ?? null,
      video: source.video,
      engine: this.#env.engine,
      gate: hold.ready,
      onChange: (failure) => {
        this.loading = false;
        this.error = failure?.message ?? null;
        this.player = failure ? null : player;
      },
    });
    this.#current = player;
    if (plan) void player.setPlan(plan);
    player.volume = this.#carried.volume;
    player.muted = this.#carried.muted;
    player.playbackRate = this.#carried.rate;
    player.dispatchEvent(new Event('pause'));
    player.dispatchEvent(new Event('timeupdate'));
    return () => {
      this.#carried = { volume: player.volume, muted: player.muted, rate: player.playbackRate };
      if (this.player === player) this.player = null;
      if (this.#current === player) this.#current = null;
      hold.release(player.dispose());
    };
  }

  /** Mixes a new plan under the open player's picture, keeping its position. */
  setPlan(plan: ProjectPlan): void {
    void this.#current?.setPlan(plan);
  }

  /** Loops over the range, or stops at its end. */
  setRange(range: PreviewRange | null): void {
    const player = this.player;
    if (!player) return;
    player.setLoop(range?.loop ? [range.startSec, range.endSec] : null);
    player.setStopAt(range && !range.loop ? range.endSec : null);
  }

  #failed(message: string): () => void {
    this.loading = false;
    this.error = message;
    return () => {};
  }
}
