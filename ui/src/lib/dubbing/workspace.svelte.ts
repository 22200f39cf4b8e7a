/*
 * The dubbing workspace: a role, the queue of its phrases and a cursor in it, the record control
 * with its count-in, the takes of the current phrase (retain, mute, mark, rename, delete with
 * undo), and the tidying of the recordings folder when a project opens.
 */
import type { DubbingSection, DubbingTake, Phrase, Role, ZezeraProject } from '$lib/document/types';
import type { DirEntry } from '$lib/bridge/fs';
import { fileNameOf, joinPath } from '$lib/files/paths';
import { noPhraseAhead, recordStartTime } from './placement';
import type { TakeRecorder } from './recording.svelte';
import { CAPTURES, folderOf, ownsTakeFile, TRASH, trashFate, trashPathOf } from './take-files';
import {
  audibleSpan,
  deleteDubbingTakes,
  dubbingOf,
  neighbourTake,
  nextUndubbed,
  nthTake,
  phraseIndexAt,
  phrasesOfRole,
  realignTake,
  reattachDubbingTake,
  renameTake,
  restoreDubbingTakes,
  selectDubbingTake,
  setTakeGain,
  setTakeOffset,
  setTakeTrim,
  takesOfPhrase,
} from './takes';
import { dragTake, type LaneGrip } from './takes-lane';

export type DubbingTab = 'repliques' | 'prises' | 'micro' | 'reglages';

const UNDO_LIMIT = 30;
export const COUNTDOWN_STEP_MS = 1_000;
const COUNT_IN_CONTROLS = new Set(['dubbing.record', 'dubbing.retake', 'dubbing.cancel']);

export interface TakeFiles {
  readDir: (path: string) => Promise<DirEntry[]>;
  rename: (from: string, to: string) => Promise<void>;
  remove: (path: string) => Promise<void>;
  mkdir: (path: string) => Promise<void>;
  exists: (path: string) => Promise<boolean>;
}

export interface WorkspacePorts {
  project: () => ZezeraProject | null;
  readOnly: () => boolean;
  updateDubbing: (change: (section: DubbingSection) => DubbingSection) => void;
  settings: () => {
    preRoll: number;
    postRoll: number;
    mode: 'adr' | 'continuous';
    countdown: boolean;
  };
  /** The picture's time, and moving it. */
  pictureTime: () => number;
  seekPicture: (time: number) => void;
  pausePicture: () => void;
  /** Forgets the stop a replay set: the picture plays on past it. */
  clearScheduledStop: () => void;
  /** A stop is set ahead of the picture (a replay's, a take's). */
  stopScheduled: () => boolean;
  /** Plays from `from`; with `stopAt`, pauses there and then calls `onStop`. */
  playPicture: (from: number, stopAt?: number, onStop?: () => void) => void;
  /** "Volume du film", 0 to 100. */
  filmVolume: () => number;
  setFilmVolume: (volume: number) => void;
  /** The editor's undo shortcut, as shown to the user. */
  undoKey: () => string;
  /** Shows the file, selected, in the file manager. */
  reveal: (path: string) => Promise<void>;
  recorder: TakeRecorder;
  /** The project's recordings folder (absolute). */
  recordingsDir: (projectId: string) => Promise<string>;
  files: TakeFiles;
  notify: (message: string, undo?: () => void) => void;
  /** A problem shown for 4 s. */
  warn: (message: string) => void;
  /** Stops listening when the heard take goes. */
  stopListening: (takeIds: readonly string[]) => void;
}

interface DeletionEntry {
  projectId: string;
  takes: DubbingTake[];
  retained: Record<string, string>;
  /** Original path → trash path, for the files that were moved. */
  moved: Map<string, string>;
  moves: Promise<void>;
}

export class DubbingWorkspace {
  roleId: string | null = $state(null);
  cursorIndex = $state(0);
  countdown: number | null = $state(null);
  tab: DubbingTab = $state('repliques');
  mutedTakeIds: string[] = $state([]);
  markedTakeIds: string[] = $state([]);
  /** The cinema view: the picture large with its transport. */
  cinema = $state(false);
  /** Take files not on this computer: shown "Fichier absent" and left out of playback. */
  missingFiles: string[] = $state([]);
  /** The phrase whose takes wait for the user's go to be erased. */
  clearingPhraseId: string | null = $state(null);

