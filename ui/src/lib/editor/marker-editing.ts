/*
 * The operations on plans, loops, custom signs and the start timecode, and loop playback.
 * Plain functions of the editor core (its document, history and selection); the store
 * exposes each as its method of the same name.
 */
import { playheadFrameTime, type Bookmark, type Loop } from '$lib/document';
import { LABELS } from './labels';
import * as markers from './markers';
import type { EditorCore } from './editor-core.svelte';

/** Within this distance of a loop's start (seconds) the looping rule leaves the playhead alone. */
const LOOP_WINDOW = 0.05;

export function addBookmark(ed: EditorCore, fields: markers.BookmarkFields): Bookmark | null {
  const doc = ed.project;
  if (!doc) return null;
  const bookmark = markers.newBookmark(doc, ed.id(), fields);
  return ed.change(LABELS.bookmarkAdded, (d) => ({
    ...d,
    bookmarks: [...d.bookmarks, bookmark],
  }))
    ? bookmark
    : null;
}

/** A manual plan at the playhead, without label. */
export function addBookmarkAtPlayhead(ed: EditorCore): Bookmark | null {
  return addBookmark(ed, { timecode: ed.options.playhead() });
}
export function updateBookmark(
  ed: EditorCore,
  id: string,
  patch: Partial<Omit<Bookmark, 'id'>>,
): boolean {
  return ed.change(LABELS.bookmarkChanged, (doc) => markers.updateBookmark(doc, id, patch));
}
export function deleteBookmark(ed: EditorCore, id: string): boolean {
  return deleteBookmarksLabelled(ed, LABELS.bookmarkDeleted, [id]);
}
export function deleteBookmarks(ed: EditorCore, ids: readonly string[]): boolean {
  return deleteBookmarksLabelled(ed, LABELS.bookmarksDeleted, ids);
}
function deleteBookmarksLabelled(ed: EditorCore, label: string, ids: readonly string[]): boolean {
  const set = new Set(ids);
  if (!ed.change(label, (doc) => markers.removeBookmarks(doc, set))) return false;
  ed.selectedBookmarkIds = ed.selectedBookmarkIds.filter((id) => !set.has(id));
  return true;
}

/** Adds a loop, numbered by start with the others; the loop as numbered. */
export function addLoop(ed: EditorCore, fields: markers.LoopFields): Loop | null {
  const id = ed.id();
  return ed.changeWith(LABELS.loopAdded, (doc) => markers.addLoop(doc, id, fields))?.loop ?? null;
}

/** A ten-second loop from `time` (moved back at the very end of the band). */
export function addLoopAtTime(ed: EditorCore, time: number): Loop | null {
  const doc = ed.project;
  if (!doc || !Number.isFinite(time)) return null;
  const span = markers.loopSpanAt(doc, Math.min(Math.max(0, time), doc.timeline.totalDuration));
  return span ? addLoop(ed, { startTime: span.start, endTime: span.end }) : null;
}
export function addLoopAtPlayhead(ed: EditorCore): Loop | null {
  return addLoopAtTime(ed, playheadFrameTime(ed.options.playhead(), ed.fps));
}
export function updateLoop(ed: EditorCore, id: string, patch: Partial<Omit<Loop, 'id'>>): boolean {
  return ed.change(LABELS.loopChanged, (doc) => markers.updateLoop(doc, id, patch));
}
export function deleteLoop(ed: EditorCore, id: string): boolean {
  return deleteLoopsLabelled(ed, LABELS.loopDeleted, [id]);
}
export function deleteLoops(ed: EditorCore, ids: readonly string[]): boolean {
  return deleteLoopsLabelled(ed, LABELS.loopsDeleted, ids);
}
function deleteLoopsLabelled(ed: EditorCore, label: string, ids: readonly string[]): boolean {
  const set = new Set(ids);
  if (!ed.change(label, (doc) => markers.removeLoops(doc, set))) return false;
  ed.selectedLoopIds = ed.selectedLoopIds.filter((id) => !set.has(id));
  ed.rescopeActiveLoop();
  return true;
}

