import { describe, expect, it } from 'vitest';
import { createProject } from '$lib/document/defaults';
import type { ZezeraProject } from '$lib/document/types';
import { bandModelOf } from './band-model';
import { editorBandFrame, type EditorPreferences } from './editor-frame';
import { BandViewport } from './geometry';
import { normaliseBandMarkerStyle } from '$lib/settings/export-settings';
import { phrase } from './testing/phrases';
import { fakeTextBox } from './testing/recording-context';
import { BandTypesetter } from './text-layout';

const PREFERENCES: EditorPreferences = {
  editorRoleBadgeMode: 'smart',
  showActiveTrackTint: true,
  editorLaneAutoFit: true,
  editorLaneScale: 1,
};

const INLINE = normaliseBandMarkerStyle(undefined);

function frameOf(
  edit: (p: ZezeraProject) => ZezeraProject,
  preferences = PREFERENCES,
  markerStyle = INLINE,
) {
  const project = edit(createProject({ name: 'Cadre', newId: () => 'id' }));
  const viewport = new BandViewport(200, 60);
  viewport.vpWidth = 1000;
  viewport.scrollTo(1000);
  return editorBandFrame({
    project,
    model: bandModelOf(project),
    viewport,
    width: 1000,
    height: 248,
    dpr: 2,
    playing: false,
    playheadTime: 7,
    preferences,
    resolutionScale: 1,
    markerStyle,
    text: new BandTypesetter(fakeTextBox),
  });
}

/** The frame of `project` at the start of a 1000 px band `height` px high. */
function frameAtStart(project: ZezeraProject, height: number, preferences = PREFERENCES) {
  return editorBandFrame({
    project,
    model: bandModelOf(project),
    viewport: new BandViewport(200, 60),
    width: 1000,
    height,
    dpr: 1,
    playing: false,
    playheadTime: 0,
    preferences,
    resolutionScale: 1,
    markerStyle: INLINE,
    text: new BandTypesetter(fakeTextBox),
  });
}

