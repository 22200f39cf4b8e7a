/* The timeline's zoom operations on the open document. */
import type { ZezeraProject } from '$lib/document/types';
import { fitZoom, zoomedIn, zoomedOut, zoomFields } from './geometry';

export type TrackEvent = (event: string, properties?: Record<string, unknown>) => void;

/** The part of the project session the zoom reads and writes. */
export interface ZoomSession {
  readonly currentProject: ZezeraProject | null;
  /** View state: saved with the document, but not an edit (the project stays saved). */
  updateTimelineSettings(patch: Partial<ZezeraProject['timeline']>): void;
}

export const ZOOM_CHANGED_EVENT = 'editor.zoom_changed';

export class TimelineZoom {
  readonly #session: ZoomSession;
  readonly #track: TrackEvent;

  constructor(session: ZoomSession, track: TrackEvent = () => {}) {
    this.#session = session;
    this.#track = track;
  }

  get zoom(): number {
    return this.#session.currentProject?.timeline.zoom ?? 1;
  }

  /** Writes a clamped zoom and its pixels per second; false when ignored or unchanged. */
  setTimelineZoom(zoom: number): boolean {
    const fields = zoomFields(zoom);
    const timeline = this.#session.currentProject?.timeline;
    if (!fields || !timeline) return false;
    if (fields.zoom === timeline.zoom && fields.pixelsPerSecond === timeline.pixelsPerSecond) {
      return false;
    }
    this.#session.updateTimelineSettings(fields);
    return true;
  }

  /** Multiplies the zoom by 1.01 per step. */
  zoomTimelineIn(steps = 1): boolean {
    this.#track(ZOOM_CHANGED_EVENT, { direction: 'in' });
    return this.setTimelineZoom(zoomedIn(this.zoom, steps));
  }

  zoomTimelineOut(steps = 1): boolean {
    this.#track(ZOOM_CHANGED_EVENT, { direction: 'out' });
    return this.setTimelineZoom(zoomedOut(this.zoom, steps));
  }

  /** The zoom that shows the whole band in `viewportWidth` CSS pixels. */
  zoomTimelineFit(viewportWidth: number, resolutionScale: number): boolean {
    this.#track(ZOOM_CHANGED_EVENT, { direction: 'fit' });
    const duration = this.#session.currentProject?.timeline.totalDuration ?? 0;
    const zoom = fitZoom(viewportWidth, duration, resolutionScale);
    return zoom !== null && this.setTimelineZoom(zoom);
  }
}
