/**
 * Opens, watches and re-opens the chosen audio output. Every choice carries a generation stamp
 * that only grows, so that the engine refuses older requests; three choices within 300 ms open
 * only the last. A device that disappears is re-opened every 3 s while nothing records or plays.
 */
import {
  audioError,
  type AudioEngineSnapshot,
  type OutputCapabilities,
  type OutputDevice,
  type OutputEngine,
  type OutputSelection,
} from './audio-engine';

export interface OutputView {
  selection: OutputSelection | null;
  devices: OutputDevice[];
  capabilities: OutputCapabilities | null;
  state: AudioEngineSnapshot | null;
  busy: boolean;
  error: string | null;
  restored: boolean;
  reconnecting: boolean;
  settingsOpen: boolean;
  deviceName: string | null;
}

export interface OutputControllerOptions {
  engine: OutputEngine;
  normalise: (selection: unknown) => OutputSelection;
  /** Keeps a selection that opened as the preference `audioOutput`. */
  remember: (selection: OutputSelection) => void;
  now?: () => number;
}

const DEBOUNCE_MS = 300;
const POLL_MS = 250;
const RETRY_MS = 3000;
const SELECTED_OUTPUT = 'La sortie audio sélectionnée';

export class OutputController {
  view: OutputView = $state({
    selection: null,
    devices: [],
    capabilities: null,
    state: null,
    busy: false,
    error: null,
    restored: false,
    reconnecting: false,
    settingsOpen: false,
    deviceName: null,
  });
  /** The user closed the disconnected-device alert; back to false once not reconnecting. */
  dismissed = $state(false);

  readonly #o: OutputControllerOptions;
  #generation = 0;
  #disposed = false;
  #debounce: ReturnType<typeof setTimeout> | null = null;
  #poll: ReturnType<typeof setTimeout> | null = null;
  #reserved: Promise<void> = Promise.resolve();
  #recoveryTarget: OutputSelection | null = null;
  #retryAt = 0;
  #settingsUsers = 0;
  #hasOpened = false;
  #started = false;

  constructor(options: OutputControllerOptions) {
    this.#o = options;
  }

  #now(): number {
    return (this.#o.now ?? Date.now)();
  }

