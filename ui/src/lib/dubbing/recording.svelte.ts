/*
 * Recording takes against the picture. "adr" records one phrase from its pre-roll to its
 * post-roll; "continuous" records a run of one role's phrases in one pass and cuts it into one
 * take per phrase. The microphone streams to a capture file as it records; at the end the takes
 * are cut out of it natively (stalls of the picture removed) and added to the project.
 * A take that could not be written stays pending, with its capture on disk, until "Réessayer"
 * writes it, also after the user went to another project and came back.
 */
import type { DubbingSection, DubbingTake, Phrase, ZezeraProject } from '$lib/document/types';
import { CaptureStream } from './capture-stream';
import { LivePeaks } from './live-peaks';
import { NO_SIGNAL, type MicFailure } from './mic';
import type { RecorderOptions, RecorderResult } from './mic-recorder';
import type { Picture } from './picture';
import {
  captureRanges,
  continuousStopTime,
  cutContinuous,
  keptRanges,
  rangesLength,
  stallNotice,
  stallRanges,
  takeAnchor,
  takeWarning,
  type PictureStart,
  type PieceStatus,
  type SampleRange,
} from './placement';
import { addDubbingTake, phrasesOfRole } from './takes';

export const WRITE_FAILED = "La prise n'a pas pu être enregistrée sur le disque.";
const NO_PICTURE = "La vidéo n'a pas démarré.";
const NO_AUDIO_CLOCK =
  'La lecture ou son horloge audio est indisponible. Vérifiez la sortie audio avant de réessayer.';

export interface MicRecorderLike {
  start(deviceId: string | null, options: RecorderOptions): Promise<void>;
  stop(): RecorderResult;
  cancel(): void;
}

export interface RecordingPorts {
  project: () => ZezeraProject | null;
  /** Goes up whenever another document is installed. */
  generation: () => number;
  readOnly: () => boolean;
  updateDubbing: (change: (section: DubbingSection) => DubbingSection) => void;
  settings: () => { preRoll: number; postRoll: number; latency: number };
  picture: () => Picture | null;
  /** Readies playback for a take (tempo correction off); answers its release. */
  prepareCapture: () => Promise<() => void>;
  newRecorder: () => MicRecorderLike;
  /** The microphone to open, null for the system default; rejects like a capture failure. */
  micDevice: () => Promise<string | null>;
  /** The failure of a microphone that could not open (logged there). */
  micFailure: (error: unknown) => MicFailure;
  sendChunk: (chunk: Uint8Array) => Promise<unknown>;
  writeTakeWav: (args: {
    projectId: string;
    captureId: string;
    takeId: string;
    sampleRate: number;
    keep: SampleRange[];
  }) => Promise<string>;
  discardCapture: (projectId: string, captureId: string) => Promise<unknown>;
  newId: () => string;
  now: () => Date;
  /** Another capture of the microphone runs (a dictation): no take starts meanwhile. */
  captureBlocked: () => boolean;
}

/** A take waiting to be written: its samples are ranges of a capture. */
export interface PendingTake {
  phraseId: string;
  roleId: string;
  keep: SampleRange[];
  anchorTime: number;
  source: 'adr' | 'continuous';
  trimStart: number;
  trimEnd: number;
  select: boolean;
  /** Set once its file is written (only the record remains to add). */
  written?: { id: string; filePath: string; duration: number };
}

/** The takes of one capture still to write, and the capture they come from. */
export interface PendingCapture {
  projectId: string;
  stream: CaptureStream;
  sampleRate: number;
  takes: PendingTake[];
}

export interface TakeSummary {
  recorded: number;
  issues: { phraseId: string; kind: PieceStatus }[];
}

interface Capture {
  recorder: MicRecorderLike;
  abort: AbortController;
  kind: 'adr' | 'continuous';
  /** Finishes a continuous take (from its automatic stop or the user). */
  finish?: () => void;
}

