/**
 * The plans of a project player: the plan given last is mixed by the engine's player, through
 * the player's command queue, once the media it names are registered. A plan that a newer one
 * replaced while it waited never reaches the engine, nor does its failure; a plan the caller
 * cannot build blocks playback until the next one.
 */
import type { EnvelopePoint, PlayerEngine, ProjectPlan } from './audio-engine';
import { MediaKeys } from './media-keys';
import type { StartReport } from './start-report';

/** What the mixer reads of its player and asks of it. */
export interface MixingPlayer {
  readonly engine: PlayerEngine;
  readonly now: () => number;
  readonly log: (line: string) => void;
  readonly start: StartReport;
  /** The engine's player, open while the player's jobs run. */
  readonly id: string | null;
  /** Changes with every seek and rate sent. */
  readonly revision: number;
  /** A take is heard alone: the project's plan waits for its end. */
  readonly alone: boolean;
  /**
   * The engine refused `plan`: answers true when files of it were gone from this computer and
   * a plan without them follows.
   */
  readonly dropMissing?: (plan: ProjectPlan) => Promise<boolean>;
  healthy(): boolean;
  /** Queues a job among the player's commands. */
  enqueue(key: string, run: () => Promise<void>): Promise<void>;
  /** The player became usable (null) or its plan is blocked. */
  changed(problem: { message: string } | null): void;
  /** The engine answered `generation` to a mix sent at `revision`. */
  mixed(generation: number, revision: number): Promise<void>;
}

export class PlanMixer {
  readonly #host: MixingPlayer;
  readonly #media = new MediaKeys();
  #plan: ProjectPlan | null = null;
  #cloudBundle: string | null;
  #ready = false;
  #pending = false;
  /** Changes with every plan mixed or blocked: a job of an older one is left. */
  #revision = 0;
  #error: string | null = null;

  constructor(host: MixingPlayer, cloudBundle: string | null) {
    this.#host = host;
    this.#cloudBundle = cloudBundle;
  }

  /** The project's plan given last. */
  get plan(): ProjectPlan | null {
    return this.#plan;
  }

  /** The engine mixed the plan given last. */
  get ready(): boolean {
    return this.#ready;
  }

  /** A plan waits to be mixed. */
  get pending(): boolean {
    return this.#pending;
  }

  /** Why the plan is blocked, or null. */
  get error(): string | null {
    return this.#error;
  }

  /** A file player plays its file without a plan: open, it is ready. */
  readyWithoutPlan(): void {
    this.#ready = true;
  }

  /** Mixes `plan` unless a take is heard alone (it is mixed once listening ends). */
  set(plan: ProjectPlan): Promise<void> {
    this.#plan = plan;
    return this.#host.alone ? Promise.resolve() : this.apply();
  }

  /** Mixes the project's plan given last, if any. */
  apply(): Promise<void> {
    return this.#plan ? this.mix(this.#plan) : Promise.resolve();
  }

  /** Mixes `plan`, which replaces any plan still waiting. */
  async mix(plan: ProjectPlan): Promise<void> {
    this.#revision++;
    this.#ready = false;
    this.#pending = true;
    await this.#host.enqueue('mix', () => this.#mix(plan));
  }

  /** Replaces one source's envelope without rebuilding the mix (null removes it). */
  setEnvelope(sourceId: string, envelope: EnvelopePoint[] | null): Promise<void> {
    const host = this.#host;
    const plan = this.#plan;
    if (!plan) return Promise.resolve();
    this.#plan = {
      ...plan,
      sources: plan.sources.map((s) => (s.id === sourceId ? { ...s, envelope } : s)),
    };
    if (host.alone) return Promise.resolve();
    return host.enqueue(`envelope:${sourceId}`, async () => {
      try {
        await host.engine.envelope(host.id as string, {
          projectId: plan.projectId,
          sourceId,
          envelope,
        });
      } catch {
        host.log('[native] envelope swap failed, remixing the plan');
        void this.apply();
      }
    });
  }

  /** The bundle whose online renditions the plan names; a plan it blocked is mixed again. */
  useCloudBundle(bundle: string | null): void {
    if (bundle === this.#cloudBundle) return;
    this.#cloudBundle = bundle;
    if (this.#plan && !this.#ready && !this.#pending) void this.apply();
  }

  /** The plan is already blocked for `message`. */
  blockedBy(message: string): boolean {
    return this.#error === message && !this.#ready;
  }

  /** Playback is refused with `message` until a new plan; a plan waiting is left. */
  block(message: string): void {
    this.#revision++;
    this.#ready = false;
    this.#pending = false;
    this.#error = message;
    this.#host.changed({ message });
  }

  /** Registers the plan's media not yet known to this player: false when it stopped meanwhile. */
  async #register(id: string, plan: ProjectPlan): Promise<boolean> {
    const host = this.#host;
    const registering = host.now();
    const healthy = () => host.healthy();
    const added = await this.#media.register(host.engine, id, plan, this.#cloudBundle, healthy);
    if (added === false) return false;
    if (added > 0) host.start.opening?.registered(added, host.now() - registering);
    return true;
  }

  /**
   * Mixes `plan` unless a newer plan replaced it meanwhile: the newer one's job follows, and a
   * replaced plan may name files that are gone by now (stems removed before a new separation),
   * so neither it nor its failure reaches the engine's player.
   */
  async #mix(plan: ProjectPlan): Promise<void> {
    const host = this.#host;
    const planRevision = this.#revision;
    const replaced = () => planRevision !== this.#revision;
    const id = host.id as string;
    let generation: number;
    let revision: number;
    try {
      if (!(await this.#register(id, plan)) || replaced()) return;
      revision = host.revision;
      const mixing = host.now();
      generation = await host.engine.mix(id, {
        ...plan,
        sources: plan.sources.map((s) => ({ ...s, mediaKey: this.#media.engineKey(s.mediaKey) })),
      });
      host.start.opening?.mixed(host.now() - mixing);
    } catch (err) {
      if (replaced()) return;
      const dropped = await host.dropMissing?.(plan);
      if (dropped || replaced()) return;
      throw err;
    }
    if (!replaced()) {
      this.#ready = true;
      this.#pending = false;
      this.#error = null;
      host.start.planMixed();
      host.changed(null);
    }
    await host.mixed(generation, revision);
  }
}
