import type { ZezeraProject } from '$lib/document';
import { documentAccess, requireAdaptationAccess } from '$lib/adaptation/access';
import * as audio from './audio-panel';
import * as distribution from './distribution';
import { LABELS } from './labels';
import type { RoleMask } from '$lib/playback/mix-plan';
import { EditorCore, type EditorStoreOptions, type LiveShift } from './editor-core.svelte';
import * as markerEditing from './marker-editing';
import * as panelSettings from './panel-settings';
import * as phraseEditing from './phrase-editing';
import * as roleEditing from './role-editing';
import * as trackEditing from './track-editing';
import * as shift from './shift';
import { takeSnapshot, type HistorySnapshot } from './snapshot';
import type { SubtitleCue } from '$lib/subtitles/subtitle-read';
import { SHEET_IMPORTED } from '$lib/dialogue-sheet/sheet-import';
import { TRANSCRIPT_IMPORTED } from '$lib/speech/transcript-import';
import { DICTATION_LABEL } from '$lib/speech/dictation-core';
import { RATE_CHANGED, withDefaultLineRate, withRoleLineRate } from '$lib/documents/billing';
import {
  SUBTITLES_IMPORTED,
  withSubtitleCues,
  type SubtitleTarget,
} from '$lib/subtitles/subtitle-import';

interface ShiftInProgress {
  origin: ZezeraProject;
  snapshot: HistorySnapshot;
  bounds: shift.ShiftBounds;
  wasDirty: boolean;
  /** The room shows and sends the shift (a live cloud project). */
  live: LiveShift | null;
}

/** A module's operations `(editor, ...args)` as methods `(...args)`. */
type Methods<M> = {
  [
    K in keyof M as M[K] extends (editor: EditorCore, ...args: never[]) => unknown ? K : never
  ]: M[K] extends (editor: EditorCore, ...args: infer A) => infer R ? (...args: A) => R : never;
};

const OPERATIONS = [phraseEditing, trackEditing, roleEditing, markerEditing, panelSettings];

// The operations modules are the store's methods (declared here, bound in the constructor).
export interface EditorStore
  extends
    Methods<typeof phraseEditing>,
    Methods<typeof trackEditing>,
    Methods<typeof roleEditing>,
    Methods<typeof markerEditing>,
    Methods<typeof panelSettings> {}

/**
 * The band editor's store: every editing operation of the open project by name, each recording
 * one labelled history entry over the immutable document of the session.
 */
export class EditorStore extends EditorCore {
  /** Offset of the global shift in progress (seconds), null when none runs. */
  shiftOffset: number | null = $state(null);
  #shift: ShiftInProgress | null = null;

  constructor(options: EditorStoreOptions) {
    super(options);
    for (const operations of OPERATIONS) {
      for (const [name, operation] of Object.entries(operations)) {
        if (typeof operation !== 'function') continue;
        Object.defineProperty(this, name, {
          value: (...args: unknown[]) =>
            (operation as (editor: EditorCore, ...rest: unknown[]) => unknown)(this, ...args),
        });
      }
    }
  }

  // ——— audio mix (not in the history: it does not change the band) ———

  /** Plays the track of the Audio tab's row `key` alone. */
  chooseAudioTrack(key: string): boolean {
    return this.change('', (doc) => audio.withTrack(doc, key), { record: false });
  }

  /** Plays the custom VO with `mask`, or the last one used. */
  setCustomVo(mask?: RoleMask): boolean {
    return this.change('', (doc) => audio.withCustomVo(doc, mask), { record: false });
  }

  /** Stems and sources added or removed (imports, separations, centre cuts). */
  changeAudio(perform: (doc: ZezeraProject) => ZezeraProject | null): boolean {
    return this.change('', perform, { record: false });
  }

  /** Export volume in percent and export mute. */
  updateAudioMaster(change: { percent?: number; muted?: boolean }): boolean {
    return this.change('', (doc) => audio.withAudioMaster(doc, change), { record: false });
  }

  // ——— track distribution ———

  planTrackDistribution(
    scope: readonly string[] | null,
    gap: number,
  ): distribution.TrackDistributionPlan | null {
    const doc = this.project;
    return doc ? distribution.planTrackDistribution(doc, scope ? new Set(scope) : null, gap) : null;
  }

  applyTrackDistribution(plan: distribution.TrackDistributionPlan): boolean {
    return this.change(LABELS.distribution, (doc) =>
      distribution.applyTrackDistribution(doc, plan),
    );
  }

  // ——— subtitles ———

  /** Adds subtitle cues as phrases of one role on one track, as one history entry. */
  /** Installs a document with an imported dialogue sheet as one step. */
  importDialogueSheet(next: ZezeraProject): boolean {
    return this.change(SHEET_IMPORTED, () => next);
  }

