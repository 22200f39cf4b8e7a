import { describe, expect, it } from 'vitest';
import { createProject } from '$lib/document/defaults';
import type { ZezeraProject } from '$lib/document/types';
import { ProjectSession } from '$lib/session/project-session.svelte';
import { ZOOM_CLICK_STEPS } from './geometry';
import { TimelineZoom } from './timeline-zoom';

function world(zoom = 1, totalDuration = 60) {
  const base = createProject({ name: 'Zoom' });
  const session = {
    currentProject: {
      ...base,
      timeline: { ...base.timeline, zoom, pixelsPerSecond: zoom * 200, totalDuration },
    } as ZezeraProject | null,
    updates: 0,
    updateTimelineSettings(patch: Partial<ZezeraProject['timeline']>) {
      const doc = this.currentProject!;
      this.currentProject = { ...doc, timeline: { ...doc.timeline, ...patch } };
      this.updates++;
    },
  };
  const events: unknown[] = [];
  const zoomer = new TimelineZoom(session, (event, properties) => events.push([event, properties]));
  return { session, events, zoomer };
}

describe('TimelineZoom', () => {
  it('changes the view without marking the project unsaved, ten steps a click', () => {
    const session = new ProjectSession();
    session.install(createProject({ name: 'Vue' }), { userPath: null, workingCopy: null });
    const zoomer = new TimelineZoom(session);
    expect(zoomer.zoomTimelineIn(ZOOM_CLICK_STEPS)).toBe(true);
    expect(session.currentProject!.timeline.zoom).toBeCloseTo(1.01 ** 10, 12);
    expect(session.isDirty).toBe(false);
  });

  it.each([
    { op: 'in' as const, from: 1, zoom: 1.01 },
    { op: 'out' as const, from: 1, zoom: 1 / 1.01 },
    { op: 'in' as const, from: 4.99, zoom: 5 },
    { op: 'out' as const, from: 0.501, zoom: 0.5 },
  ])('zooms $op from $from to $zoom and reports it', ({ op, from, zoom }) => {
    const { session, events, zoomer } = world(from);
    expect(op === 'in' ? zoomer.zoomTimelineIn() : zoomer.zoomTimelineOut()).toBe(true);
    expect(session.currentProject!.timeline.zoom).toBeCloseTo(zoom, 12);
    expect(session.currentProject!.timeline.pixelsPerSecond).toBeCloseTo(zoom * 200, 9);
    expect(events).toEqual([['editor.zoom_changed', { direction: op }]]);
  });

  it('leaves the document alone at a limit and for unusable zooms', () => {
    const { session, zoomer } = world(5);
    expect(zoomer.zoomTimelineIn()).toBe(false);
    expect(zoomer.setTimelineZoom(NaN)).toBe(false);
    expect(zoomer.setTimelineZoom(-2)).toBe(false);
    expect(session.updates).toBe(0);
  });

  it.each([
    { width: 1200, duration: 60, scale: 1, zoom: 0.5 },
    { width: 2400, duration: 4, scale: 1.5, zoom: 2 },
    { width: 0, duration: 60, scale: 1, zoom: 1 },
  ])(
    'fits $duration s into $width px at scale $scale: zoom $zoom',
    ({ width, duration, scale, zoom }) => {
      const { session, events, zoomer } = world(1, duration);
      zoomer.zoomTimelineFit(width, scale);
      expect(session.currentProject!.timeline.zoom).toBeCloseTo(zoom, 12);
      expect(events).toEqual([['editor.zoom_changed', { direction: 'fit' }]]);
    },
  );
});