export class TakeRecorder {
  isRecording = $state(false);
  recordingKind: 'adr' | 'continuous' | null = $state(null);
  recordingPhraseId: string | null = $state(null);
  recordingRoleId: string | null = $state(null);
  recordingFromTime: number | null = $state(null);
  /** Live once the picture plays and the microphone records. */
  live = $state(false);
  /** The peaks of the take being recorded, by picture time, while it is live. */
  livePeaks: LivePeaks | null = $state.raw(null);
  recordingLevel = $state(-Infinity);
  notice: string | null = $state(null);
  takeSummary: TakeSummary | null = $state(null);
  micFailure: MicFailure | null = $state(null);
  /** Replaced, never mutated: its entries keep their identity. */
  pending: PendingCapture[] = $state.raw([]);
  /** Samples of the take being recorded that are not on disk yet (for the gauge and benches). */
  heldSamples = $state(0);

  readonly #ports: RecordingPorts;
  #capture: Capture | null = null;
  #resets = 0;

  constructor(ports: RecordingPorts) {
    this.#ports = ports;
  }

  /** Pending takes of the open project, for "Réessayer". */
  get pendingHere(): PendingCapture[] {
    const id = this.#ports.project()?.metadata.id;
    return this.pending.filter((capture) => capture.projectId === id);
  }

  recordAdrTake(phrase: Phrase): Promise<void> {
    return this.#record(
      'adr',
      phrase,
      Math.max(0, phrase.startTime - this.#ports.settings().preRoll),
    );
  }

  recordContinuousTake(phrase: Phrase, from: number): Promise<void> {
    return this.#record('continuous', phrase, from);
  }

  /** The record control while recording: finish a continuous take; keep or drop an "adr" one. */
  stopAction(): 'close' | 'finish' | 'cancel' {
    if (this.recordingKind === 'continuous') return 'close';
    const picture = this.#ports.picture();
    const phrase = this.#ports.project()?.phrases.find((p) => p.id === this.recordingPhraseId);
    if (this.live && picture && phrase && picture.time > phrase.endTime) return 'finish';
    return 'cancel';
  }

  /** Runs the stop action. */
  stop(): void {
    const action = this.stopAction();
    if (action === 'close') this.#capture?.finish?.();
    else if (action === 'finish') this.#ports.picture()?.endNow();
    else this.cancelTake();
  }

  /** Drops the take being recorded. */
  abortTake(): void {
    const capture = this.#capture;
    if (!capture) return;
    capture.abort.abort();
    this.#ports.picture()?.clearScheduledStop();
    this.#ports.picture()?.pause();
    capture.recorder.cancel();
    this.#endCapture(capture);
    this.micFailure = null;
  }

  cancelTake(): void {
    const phraseId = this.recordingPhraseId;
    this.abortTake();
    const phrase = this.#ports.project()?.phrases.find((p) => p.id === phraseId);
    if (phrase) this.#ports.picture()?.seek(phrase.startTime);
  }

  /** Another capture of the microphone runs: a take may not start. */
  get startBlocked(): boolean {
    return this.#ports.captureBlocked();
  }

  /** Leaving the workspace or the project: any take is dropped, pending takes are kept. */
  reset(): void {
    this.#resets++;
    this.abortTake();
    this.notice = null;
    this.takeSummary = null;
    this.micFailure = null;
  }