describe('editor band frame', () => {
  it('paints the phrases of the viewport and, on its right, those whose badge reaches it', () => {
    const frame = frameOf((p) => ({
      ...p,
      phrases: [
        phrase([{ text: 'avant' }], 3, 4.9, { id: 'before' }),
        phrase([{ text: 'bord' }], 4.5, 5.5, { id: 'edge' }),
        phrase([{ text: 'dedans' }], 7, 8, { id: 'in' }),
        phrase([{ text: 'badge' }], 10.7, 11, { id: 'badge' }),
        phrase([{ text: 'loin' }], 10.81, 12, { id: 'far' }),
      ],
    }));
    // Visible: 5 s to 10 s, widened by 160 px (0.8 s) on the right.
    expect(frame.visiblePhrases.map((p) => p.id)).toEqual(['edge', 'in', 'badge']);
  });

  it.each([
    { tracks: 2, height: 248, lane: 112, phrase: 102 },
    { tracks: 8, height: 248, lane: 28, phrase: 26 },
    { tracks: 8, height: 100, lane: 28, phrase: 26 },
  ])(
    'fits $tracks tracks into $height px: lanes of $lane px',
    ({ tracks, height, lane, phrase: h }) => {
      const project = createProject({ name: 'Pistes', newId: () => 'id' });
      const track = project.timeline.tracks[0];
      const frame = frameAtStart(
        {
          ...project,
          timeline: {
            ...project.timeline,
            tracks: Array.from({ length: tracks }, (_, id) => ({ ...track, id })),
          },
        },
        height,
      );
      expect([frame.tracksTop, frame.laneHeight, frame.phraseHeight]).toEqual([24, lane, h]);
      expect(frame.trackYOffsets.at(-1)).toBe((tracks - 1) * lane);
    },
  );

  it.each([
    { autoFit: true, height: 248, waveform: 224 },
    { autoFit: false, height: 400, waveform: 112 },
    { autoFit: false, height: 80, waveform: 56 },
  ])(
    'spans the waveform over the 2 tracks, not below them (fitted: $autoFit, $height px)',
    ({ autoFit, height, waveform }) => {
      const project = createProject({ name: 'Onde', newId: () => 'id' });
      const frame = frameAtStart(project, height, { ...PREFERENCES, editorLaneAutoFit: autoFit });
      expect(project.timeline.tracks).toHaveLength(2);
      expect([frame.waveformTop, frame.waveformHeight]).toEqual([24, waveform]);
    },
  );

  it.each([
    { background: undefined, light: false, tint: true, activeTrackId: 1, boldAll: false },
    { background: '#ebe3d6', light: true, tint: false, activeTrackId: 1, boldAll: true },
    { background: '#ffffff', light: true, tint: true, activeTrackId: undefined, boldAll: false },
  ])('reads background $background, tint, active track $activeTrackId and bold-all', (c) => {
    const frame = frameOf(
      (p) => ({
        ...p,
        export: { previewTimelineBgColor: c.background, forceBoldAll: c.boldAll },
        timeline: { ...p.timeline, activeTrackId: c.activeTrackId },
      }),
      { ...PREFERENCES, showActiveTrackTint: c.tint },
    );
    expect(frame.background).toBe(c.background ?? '#0d0e14');
    expect(frame.bgIsLight).toBe(c.light);
    expect(frame.activeTrackTint?.index).toBe(
      c.tint && c.activeTrackId !== undefined ? c.activeTrackId : undefined,
    );
    expect(frame.forceBoldAll).toBe(c.boldAll);
  });

  it.each([
    { placement: 'inline', rows: [24, 24, 0, 24, 0, 24], lanes: [0, 0, 1] },
    { placement: 'header', rows: [24, 24, 24, 48, 50, 98], lanes: [0, 0, 1] },
  ])('lays the markers out $placement, loops in greedy lanes', ({ placement, rows, lanes }) => {
    const loop = (id: string, startTime: number, endTime: number) => ({
      id,
      autoNumber: 1,
      label: '',
      startTime,
      endTime,
      startTC: '',
      endTC: '',
      roleIds: [],
    });
    const frame = frameOf(
      (p) => ({
        ...p,
        loops: [loop('a', 0, 5), loop('b', 5, 8), loop('c', 6, 9)],
        bookmarks: [
          { id: 'p', timecode: 2, timecodeString: '', label: '', source: 'manual' as const },
        ],
        ui: {
          ...p.ui,
          panels: {
            ...p.ui.panels,
            timeline: { ...p.ui.panels.timeline, showBookmarks: true },
          },
        },
      }),
      PREFERENCES,
      normaliseBandMarkerStyle({ placement }),
    );
    expect([
      frame.rulerHeight,
      frame.bookmarkBandTop,
      frame.bookmarksBandHeight,
      frame.loopBandTop,
      frame.loopsBandHeight,
      frame.tracksTop,
    ]).toEqual(rows);
    expect(['a', 'b', 'c'].map((id) => frame.loopLaneMap.get(id))).toEqual(lanes);
    expect(frame.bandMarkerStyle.placement).toBe(placement);
  });

  it('carries the marker selection and the active loop', () => {
    const project = createProject({ name: 'Cadre', newId: () => 'id' });
    const frame = editorBandFrame({
      project,
      model: bandModelOf(project),
      viewport: new BandViewport(200, 60),
      width: 1000,
      height: 248,
      dpr: 1,
      playing: false,
      playheadTime: 0,
      preferences: PREFERENCES,
      resolutionScale: 1,
      markerStyle: INLINE,
      markerState: { selectedLoopIds: ['l'], selectedBookmarkIds: ['b'], activeLoopId: 'm' },
      text: new BandTypesetter(fakeTextBox),
    });
    expect([...frame.selectedLoopIds!, ...frame.selectedBookmarkIds!]).toEqual(['l', 'b']);
    expect(frame.activeLoopId).toBe('m');
  });
});