  readonly #ports: WorkspacePorts;
  #undo: DeletionEntry[] = [];
  #countdownTimer: ReturnType<typeof setTimeout> | null = null;
  #lastClicked: string | null = null;
  /** The film's volume before it was cut, given back by "Rétablir le son du film". */
  #filmVolumeBeforeMute = 100;

  constructor(ports: WorkspacePorts) {
    this.#ports = ports;
  }

  /** Roles that have phrases, by sort order. */
  roles(project: ZezeraProject): Role[] {
    const used = new Set(project.phrases.map((phrase) => phrase.roleId));
    return project.roles
      .filter((role) => used.has(role.id))
      .sort((a, b) => a.sortOrder - b.sortOrder);
  }

  /** The workspace role, else the first role with phrases. */
  role(project: ZezeraProject): string | null {
    const roles = this.roles(project);
    return roles.some((role) => role.id === this.roleId) ? this.roleId : (roles[0]?.id ?? null);
  }

  queue(project: ZezeraProject): Phrase[] {
    return phrasesOfRole(project, this.role(project));
  }

  current(project: ZezeraProject): Phrase | null {
    const queue = this.queue(project);
    return queue[Math.min(this.cursorIndex, queue.length - 1)] ?? null;
  }

  takes(project: ZezeraProject): DubbingTake[] {
    const phrase = this.current(project);
    return phrase ? takesOfPhrase(dubbingOf(project), phrase.id) : [];
  }

