/*
 * Loops and plans under the pointer on the band, before any phrase or band gesture: hover
 * (cursor, highlight), drags that move or resize them, a click that toggles them in the
 * selection, and their right-click menus.
 */
import type { MarkerHit } from '$lib/band/markers';
import { markerCursor, markerDragTimes, type MarkerDragOrigin } from '$lib/band/marker-drag';
import { DRAG_THRESHOLD_PX } from '$lib/band/gestures';
import type { BandFrame } from '$lib/band/frame';
import type { ContextEntry } from './context-menus';
import type { EditorStore } from './editor-store.svelte';
import { pointerSession } from './pointer-session';

/** What the band draws of the markers while the pointer is over them or drags one. */
export type MarkerView = Partial<
  Pick<BandFrame, 'hoveredLoopId' | 'hoveredBookmarkId' | 'loopDrag' | 'bookmarkDrag'>
>;

/** A marker being renamed on the band. */
export interface MarkerRename {
  hit: MarkerHit;
  time: number;
  label: string;
}

export interface MarkerGestureHost {
  editor: EditorStore;
  /** The marker whose area is at this point of the drawing area (CSS px). */
  markerAt(x: number, y: number): MarkerHit | null;
  /** The pointer's point in the drawing area. */
  point(event: MouseEvent): { x: number; y: number };
  scroll(): number;
  pixelsPerSecond(): number;
  /** The time a dragged edge snaps to (Alt held: none). */
  snap(time: number, alt: boolean, excludeBookmark: string | null): number;
  /** Scrolls the band while the pointer is near its edges, `reevaluate` after each step. */
  followPointer(x: number, reevaluate: () => void): void;
  stopAutoScroll(): void;
  show(view: MarkerView): void;
  /** Drags may change the project (edit view, not read-only). */
  editable(): boolean;
  /** The cursor the band shows over this point when no marker is there (null: its own). */
  idleCursor(y: number): string | null;
  cursor(cursor: string | null): void;
  seek(time: number): void;
  openMenu(event: MouseEvent, entries: ContextEntry[]): void;
  rename(rename: MarkerRename): void;
}

/** The loop's times or the plan's, as a drag starts from them. */
function originOf(editor: EditorStore, hit: MarkerHit): MarkerDragOrigin | null {
  const project = editor.project;
  if (!project) return null;
  if (hit.kind === 'bookmark') {
    const plan = project.bookmarks.find((b) => b.id === hit.id);
    return plan ? { hit, start: plan.timecode, end: plan.timecode } : null;
  }
  const loop = project.loops.find((l) => l.id === hit.id);
  return loop ? { hit, start: loop.startTime, end: loop.endTime } : null;
}

/** The marker added to the selection, or taken out of it; the other sets stay. */
export function toggleMarkerSelection(editor: EditorStore, hit: MarkerHit): void {
  const toggle = (ids: readonly string[]) =>
    ids.includes(hit.id) ? ids.filter((id) => id !== hit.id) : [...ids, hit.id];
  const loop = hit.kind !== 'bookmark';
  editor.selectedLoopIds = loop ? toggle(editor.selectedLoopIds) : editor.selectedLoopIds;
  editor.selectedBookmarkIds = loop
    ? editor.selectedBookmarkIds
    : toggle(editor.selectedBookmarkIds);
}

export class MarkerGestures {
  readonly #host: MarkerGestureHost;
  #hovered: MarkerHit | null = null;

  constructor(host: MarkerGestureHost) {
    this.#host = host;
  }