  async retryPendingTakes(): Promise<void> {
    // A project turned read-only keeps its unwritten takes until it may be changed again.
    if (this.#ports.readOnly()) return;
    for (const capture of this.pendingHere) await this.#writeCapture(capture);
    // The failure told after the take no longer holds once its files are written.
    if (this.notice === WRITE_FAILED && this.pendingHere.length === 0) this.notice = null;
  }

  async #record(kind: 'adr' | 'continuous', phrase: Phrase, from: number): Promise<void> {
    const project = this.#ports.project();
    const picture = this.#ports.picture();
    if (!project || !picture || this.#capture || this.#ports.readOnly()) return;
    if (this.#ports.captureBlocked()) return;
    const roleId = phrase.roleId;
    const { postRoll, latency } = this.#ports.settings();
    const capture: Capture = {
      recorder: this.#ports.newRecorder(),
      abort: new AbortController(),
      kind,
    };
    this.#capture = capture;
    Object.assign(this, {
      isRecording: true,
      recordingKind: kind,
      recordingPhraseId: kind === 'adr' ? phrase.id : null,
      recordingRoleId: roleId,
      recordingFromTime: kind === 'continuous' ? phrase.startTime : null,
      micFailure: null,
      notice: null,
    });
    const stream = new CaptureStream(
      { projectId: project.metadata.id, captureId: this.#ports.newId() },
      this.#ports.sendChunk,
    );
    let release: (() => void) | null = null;
    let stalls: ReturnType<Picture['trackStalls']> | null = null;
    let clock: ReturnType<Picture['trackClock']> | null = null;
    let recorderStarted = false;
    let handedOver = false;
    try {
      // The microphone opens while the player settles its plan for the take.
      const [prepared, opened] = await Promise.allSettled([
        this.#ports.prepareCapture(),
        this.#ports.micDevice().then((deviceId) =>
          capture.recorder.start(deviceId, {
            onBlock: (block) => {
              stream.push(block);
              this.heldSamples = stream.heldSamples;
              if (this.live && this.#capture === capture)
                this.livePeaks?.write(picture.time, block);
            },
            onLevel: (db) => (this.recordingLevel = db),
          }),
        ),
      ]);
      if (prepared.status === 'fulfilled') release = prepared.value;
      if (opened.status === 'rejected') throw opened.reason;
      recorderStarted = true;
      // The player's refusal is told as it is, not as a microphone failure.
      if (prepared.status === 'rejected') throw prepared.reason;
      picture.pause();
      const stopAt =
        kind === 'adr'
          ? phrase.endTime + postRoll
          : continuousStopTime(
              this.#run(project, roleId, phrase.startTime),
              phrase.startTime,
              postRoll,
            );
      const started = picture.waitForPlaying(capture.abort.signal);
      picture.play(from, stopAt);
      const start = await started;
      if (capture.abort.signal.aborted) return;
      if (!start) {
        this.notice = picture.drivenBySound ? NO_AUDIO_CLOCK : NO_PICTURE;
        console.warn(`[dubbing] prise abandonnée, l'image n'a pas démarré : ${this.notice}`);
        this.abortTake();
        return;
      }
      stalls = picture.trackStalls();
      clock = picture.trackClock(start);
      this.livePeaks = new LivePeaks(from);
      this.live = true;
      const end = await this.#waitForEnd(capture, picture, kind);
      if (end === 'user' && kind === 'adr') {
        console.warn(
          `[dubbing] prise abandonnée : l'image s'est arrêtée à ${picture.time.toFixed(2)} s, ` +
            `avant sa fin prévue à ${(phrase.endTime + postRoll).toFixed(2)} s`,
        );
        this.abortTake();
        return;
      }
      if (end === 'aborted') return;
      picture.clearScheduledStop();
      picture.pause();
      const result = capture.recorder.stop();
      const stallList = stalls.stop();
      const heardStart = clock.stop();
      stalls = null;
      if (result.length === 0 || result.firstChunkAt === null) {
        this.micFailure = NO_SIGNAL;
        console.warn('[mic] capture sans aucun échantillon');
        return;
      }
      handedOver = true;
      await this.#finish(kind, phrase, from, project, stream, result, heardStart, stallList);
    } catch (err) {
      if (capture.abort.signal.aborted) return;
      if (!recorderStarted) {
        this.micFailure = this.#ports.micFailure(err);
      } else {
        const message = err instanceof Error ? err.message : String(err);
        console.warn(`[dubbing] prise impossible : ${message}`);
        this.notice = message;
      }
    } finally {
      release?.();
      if (!handedOver) {
        const { projectId, captureId } = stream.target;
        void this.#ports.discardCapture(projectId, captureId).catch(() => {});
      }
      stalls?.stop();
      clock?.stop();
      this.recordingLevel = -Infinity;
      if (this.#capture === capture) {
        capture.recorder.cancel();
        picture.clearScheduledStop();
        this.#endCapture(capture);
      }
    }
  }

  /** The role's phrases from the take's first phrase on. */
  #run(project: ZezeraProject, roleId: string, fromTime: number): Phrase[] {
    return phrasesOfRole(project, roleId).filter((p) => p.startTime >= fromTime);
  }

  #waitForEnd(
    capture: Capture,
    picture: Picture,
    kind: 'adr' | 'continuous',
  ): Promise<'scheduled' | 'user' | 'ended' | 'aborted'> {
    if (kind === 'adr') return picture.waitForEnd(capture.abort.signal);
    // A continuous take ends at its automatic stop, at the end of the video, after a stall the
    // picture does not come back from, or when the user closes it; a pause of the picture
    // meanwhile does not end it.
    return new Promise((resolve) => {
      const events = ['pause', 'ended'];
      const done = (how: 'scheduled' | 'aborted') => {
        for (const name of events) picture.element.removeEventListener(name, onEnd);
        capture.abort.signal.removeEventListener('abort', onAbort);
        unwatch();
        resolve(how);
      };
      const onEnd = (event: Event) => {
        if (event.type !== 'pause' || picture.stopReached) done('scheduled');
      };
      const onAbort = () => done('aborted');
      const unwatch = picture.watchStuck(() => done('scheduled'));
      capture.finish = () => done('scheduled');
      for (const name of events) picture.element.addEventListener(name, onEnd);
      capture.abort.signal.addEventListener('abort', onAbort);
    });
  }

  async #finish(
    kind: 'adr' | 'continuous',
    phrase: Phrase,
    from: number,
    project: ZezeraProject,
    stream: CaptureStream,
    result: RecorderResult,
    start: PictureStart,
    stallList: [number, number][],
  ): Promise<void> {
    const firstChunkAt = result.firstChunkAt ?? 0;
    const removed = stallRanges(stallList, firstChunkAt, result.sampleRate, result.length);
    const kept = keptRanges(result.length, removed);
    const keptLength = rangesLength(kept);
    const removedSeconds = (result.length - keptLength) / result.sampleRate;
    const stallText = stallNotice(removedSeconds);
    if (removed.length > 0) {
      console.warn(
        `[dubbing] prise recalée : ${removed.length} calage(s) de l'image retiré(s), ` +
          `${removedSeconds.toFixed(3)} s`,
      );
    }
    const { preRoll, postRoll, latency } = this.#ports.settings();
    const peakOfKept = (a: number, b: number) =>
      Math.max(0, ...captureRanges(kept, [a, b]).map(([x, y]) => stream.peaks.peak(x, y)));
    const warning = takeWarning(result.deviceLost, peakOfKept(0, keptLength));
    const pending: PendingCapture = {
      projectId: project.metadata.id,
      stream,
      sampleRate: result.sampleRate,
      takes: [],
    };
    let issues: TakeSummary['issues'] | null = null;
    if (kind === 'adr') {
      pending.takes.push({
        phraseId: phrase.id,
        roleId: phrase.roleId,
        keep: kept,
        anchorTime: takeAnchor(firstChunkAt, start, from, latency),
        source: 'adr',
        trimStart: 0,
        trimEnd: 0,
        select: warning === null,
      });
    } else {
      const s0 = takeAnchor(firstChunkAt, start, from, 0);
      const pieces = cutContinuous(
        this.#run(project, phrase.roleId, phrase.startTime),
        s0,
        keptLength,
        result.sampleRate,
        preRoll,
        postRoll,
        peakOfKept,
      );
      for (const piece of pieces) {
        pending.takes.push({
          phraseId: piece.phraseId,
          roleId: phrase.roleId,
          keep: captureRanges(kept, piece.range),
          anchorTime: piece.anchorTime + latency,
          source: 'continuous',
          trimStart: piece.trimStart,
          trimEnd: piece.trimEnd,
          select: piece.status === 'complete',
        });
      }
      issues = pieces
        .filter((piece) => piece.status !== 'complete')
        .map((piece) => ({ phraseId: piece.phraseId, kind: piece.status }));
    }
    const resets = this.#resets;
    const cut = pending.takes.length;
    const written = await this.#writeCapture(pending);
    if (resets !== this.#resets) return;
    // The takes still waiting for "Réessayer" are not counted as recorded.
    if (issues) this.takeSummary = { recorded: cut - pending.takes.length, issues };
    if (!written) this.notice = WRITE_FAILED;
    else this.notice = warning ?? stallText;
    if (kind === 'adr' && written) this.#ports.picture()?.seek(phrase.startTime);
  }

  /**
   * Writes the takes of a capture; true when all are in the project. A failure keeps the rest
   * pending with the capture; the capture is discarded once every take is written.
   */
  async #writeCapture(capture: PendingCapture): Promise<boolean> {
    if (!this.pending.includes(capture)) this.pending = [...this.pending, capture];
    const generation = this.#ports.generation();
    try {
      await capture.stream.drain();
      for (const take of [...capture.takes]) {
        take.written ??= await this.#writeFile(capture, take);
        // The record goes to the capture's own project only, and only while it is open.
        if (
          this.#ports.generation() !== generation ||
          this.#ports.project()?.metadata.id !== capture.projectId
        ) {
          console.warn('[dubbing] prise en attente : le projet a changé pendant son écriture');
          return false;
        }
        this.#ports.updateDubbing((section) =>
          addDubbingTake(section, this.#takeRecord(take), take.select),
        );
        capture.takes = capture.takes.filter((t) => t !== take);
      }
    } catch (err) {
      console.warn('[dubbing] écriture de la prise échouée', err);
      return false;
    }
    this.pending = this.pending.filter((c) => c !== capture);
    const { projectId, captureId } = capture.stream.target;
    await this.#ports
      .discardCapture(projectId, captureId)
      .catch((err) => console.warn('[dubbing] capture non supprimée', err));
    return true;
  }