  chooseRole(roleId: string): void {
    this.roleId = roleId;
    const project = this.#ports.project();
    if (project)
      this.cursorIndex = Math.max(0, phraseIndexAt(this.queue(project), this.#ports.pictureTime()));
  }

  /** Moves the cursor (clamped) and the picture to the phrase. */
  goTo(index: number): void {
    const project = this.#ports.project();
    if (!project || this.#ports.recorder.isRecording) return;
    const queue = this.queue(project);
    if (queue.length === 0) return;
    this.cancelCountdown();
    this.cursorIndex = Math.min(Math.max(0, index), queue.length - 1);
    this.markedTakeIds = [];
    this.#ports.clearScheduledStop();
    this.#ports.seekPicture(queue[this.cursorIndex].startTime);
  }

  step(direction: 1 | -1): void {
    this.goTo(this.cursorIndex + direction);
  }

  goToNextUndubbed(): void {
    const project = this.#ports.project();
    if (!project) return;
    const next = nextUndubbed(this.queue(project), this.cursorIndex, dubbingOf(project));
    if (next !== null) this.goTo(next);
  }

  /** "Recommencer depuis le début": the picture plays from 0. */
  restart(): void {
    if (this.#ports.recorder.isRecording) return;
    this.#quietPicture();
    this.#ports.playPicture(0);
  }

  /**
   * "Rejouer la réplique courante avec sa prise": the phrase from its pre-roll to its post-roll,
   * with the takes of the mix; then the picture goes back where it was.
   */
  replayPhrase(): void {
    const project = this.#ports.project();
    const phrase = project && this.current(project);
    if (!phrase || this.#ports.recorder.isRecording) return;
    this.#quietPicture();
    const { preRoll, postRoll } = this.#ports.settings();
    const back = this.#ports.pictureTime();
    this.#ports.playPicture(
      Math.max(0, phrase.startTime - preRoll),
      phrase.endTime + postRoll,
      () => this.#ports.seekPicture(back),
    );
  }

  #quietPicture(): void {
    this.cancelCountdown();
    this.#ports.stopListening([]);
  }

  /** "Volume du film" moved by the user; the last audible volume is remembered. */
  setFilmVolume(volume: number): void {
    const before = this.#ports.filmVolume();
    if (before > 0) this.#filmVolumeBeforeMute = before;
    this.#ports.setFilmVolume(volume);
  }

  /** "Couper le son du film" / "Rétablir le son du film". */
  toggleFilmMute(): void {
    if (this.#ports.filmVolume() > 0) this.setFilmVolume(0);
    else this.#ports.setFilmVolume(this.#filmVolumeBeforeMute);
  }

  /**
   * The cursor follows the picture outside the cinema view, while nothing is counted in: to the
   * line under it, else the next one. A replay's stop or an "adr" take keeps the line (the
   * picture comes back to it); a continuous take never goes back before its first line.
   */
  follow(time: number): void {
    const project = this.#ports.project();
    if (!project || this.cinema || this.countdown !== null) return;
    const recorder = this.#ports.recorder;
    if (recorder.recordingKind === 'adr') return;
    if (recorder.recordingKind === null && this.#ports.stopScheduled()) return;
    const queue = this.queue(project);
    const from = recorder.recordingFromTime;
    const first =
      from === null
        ? 0
        : Math.max(
            0,
            queue.findIndex((p) => p.startTime >= from),
          );
    const current = queue[this.cursorIndex];
    const holds = current && current.startTime <= time && time < current.endTime;
    if (holds && this.cursorIndex >= first) return;
    const index = phraseIndexAt(queue, time);
    if (index >= 0) this.cursorIndex = Math.max(index, first);
  }

  /** The record control: cancels a count-in, stops a take, or counts in and records. */
  record(forceAdr = false): void {
    const recorder = this.#ports.recorder;
    if (this.countdown !== null) return this.cancelCountdown();
    if (recorder.isRecording) {
      if (!forceAdr) recorder.stop();
      return;
    }
    const project = this.#ports.project();
    if (!project || this.#ports.readOnly() || recorder.startBlocked) return;
    const phrase = this.current(project);
    if (!phrase) return;
    const settings = this.#ports.settings();
    const mode = forceAdr ? 'adr' : settings.mode;
    const time = this.#ports.pictureTime();
    if (noPhraseAhead(mode, this.queue(project), this.cursorIndex, time)) return;
    const from = recordStartTime(mode, phrase.startTime, time, settings.preRoll);
    recorder.takeSummary = null;
    this.#ports.stopListening([]);
    const start = () =>
      mode === 'adr' ? recorder.recordAdrTake(phrase) : recorder.recordContinuousTake(phrase, from);
    if (!settings.countdown) {
      void start();
      return;
    }
    this.#ports.clearScheduledStop();
    this.#ports.pausePicture();
    const projectId = project.metadata.id;
    const tick = (n: number) => {
      this.countdown = n;
      this.#countdownTimer = setTimeout(() => {
        if (n > 1) return tick(n - 1);
        this.countdown = null;
        this.#countdownTimer = null;
        const still = this.#ports.project();
        if (still?.metadata.id !== projectId || this.#ports.readOnly() || recorder.isRecording)
          return;
        void start();
      }, COUNTDOWN_STEP_MS);
    };
    // Counted in first: the picture sent back into the line before keeps the cursor here.
    tick(3);
    this.#ports.seekPicture(from);
  }

  /** A shortcut: a running count-in is cancelled first, and that is all record, retake and cancel do. */
  shortcut(action: string, run: () => void): void {
    if (this.countdown !== null) {
      this.cancelCountdown();
      if (COUNT_IN_CONTROLS.has(action)) return;
    }
    run();
  }

  cancelCountdown(): void {
    if (this.#countdownTimer !== null) clearTimeout(this.#countdownTimer);
    this.#countdownTimer = null;
    this.countdown = null;
  }

  /** Escape: the count-in, else the take. */
  cancel(): boolean {
    if (this.countdown !== null) {
      this.cancelCountdown();
      return true;
    }
    if (!this.#ports.recorder.isRecording) return false;
    this.#ports.recorder.cancelTake();
    return true;
  }

  retain(take: DubbingTake): void {
    if (this.#ports.readOnly()) return;
    this.#ports.updateDubbing((section) => selectDubbingTake(section, take.phraseId, take.id));
  }

  /** Keys 1 to 9: the n-th take of the phrase, oldest first. */
  retainNth(n: number): void {
    const project = this.#ports.project();
    const phrase = project && this.current(project);
    const take = phrase && nthTake(dubbingOf(project), phrase.id, n);
    if (take) this.retain(take);
  }

  /** "dubbing.prevTake" / "dubbing.nextTake": the take above or below the retained one. */
  retainNeighbour(step: 1 | -1): void {
    const project = this.#ports.project();
    const phrase = project && this.current(project);
    if (!phrase) return;
    const retained = dubbingOf(project).selectedTakeByPhrase[phrase.id] ?? null;
    const take = neighbourTake(this.takes(project), retained, step);
    if (take) this.retain(take);
  }

  /**
   * "dubbing.prevRole" / "dubbing.nextRole": the cursor at the phrase under the picture, and the
   * picture at that phrase's start.
   */
  stepRole(step: 1 | -1): void {
    const project = this.#ports.project();
    if (!project || this.#ports.recorder.isRecording) return;
    const roles = this.roles(project);
    const index = roles.findIndex((role) => role.id === this.role(project));
    const next = roles[index + step];
    if (!next) return;
    this.chooseRole(next.id);
    this.goTo(this.cursorIndex);
  }

  /**
   * A take's row clicked: plainly it is retained and the marks go; with Ctrl (Cmd) its mark
   * toggles; with Shift the takes from the last one clicked to it are marked, in list order
   * (only it when the last one clicked is not listed).
   */
  click(take: DubbingTake, event: { ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }): void {
    const project = this.#ports.project();
    if (!project || !this.#editable()) return;
    if (event.ctrlKey || event.metaKey) {
      this.markedTakeIds = this.markedTakeIds.includes(take.id)
        ? this.markedTakeIds.filter((id) => id !== take.id)
        : [...this.markedTakeIds, take.id];
    } else if (event.shiftKey) {
      const list = this.takes(project).map((t) => t.id);
      const to = list.indexOf(take.id);
      const from = this.#lastClicked === null ? -1 : list.indexOf(this.#lastClicked);
      const [a, b] = from < 0 ? [to, to] : [Math.min(from, to), Math.max(from, to)];
      this.markedTakeIds = list.slice(a, b + 1);
    } else {
      this.markedTakeIds = [];
      this.retain(take);
    }
    this.#lastClicked = take.id;
  }

  toggleMute(takeId: string): void {
    this.mutedTakeIds = this.mutedTakeIds.includes(takeId)
      ? this.mutedTakeIds.filter((id) => id !== takeId)
      : [...this.mutedTakeIds, takeId];
  }

  rename(takeId: string, name: string): void {
    if (this.#ports.readOnly()) return;
    this.#ports.updateDubbing((section) => renameTake(section, takeId, name));
  }

  /** "Latence micro", in seconds. */
  setLatency(seconds: number): void {
    if (this.#ports.readOnly()) return;
    this.#ports.updateDubbing((section) => ({ ...section, latencyOffset: seconds }));
  }

  setGain(takeId: string, gain: number): void {
    if (this.#ports.readOnly()) return;
    this.#ports.updateDubbing((section) => setTakeGain(section, takeId, gain));
  }

  /** Moves a take on the timeline by `seconds` (its offset; the anchor stays). */
  nudge(takeId: string, seconds: number): void {
    this.dragTake(takeId, 'move', seconds);
  }

  /** "Annuler le décalage": the take back at its anchor. */
  resetOffset(takeId: string): void {
    if (this.#editable()) this.#ports.updateDubbing((section) => setTakeOffset(section, takeId, 0));
  }

  /** "Recaler sur la réplique": the anchor back at the phrase's pre-roll, plus the latency. */
  realign(take: DubbingTake): void {
    const project = this.#ports.project();
    const phrase = project?.phrases.find((p) => p.id === take.phraseId);
    if (!phrase || !this.#editable()) return;
    const anchor = Math.max(0, phrase.startTime - this.#ports.settings().preRoll);
    this.#ports.updateDubbing((section) =>
      realignTake(section, take.id, anchor + section.latencyOffset),
    );
  }

  /** "Placer la tête au début": the picture where the take starts to sound. */
  seekToTake(take: DubbingTake): void {
    this.seek(audibleSpan(take)[0]);
  }

  /** A click on the band: the phrase under the pointer becomes the current one, the picture goes there. */
  pickAt(time: number): void {
    const project = this.#ports.project();
    if (!project || this.#ports.recorder.isRecording) return;
    this.cancelCountdown();
    const index = this.queue(project).findIndex(
      (phrase) => phrase.startTime <= time && time < phrase.endTime,
    );
    if (index >= 0) {
      this.cursorIndex = index;
      this.markedTakeIds = [];
    }
    this.#ports.clearScheduledStop();
    this.seek(time);
  }

  seek(time: number): void {
    if (!this.#ports.recorder.isRecording) this.#ports.seekPicture(Math.max(0, time));
  }

  /** A take of the lane let go after a drag: moved by `seconds`, or trimmed at one edge. */
  dragTake(takeId: string, grip: LaneGrip, seconds: number): void {
    if (seconds === 0 || !this.#editable()) return;
    this.#ports.updateDubbing((section) => dragTake(section, takeId, grip, seconds));
  }

  /** A take clicked on the lane: its phrase becomes the current one. */
  goToPhraseOf(take: DubbingTake): void {
    const project = this.#ports.project();
    const index = project ? this.queue(project).findIndex((p) => p.id === take.phraseId) : -1;
    if (index >= 0) this.goTo(index);
  }

  #editable(): boolean {
    return !this.#ports.readOnly() && !this.#ports.recorder.isRecording;
  }

  /** The marked takes of the phrase, else its retained take. */
  deleteSelection(): Promise<void> {
    const project = this.#ports.project();
    const phrase = project && this.current(project);
    if (!project || !phrase) return Promise.resolve();
    const section = dubbingOf(project);
    const ids = this.markedTakeIds.length
      ? this.markedTakeIds
      : [section.selectedTakeByPhrase[phrase.id]].filter(Boolean);
    return this.deleteTakes(ids);
  }

  /** Removes takes from the project and moves their own files to the trash, undoably. */
  async deleteTakes(ids: readonly string[]): Promise<void> {
    const project = this.#ports.project();
    if (
      !project ||
      ids.length === 0 ||
      this.#ports.readOnly() ||
      this.#ports.recorder.isRecording
    ) {
      return;
    }
    const section = dubbingOf(project);
    const takes = section.takes.filter((take) => ids.includes(take.id));
    if (takes.length === 0) return;
    this.#ports.stopListening(takes.map((take) => take.id));
    this.mutedTakeIds = this.mutedTakeIds.filter((id) => !ids.includes(id));
    this.markedTakeIds = this.markedTakeIds.filter((id) => !ids.includes(id));
    this.#ports.updateDubbing((current) => deleteDubbingTakes(current, ids));
    const dir = await this.#ports.recordingsDir(project.metadata.id);
    const moved = new Map<string, string>();
    const moves = this.#moveToTrash(
      takes.filter((take) => ownsTakeFile(dir, take)),
      moved,
    );
    this.#undo = [
      ...this.#undo,
      {
        projectId: project.metadata.id,
        takes,
        retained: { ...section.selectedTakeByPhrase },
        moved,
        moves,
      },
    ].slice(-UNDO_LIMIT);
    const n = takes.length;
    const undo = `${this.#ports.undoKey()} pour annuler.`;
    this.#ports.notify(
      n === 1 ? `Prise supprimée. ${undo}` : `${n} prises supprimées. ${undo}`,
      () => void this.undo(),
    );
    await moves;
  }

  /** "dubbing.clearPhrase": asks before erasing every take of the current phrase. */
  askClearPhrase(): void {
    const project = this.#ports.project();
    const phrase = project && this.current(project);
    if (!phrase || !this.#editable() || this.takes(project).length === 0) return;
    this.clearingPhraseId = phrase.id;
  }

  confirmClearPhrase(): Promise<void> {
    const project = this.#ports.project();
    const phraseId = this.clearingPhraseId;
    this.clearingPhraseId = null;
    if (!project || !phraseId) return Promise.resolve();
    return this.deleteTakes(takesOfPhrase(dubbingOf(project), phraseId).map((take) => take.id));
  }

  /** "Afficher toute la prise": the trims undone. */
  showWholeTake(takeId: string): void {
    if (this.#editable())
      this.#ports.updateDubbing((section) => setTakeTrim(section, takeId, 0, 0));
  }

  /** An orphan take moved onto the current phrase. */
  reattach(takeId: string): void {
    const project = this.#ports.project();
    const phrase = project && this.current(project);
    if (!phrase || !this.#editable()) return;
    this.#ports.updateDubbing((section) => reattachDubbingTake(section, takeId, phrase));
  }

  /** Shows the take's file in the file manager, or says it is gone. */
  async reveal(take: DubbingTake): Promise<void> {
    if (!(await this.#ports.files.exists(take.filePath).catch(() => false))) {
      this.#ports.warn('Le fichier de la prise est introuvable sur le disque.');
      return;
    }
    await this.#ports
      .reveal(take.filePath)
      .catch((err) => console.warn('[dubbing] affichage du fichier de la prise :', err));
  }

  async #moveToTrash(takes: readonly DubbingTake[], moved: Map<string, string>): Promise<void> {
    for (const take of takes) {
      const trash = trashPathOf(take.filePath);
      try {
        await this.#ports.files.mkdir(folderOf(trash));
        await this.#ports.files.rename(take.filePath, trash);
        moved.set(take.filePath, trash);
      } catch (err) {
        console.warn('[dubbing] mise à la corbeille de la prise échouée', err);
      }
    }
  }

  /** Undoes the last deletion of the open project. */
  async undo(): Promise<void> {
    const project = this.#ports.project();
    const index = this.#undo.findLastIndex((entry) => entry.projectId === project?.metadata.id);
    if (!project || index < 0) {
      this.#ports.notify('Aucune suppression à annuler');
      return;
    }
    const [entry] = this.#undo.splice(index, 1);
    await entry.moves;
    for (const [path, trash] of entry.moved) {
      try {
        if (await this.#ports.files.exists(path)) continue;
        await this.#ports.files.rename(trash, path);
      } catch (err) {
        console.warn('[dubbing] restauration du fichier de la prise échouée', err);
      }
    }
    if (this.#ports.project()?.metadata.id !== entry.projectId) return;
    this.#ports.updateDubbing((section) =>
      restoreDubbingTakes(section, entry.takes, entry.retained),
    );
    const n = entry.takes.length;
    this.#ports.notify(n === 1 ? 'Prise rétablie' : `${n} prises rétablies`);
  }

  /**
   * When the workspace opens a project: only its own recordings folder is tidied. In ".trash",
   * files of deletions that can be undone stay, files of takes back in the project return, the
   * rest goes; in ".captures", captures no pending take needs go.
   */
  async tidy(): Promise<void> {
    const project = this.#ports.project();
    if (!project) return;
    const projectId = project.metadata.id;
    this.#undo = this.#undo.filter((entry) => entry.projectId === projectId);
    await Promise.all(this.#undo.map((entry) => entry.moves));
    const dir = await this.#ports.recordingsDir(projectId);
    const undoable = new Set(
      this.#undo.flatMap((entry) => [...entry.moved.values()].map(fileNameOf)),
    );
    const live = new Set(
      dubbingOf(project)
        .takes.filter((take) => ownsTakeFile(dir, take))
        .map((take) => fileNameOf(take.filePath)),
    );
    await this.#tidyFolder(joinPath(dir, TRASH), async (entry, path) => {
      const fate = trashFate(entry.name, undoable, live);
      if (fate === 'restore') await this.#ports.files.rename(path, joinPath(dir, entry.name));
      if (fate === 'delete') await this.#ports.files.remove(path);
    });
    const needed = new Set(
      this.#ports.recorder.pending.map((capture) => `${capture.stream.target.captureId}.f32`),
    );
    await this.#tidyFolder(joinPath(dir, CAPTURES), async (entry, path) => {
      if (!needed.has(entry.name)) await this.#ports.files.remove(path);
    });
    await this.#findMissing(project);
  }

  async #findMissing(project: ZezeraProject): Promise<void> {
    const paths = [...new Set(dubbingOf(project).takes.map((take) => take.filePath))];
    const found = await Promise.all(
      paths.map((path) => this.#ports.files.exists(path).catch(() => false)),
    );
    if (this.#ports.project()?.metadata.id !== project.metadata.id) return;
    this.missingFiles = [];
    this.markMissing(paths.filter((_, i) => !found[i]));
  }

  /** Take files found gone from this computer: left out of playback, and told once each. */
  markMissing(paths: string[]): void {
    const fresh = [...new Set(paths)].filter((path) => !this.missingFiles.includes(path));
    if (fresh.length === 0) return;
    this.missingFiles = [...this.missingFiles, ...fresh];
    if (fresh.length === 1) {
      this.#ports.notify('Une prise est introuvable sur ce poste : elle n’est pas lue.');
    } else {
      this.#ports.notify(
        `${fresh.length} prises sont introuvables sur ce poste : elles ne sont pas lues.`,
      );
    }
  }

  async #tidyFolder(
    folder: string,
    each: (entry: DirEntry, path: string) => Promise<void>,
  ): Promise<void> {
    let entries: DirEntry[];
    try {
      if (!(await this.#ports.files.exists(folder))) return;
      entries = await this.#ports.files.readDir(folder);
    } catch (err) {
      console.warn('[dubbing] nettoyage de la corbeille des prises échoué', err);
      return;
    }
    for (const entry of entries.filter((e) => e.isFile)) {
      await each(entry, joinPath(folder, entry.name)).catch((err) =>
        console.warn('[dubbing] nettoyage de la corbeille des prises échoué', err),
      );
    }
  }

  /** Leaving the workspace or the project. */
  reset(): void {
    this.cancelCountdown();
    this.#ports.recorder.reset();
    this.roleId = null;
    this.cursorIndex = 0;
    this.mutedTakeIds = [];
    this.markedTakeIds = [];
    this.missingFiles = [];
    this.clearingPhraseId = null;
    this.cinema = false;
  }
}