  /** Adds a reviewed transcript's roles and phrases as one step. */
  importTranscript(perform: (doc: ZezeraProject) => ZezeraProject): boolean {
    return this.change(TRANSCRIPT_IMPORTED, perform);
  }

  /** Adds a dictated take's phrases (and the track made for it) as one step. */
  placeDictation(perform: (doc: ZezeraProject) => ZezeraProject): boolean {
    return this.change(DICTATION_LABEL, perform);
  }

  /**
   * An operation on the adaptation section as one step labelled `label`; its refusal (an
   * `AdaptationError`) is thrown with the document unchanged.
   */
  changeAdaptation(label: string, perform: (doc: ZezeraProject) => ZezeraProject): boolean {
    const doc = this.project;
    if (doc) requireAdaptationAccess(documentAccess(doc, this.readOnly, this.options.isCloud));
    return this.change(label, perform);
  }

  /** The project's rate per line (null removes it). */
  setDefaultLineRate(rate: number | null): boolean {
    return this.change(RATE_CHANGED, (doc) => withDefaultLineRate(doc, rate));
  }

  /** A role's own rate per line (null: the project rate applies). */
  setRoleLineRate(id: string, rate: number | null): boolean {
    return this.change(LABELS.roleChanged, (doc) => withRoleLineRate(doc, id, rate));
  }

  importSubtitleCues(
    cues: readonly SubtitleCue[],
    target: SubtitleTarget,
    label = SUBTITLES_IMPORTED,
  ): boolean {
    return this.change(label, (doc) => withSubtitleCues(doc, cues, target, () => this.id()));
  }

  // ——— global shift of the band ———

  /** Reactive: the offset is set exactly while a shift runs. */
  get shifting(): boolean {
    return this.shiftOffset !== null;
  }

  /**
   * Takes the positions of every item; false without items, in read-only access, or when the
   * live room refuses the shift.
   */
  beginZezeraShift(): boolean {
    const doc = this.project;
    if (!doc || this.readOnly || this.#shift) return false;
    const bounds = shift.shiftBounds(doc);
    if (!bounds) return false;
    const live = this.options.liveShift(
      doc.metadata.id,
      this.fps,
      (offset, min, max) => {
        if (!this.#shift?.live) return;
        this.#shift.bounds = { min, max };
        this.shiftOffset = offset;
      },
      () => {
        if (!this.#shift?.live) return;
        this.#shift = null;
        this.shiftOffset = null;
      },
    );
    if (live === false) return false;
    this.history.flushCoalescedHistory();
    this.#shift = {
      origin: doc,
      snapshot: takeSnapshot(doc),
      bounds,
      wasDirty: this.session.isDirty,
      live,
    };
    this.shiftOffset = 0;
    return true;
  }

  /**
   * Moves every item to its starting position plus the offset, in whole frames, in bounds; in a
   * live room the room shows the band moved.
   */
  setZezeraShiftOffset(offset: number): void {
    const running = this.#shift;
    const doc = this.project;
    if (!running || !doc || !Number.isFinite(offset)) return;
    if (running.live) return running.live.preview(Math.round(offset * this.fps) / this.fps);
    const clamped = shift.clampShift(offset, running.bounds, this.fps);
    this.shiftOffset = clamped;
    this.commit(shift.shiftedFrom(running.origin, doc, clamped));
  }

  /**
   * Keeps the shift as one history entry (nothing when the offset is 0); in a live room, sends it
   * to everyone as one change.
   */
  commitZezeraShift(): boolean {
    const running = this.#shift;
    const doc = this.project;
    this.#shift = null;
    const offset = this.shiftOffset ?? 0;
    this.shiftOffset = null;
    if (running?.live) {
      running.live.finish(true);
      return offset !== 0;
    }
    if (!running || !doc || offset === 0) {
      if (running && doc) this.#restore(running, doc);
      return false;
    }
    this.history.recordSnapshot(running.snapshot, LABELS.shiftApplied);
    this.commit(shift.settledLoops(doc, running.bounds));
    return true;
  }

  /** Puts every item back and the modified flag as it was. */
  cancelZezeraShift(): void {
    const running = this.#shift;
    const doc = this.project;
    this.#shift = null;
    this.shiftOffset = null;
    if (running && doc) this.#restore(running, doc);
  }

  #restore(running: ShiftInProgress, doc: ZezeraProject): void {
    if (running.live) running.live.finish(false);
    else this.commit(shift.shiftedFrom(running.origin, doc, 0));
    this.session.isDirty = running.wasDirty;
  }

  protected override get historyLocked(): boolean {
    return super.historyLocked || this.#shift !== null;
  }

  override restart(label?: string): void {
    this.#shift?.live?.finish(false);
    this.#shift = null;
    this.shiftOffset = null;
    super.restart(label);
  }
}
