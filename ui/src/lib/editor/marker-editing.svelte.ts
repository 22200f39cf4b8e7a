import { playheadFrameTime, type Bookmark, type Loop } from '$lib/document';
import { LABELS } from './labels';
import * as markers from './markers';
import { RoleEditing } from './role-editing.svelte';

/** Within this distance of a loop's start (seconds) the looping rule leaves the playhead alone. */
const LOOP_WINDOW = 0.05;

/** The operations on plans, loops, custom signs and the start timecode, and loop playback. */
export class MarkerEditing extends RoleEditing {
  #ignoreNearLoopStart: number | null = null;

  addBookmark(fields: markers.BookmarkFields): Bookmark | null {
    const doc = this.project;
    if (!doc) return null;
    const bookmark = markers.newBookmark(doc, this.id(), fields);
    return this.change(LABELS.bookmarkAdded, (d) => ({
      ...d,
      bookmarks: [...d.bookmarks, bookmark],
    }))
      ? bookmark
      : null;
  }

  /** A manual plan at the playhead, without label. */
  addBookmarkAtPlayhead(): Bookmark | null {
    return this.addBookmark({ timecode: this.options.playhead() });
  }

  updateBookmark(id: string, patch: Partial<Omit<Bookmark, 'id'>>): boolean {
    return this.change(LABELS.bookmarkChanged, (doc) => markers.updateBookmark(doc, id, patch));
  }

  deleteBookmark(id: string): boolean {
    return this.#deleteBookmarks(LABELS.bookmarkDeleted, [id]);
  }

  deleteBookmarks(ids: readonly string[]): boolean {
    return this.#deleteBookmarks(LABELS.bookmarksDeleted, ids);
  }

  #deleteBookmarks(label: string, ids: readonly string[]): boolean {
    const set = new Set(ids);
    if (!this.change(label, (doc) => markers.removeBookmarks(doc, set))) return false;
    this.selectedBookmarkIds = this.selectedBookmarkIds.filter((id) => !set.has(id));
    return true;
  }

  /** Adds a loop, numbered by start with the others; the loop as numbered. */
  addLoop(fields: markers.LoopFields): Loop | null {
    const id = this.id();
    return (
      this.changeWith(LABELS.loopAdded, (doc) => markers.addLoop(doc, id, fields))?.loop ?? null
    );
  }

  /** A ten-second loop from `time` (moved back at the very end of the band). */
  addLoopAtTime(time: number): Loop | null {
    const doc = this.project;
    if (!doc || !Number.isFinite(time)) return null;
    const span = markers.loopSpanAt(doc, Math.min(Math.max(0, time), doc.timeline.totalDuration));
    return span ? this.addLoop({ startTime: span.start, endTime: span.end }) : null;
  }

  addLoopAtPlayhead(): Loop | null {
    return this.addLoopAtTime(playheadFrameTime(this.options.playhead(), this.fps));
  }

  updateLoop(id: string, patch: Partial<Omit<Loop, 'id'>>): boolean {
    return this.change(LABELS.loopChanged, (doc) => markers.updateLoop(doc, id, patch));
  }

  deleteLoop(id: string): boolean {
    return this.#deleteLoops(LABELS.loopDeleted, [id]);
  }

  deleteLoops(ids: readonly string[]): boolean {
    return this.#deleteLoops(LABELS.loopsDeleted, ids);
  }

  #deleteLoops(label: string, ids: readonly string[]): boolean {
    const set = new Set(ids);
    if (!this.change(label, (doc) => markers.removeLoops(doc, set))) return false;
    this.selectedLoopIds = this.selectedLoopIds.filter((id) => !set.has(id));
    this.rescopeActiveLoop();
    return true;
  }

  /** Adds or removes a role of the loop; covering every present role is stored as []. */
  toggleLoopRole(id: string, roleId: string): boolean {
    const loop = this.project?.loops.find((l) => l.id === id);
    if (!loop || !this.project) return false;
    return this.updateLoop(id, { roleIds: markers.toggledLoopRoles(this.project, loop, roleId) });
  }

  addCustomSign(code: string, label?: string): boolean {
    return this.change(LABELS.signAdded, (doc) => markers.addCustomSign(doc, code, label));
  }

  renameCustomSign(
    code: string,
    newCode: string,
    label?: string,
  ): { ok: true } | { ok: false; reason: 'invalid' | 'not-found' | 'collision' } {
    const doc = this.project;
    if (!doc) return { ok: false, reason: 'not-found' };
    const result = markers.renameCustomSign(doc, code, newCode, label);
    if (!result.ok) return result;
    this.change(LABELS.signRenamed, () => result.doc);
    return { ok: true };
  }

  removeCustomSign(code: string): boolean {
    return this.change(LABELS.signRemoved, (doc) => markers.removeCustomSign(doc, code));
  }

  setStartTimecodeOffset(seconds: number): boolean {
    return this.change(LABELS.startTimecode, (doc) => markers.setStartTimecodeOffset(doc, seconds));
  }

  seekToNextBookmark(): string | null {
    return this.#seekToBookmark(1);
  }

  seekToPrevBookmark(): string | null {
    return this.#seekToBookmark(-1);
  }

  #seekToBookmark(direction: 1 | -1): string | null {
    const doc = this.project;
    const bookmark = doc
      ? markers.neighbourBookmark(doc, this.options.playhead(), direction)
      : undefined;
    if (!bookmark) return null;
    this.options.seek(bookmark.timecode);
    return bookmark.id;
  }

  /** Automatic plans replaced by the detected times, in one entry; manual plans kept. */
  applyDetectedShots(
    times: readonly number[],
    threshold: number,
    durationSeconds: number,
  ): boolean {
    const now = this.options.now();
    const applied = this.change(LABELS.shotsApplied, (doc) =>
      markers.applyDetectedShots(doc, times, threshold, () => this.id(), now),
    );
    if (applied) {
      this.options.track('editor.shot_detection_used', {
        threshold,
        foundCount: times.length,
        durationSeconds: Math.round(durationSeconds),
      });
    }
    return applied;
  }

  // ——— looping ———

  get activeLoop(): Loop | null {
    return this.project?.loops.find((loop) => loop.id === this.activeLoopId) ?? null;
  }

  /** Deactivates the active loop, or seeks to this one and makes it active. */
  toggleLoop(id: string): void {
    if (this.activeLoopId === id) {
      this.activeLoopId = null;
      return;
    }
    const loop = this.project?.loops.find((l) => l.id === id);
    if (!loop) return;
    this.options.seek(loop.startTime);
    this.activeLoopId = id;
  }

  /** Keeps the active loop only while it exists in the open project. */
  scopeActiveLoop(): void {
    this.rescopeActiveLoop();
  }

  /**
   * Looping during playback, called with each playhead time: a jump to well before the loop
   * ends it; reaching its end seeks back to its start (unless the player loops by itself).
   */
  followActiveLoop(time: number, playerLoops = false): void {
    const loop = this.activeLoop;
    if (!loop) return;
    if (this.#ignoreNearLoopStart !== null) {
      const near = Math.abs(time - this.#ignoreNearLoopStart) <= LOOP_WINDOW;
      this.#ignoreNearLoopStart = null;
      if (near) return;
    }
    if (time < loop.startTime - LOOP_WINDOW) {
      this.activeLoopId = null;
    } else if (time >= loop.endTime && !playerLoops) {
      this.options.seek(loop.startTime);
      this.#ignoreNearLoopStart = loop.startTime;
    }
  }
}