/** Adds or removes a role of the loop; covering every present role is stored as []. */
export function toggleLoopRole(ed: EditorCore, id: string, roleId: string): boolean {
  const loop = ed.project?.loops.find((l) => l.id === id);
  if (!loop || !ed.project) return false;
  return updateLoop(ed, id, { roleIds: markers.toggledLoopRoles(ed.project, loop, roleId) });
}
export function addCustomSign(ed: EditorCore, code: string, label?: string): boolean {
  return ed.change(LABELS.signAdded, (doc) => markers.addCustomSign(doc, code, label));
}
export function renameCustomSign(
  ed: EditorCore,
  code: string,
  newCode: string,
  label?: string,
): { ok: true } | { ok: false; reason: 'invalid' | 'not-found' | 'collision' } {
  const doc = ed.project;
  if (!doc) return { ok: false, reason: 'not-found' };
  const result = markers.renameCustomSign(doc, code, newCode, label);
  if (!result.ok) return result;
  ed.change(LABELS.signRenamed, () => result.doc);
  return { ok: true };
}
export function removeCustomSign(ed: EditorCore, code: string): boolean {
  return ed.change(LABELS.signRemoved, (doc) => markers.removeCustomSign(doc, code));
}
export function setStartTimecodeOffset(ed: EditorCore, seconds: number): boolean {
  return ed.change(LABELS.startTimecode, (doc) => markers.setStartTimecodeOffset(doc, seconds));
}
export function seekToNextBookmark(ed: EditorCore): string | null {
  return seekToBookmark(ed, 1);
}
export function seekToPrevBookmark(ed: EditorCore): string | null {
  return seekToBookmark(ed, -1);
}
function seekToBookmark(ed: EditorCore, direction: 1 | -1): string | null {
  const doc = ed.project;
  const bookmark = doc
    ? markers.neighbourBookmark(doc, ed.options.playhead(), direction)
    : undefined;
  if (!bookmark) return null;
  ed.options.seek(bookmark.timecode);
  return bookmark.id;
}

/** Automatic plans replaced by the detected times, in one entry; manual plans kept. */
export function applyDetectedShots(
  ed: EditorCore,
  times: readonly number[],
  threshold: number,
  durationSeconds: number,
): boolean {
  const now = ed.options.now();
  const applied = ed.change(LABELS.shotsApplied, (doc) =>
    markers.applyDetectedShots(doc, times, threshold, () => ed.id(), now),
  );
  if (applied) {
    ed.options.track('editor.shot_detection_used', {
      threshold,
      foundCount: times.length,
      durationSeconds: Math.round(durationSeconds),
    });
  }
  return applied;
}

/** Deactivates the active loop, or seeks to this one and makes it active. */
export function toggleLoop(ed: EditorCore, id: string): void {
  if (ed.activeLoopId === id) {
    ed.activeLoopId = null;
    return;
  }
  const loop = ed.project?.loops.find((l) => l.id === id);
  if (!loop) return;
  ed.options.seek(loop.startTime);
  ed.activeLoopId = id;
}

/** Keeps the active loop only while it exists in the open project. */
export function scopeActiveLoop(ed: EditorCore): void {
  ed.rescopeActiveLoop();
}

/**
 * Looping during playback, called with each playhead time: a jump to well before the loop
 * ends it; reaching its end seeks back to its start (unless the player loops by itself).
 */
export function followActiveLoop(ed: EditorCore, time: number, playerLoops = false): void {
  const loop = ed.activeLoop;
  if (!loop) return;
  if (ed.ignoreNearLoopStart !== null) {
    const near = Math.abs(time - ed.ignoreNearLoopStart) <= LOOP_WINDOW;
    ed.ignoreNearLoopStart = null;
    if (near) return;
  }
  if (time < loop.startTime - LOOP_WINDOW) {
    ed.activeLoopId = null;
  } else if (time >= loop.endTime && !playerLoops) {
    ed.options.seek(loop.startTime);
    ed.ignoreNearLoopStart = loop.startTime;
  }
}