  async #writeFile(capture: PendingCapture, take: PendingTake): Promise<PendingTake['written']> {
    const id = this.#ports.newId();
    const { projectId, captureId } = capture.stream.target;
    const filePath = await this.#ports.writeTakeWav({
      projectId,
      captureId,
      takeId: id,
      sampleRate: capture.sampleRate,
      keep: take.keep,
    });
    return { id, filePath, duration: rangesLength(take.keep) / capture.sampleRate };
  }

  #takeRecord(take: PendingTake): DubbingTake {
    const written = take.written!;
    return {
      id: written.id,
      phraseId: take.phraseId,
      roleId: take.roleId,
      filePath: written.filePath,
      anchorTime: take.anchorTime,
      duration: written.duration,
      source: take.source,
      offset: 0,
      gain: 1,
      recordedAt: this.#ports.now().toISOString(),
      ...(take.trimStart ? { trimStart: take.trimStart } : {}),
      ...(take.trimEnd ? { trimEnd: take.trimEnd } : {}),
    };
  }

  #endCapture(capture: Capture): void {
    if (this.#capture !== capture) return;
    this.#capture = null;
    Object.assign(this, {
      isRecording: false,
      recordingKind: null,
      recordingPhraseId: null,
      recordingRoleId: null,
      recordingFromTime: null,
      live: false,
      livePeaks: null,
      recordingLevel: -Infinity,
      heldSamples: 0,
    });
  }
}