  #stamp(): number {
    this.#generation = Math.max(this.#now() * 1000, this.#generation + 1);
    return this.#generation;
  }

  #publish(patch: Partial<OutputView>): void {
    this.view = { ...this.view, ...patch };
    if (!this.view.reconnecting) this.dismissed = false;
  }

  /** Opens the preference's output unless a choice was already made. */
  start(selection: unknown): void {
    if (this.#started || this.#disposed) return;
    this.select(selection);
  }

  select(raw: unknown): void {
    if (this.#disposed) return;
    this.#started = true;
    const selection = this.#o.normalise(raw);
    const previous = this.view.selection;
    const deviceChanged =
      !previous || previous.host !== selection.host || previous.deviceKey !== selection.deviceKey;
    const generation = this.#stamp();
    if (this.#debounce) clearTimeout(this.#debounce);
    if (this.#poll) clearTimeout(this.#poll);
    this.#recoveryTarget = selection.deviceKey ? selection : null;
    this.#hasOpened = false;
    this.#retryAt = 0;
    const name = this.view.devices.find((d) => d.key === selection.deviceKey)?.name ?? null;
    this.#publish({
      selection,
      state: null,
      busy: true,
      error: null,
      restored: false,
      reconnecting: false,
      ...(deviceChanged ? { capabilities: null, devices: [], deviceName: name } : {}),
    });
    this.#reserved = this.#o.engine.reserve(generation).catch((err: unknown) => {
      if (generation === this.#generation) {
        this.#publish({ busy: false, error: audioError(err).message });
      }
      throw err;
    });
    // Awaited by the opening 300 ms later, or never when a newer choice replaced this one.
    this.#reserved.catch(() => undefined);
    this.#debounce = setTimeout(() => void this.#open(selection, generation), DEBOUNCE_MS);
  }

  async #open(selection: OutputSelection, generation: number): Promise<void> {
    const current = () => generation === this.#generation && !this.#disposed;
    const engine = this.#o.engine;
    let failure: unknown = null;
    try {
      await this.#reserved;
      if (!current()) return;
      const devices = await engine.listOutputs(selection.host);
      if (!current()) return;
      this.#publish({ devices });
      const capabilities = await engine.capabilities(selection);
      if (!current()) return;
      this.#publish({ capabilities });
      const state = await engine.configure(selection, generation);
      if (!current() || state.generation !== generation) return;
      this.#publish({ state, busy: false, error: state.error?.message ?? null });
      if (state.effective) {
        this.#remember(selection, state);
        this.#o.remember(selection);
      }
      this.#schedulePoll(generation, generation);
      return;
    } catch (err) {
      failure = err;
    }
    if (!current()) return;
    const error = audioError(failure);
    this.#publish({ busy: false, error: error.message });
    try {
      const state = await engine.snapshot();
      if (!current() || state.generation > generation) return;
      this.#publish({
        state,
        restored: state.effective !== null,
        reconnecting:
          error.code === 'deviceMissing' &&
          this.#recoveryTarget !== null &&
          state.effective === null &&
          !state.recording &&
          !state.playbackActive,
      });
      if (state.effective) this.#remember(state.effective.requested, state);
      this.#schedulePoll(generation, state.generation);
    } catch {
      // The snapshot failed as well: the error stays shown.
    }
  }

  #remember(requested: OutputSelection, state: AudioEngineSnapshot): void {
    this.#hasOpened = true;
    const key = state.effective?.deviceKey ?? null;
    this.#recoveryTarget =
      requested.deviceKey === null ? requested : { ...requested, deviceKey: key };
    const name = this.view.devices.find((d) => d.key === key)?.name ?? SELECTED_OUTPUT;
    this.#publish({ deviceName: name });
  }

  #schedulePoll(generation: number, expected: number): void {
    if (this.#poll) clearTimeout(this.#poll);
    this.#poll = setTimeout(() => void this.#pollOnce(generation, expected), POLL_MS);
  }

  async #pollOnce(generation: number, expected: number): Promise<void> {
    if (generation !== this.#generation || this.#disposed) return;
    let state: AudioEngineSnapshot;
    try {
      state = await this.#o.engine.snapshot();
    } catch (err) {
      if (generation === this.#generation) {
        this.#publish({ state: null, reconnecting: false, error: audioError(err).message });
      }
      return;
    }
    if (generation !== this.#generation || this.#disposed) return;
    if (state.generation === expected || state.generation === generation) {
      const keepError = this.view.restored || this.view.reconnecting;
      this.#publish({
        state,
        error: state.error?.message ?? (keepError ? this.view.error : null),
      });
    }
    const staleWhileReconnecting =
      this.view.reconnecting && !state.effective && state.generation < generation;
    if (expected === generation || staleWhileReconnecting) await this.#recover(state, generation);
    this.#schedulePoll(generation, this.view.state?.generation ?? expected);
  }

  async #recover(state: AudioEngineSnapshot, generation: number): Promise<void> {
    const target = this.#recoveryTarget;
    const idle = !state.recording && !state.playbackActive;
    const lostCleanly =
      target !== null && this.#hasOpened && state.phase === 'closed' && idle && !state.error;
    const missing =
      target !== null &&
      idle &&
      state.effective === null &&
      (state.error?.code === 'deviceMissing' || this.view.reconnecting);
    if (!lostCleanly && !missing) {
      this.#retryAt = 0;
      if (this.view.reconnecting) this.#publish({ reconnecting: false });
      return;
    }
    this.#publish({ reconnecting: missing });
    const now = this.#now();
    if (this.#retryAt === 0 && !lostCleanly) {
      this.#retryAt = now + RETRY_MS;
      return;
    }
    if (!lostCleanly && now < this.#retryAt) return;
    this.#retryAt = now + RETRY_MS;
    try {
      const answer = await this.#o.engine.configure(target as OutputSelection, generation);
      if (generation !== this.#generation || answer.generation !== generation) return;
      this.#publish({
        state: answer,
        reconnecting: answer.effective === null,
        error: answer.error?.message ?? null,
      });
      if (answer.effective) this.#remember(target as OutputSelection, answer);
    } catch {
      // The next poll tries again.
    }
  }

  /**
   * A settings panel opens. The engine refuses to change the output while a player holds it,
   * and the editor's player closes for the settings: an output that could not open is asked
   * for again once the player has had the time to close.
   */
  enterSettings(): void {
    this.#settingsUsers++;
    this.#publish({ settingsOpen: true });
    if (this.#started && !this.view.busy && !this.view.state?.effective) {
      this.select(this.view.selection);
    }
  }

  leaveSettings(): void {
    this.#settingsUsers = Math.max(0, this.#settingsUsers - 1);
    this.#publish({ settingsOpen: this.#settingsUsers > 0 });
  }

  /** The user's "Réessayer": the next poll re-opens at once. */
  retry(): void {
    if (this.view.reconnecting) this.#retryAt = 1;
  }

  async test(): Promise<void> {
    if (this.view.busy || !this.view.state?.effective) return;
    try {
      await this.#o.engine.test();
    } catch (err) {
      this.#publish({ error: audioError(err).message });
    }
  }

  dispose(): void {
    this.#disposed = true;
    if (this.#debounce) clearTimeout(this.#debounce);
    if (this.#poll) clearTimeout(this.#poll);
    void this.#o.engine.closeProbe(this.#stamp()).catch(() => undefined);
  }
}