  /** The pointer moved with no button held: highlight and cursor of the marker under it. */
  hover(event: PointerEvent): void {
    if (event.buttons !== 0) return;
    const { x, y } = this.#host.point(event);
    const hit = this.#host.markerAt(x, y);
    this.#host.cursor(markerCursor(hit) ?? this.#host.idleCursor(y));
    if (hit?.kind === this.#hovered?.kind && hit?.id === this.#hovered?.id) return;
    this.#hovered = hit;
    this.#host.show(hoverView(hit));
  }

  leave(): void {
    if (!this.#hovered) return;
    this.#hovered = null;
    this.#host.cursor(null);
    this.#host.show({});
  }

  /** A press on a marker's area takes it (true); elsewhere the band's gestures go on. */
  press(event: PointerEvent, target: Element): boolean {
    if (event.button !== 0) return false;
    const host = this.#host;
    const start = host.point(event);
    const hit = host.markerAt(start.x, start.y);
    const origin = hit ? originOf(host.editor, hit) : null;
    if (!hit || !origin) return false;
    event.stopPropagation();
    event.preventDefault();
    (target as HTMLElement).setPointerCapture?.(event.pointerId);
    const startScroll = host.scroll();
    const editable = host.editable();
    const total = host.editor.project?.timeline.totalDuration ?? 0;
    const exclude = hit.kind === 'bookmark' ? hit.id : null;
    let last = { x: start.x, alt: event.altKey };
    let started = false;
    let times = { start: origin.start, end: origin.end };
    let endGesture: (() => void) | null = null;

    const evaluate = () => {
      const delta = (last.x - start.x + host.scroll() - startScroll) / host.pixelsPerSecond();
      times = markerDragTimes(origin, delta, total, (t) => host.snap(t, last.alt, exclude));
      host.show(
        hit.kind === 'bookmark'
          ? { bookmarkDrag: { id: hit.id, time: times.start } }
          : { loopDrag: { id: hit.id, startTime: times.start, endTime: times.end } },
      );
    };
    const move = (e: PointerEvent) => {
      last = { x: host.point(e).x, alt: e.altKey };
      if (!editable) return;
      if (!started && Math.abs(last.x - start.x) < DRAG_THRESHOLD_PX) return;
      if (!started) endGesture = host.editor.beginGesture();
      started = true;
      evaluate();
      host.followPointer(last.x, evaluate);
    };
    const finish = (commit: boolean) => {
      release();
      host.stopAutoScroll();
      endGesture?.();
      this.#hovered = hit;
      host.show(hoverView(hit));
      if (!started) {
        if (commit) toggleMarkerSelection(host.editor, hit);
        return;
      }
      if (!commit) return;
      if (hit.kind === 'bookmark') host.editor.updateBookmark(hit.id, { timecode: times.start });
      else host.editor.updateLoop(hit.id, { startTime: times.start, endTime: times.end });
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || !started) return;
      e.preventDefault();
      e.stopPropagation();
      finish(false);
    };
    const release = pointerSession(target, {
      move,
      up: () => finish(true),
      cancel: () => finish(false),
      key,
    });
    return true;
  }

  /** A right click on a marker opens its menu (true). */
  menu(event: MouseEvent): boolean {
    const host = this.#host;
    const { x, y } = host.point(event);
    const hit = host.markerAt(x, y);
    const project = host.editor.project;
    if (!hit || !project) return false;
    event.stopPropagation();
    const editable = host.editable();
    if (hit.kind === 'bookmark') {
      const plan = project.bookmarks.find((b) => b.id === hit.id);
      if (!plan) return false;
      host.openMenu(event, [
        { label: 'Aller au plan', enabled: true, run: () => host.seek(plan.timecode) },
        {
          label: 'Renommer',
          enabled: editable,
          run: () => host.rename({ hit, time: plan.timecode, label: plan.label }),
        },
        'separator',
        {
          label: 'Supprimer le plan',
          enabled: editable,
          danger: true,
          run: () => host.editor.deleteBookmark(plan.id),
        },
      ]);
      return true;
    }
    const loop = project.loops.find((l) => l.id === hit.id);
    if (!loop) return false;
    host.openMenu(event, [
      {
        label: 'Activer / Désactiver le rebouclage',
        enabled: true,
        checked: host.editor.activeLoopId === loop.id,
        run: () => host.editor.toggleLoop(loop.id),
      },
      {
        label: 'Renommer',
        enabled: editable,
        run: () => host.rename({ hit, time: loop.startTime, label: loop.label }),
      },
      'separator',
      {
        label: 'Supprimer la boucle',
        enabled: editable,
        danger: true,
        run: () => host.editor.deleteLoop(loop.id),
      },
    ]);
    return true;
  }
}

function hoverView(hit: MarkerHit | null): MarkerView {
  if (!hit) return {};
  return hit.kind === 'bookmark' ? { hoveredBookmarkId: hit.id } : { hoveredLoopId: hit.id };
}
