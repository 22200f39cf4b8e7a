import { describe, expect, it, vi } from 'vitest';
import { band, editorOver, type BandSketch } from './test-band';

const NAMED: BandSketch = {
  tracks: 3,
  phrases: [
    { id: 'a1', span: [1, 2], track: 0 },
    { id: 'b1', span: [1, 2], track: 1 },
    { id: 'b2', span: [3, 4], track: 1 },
    { id: 'c1', span: [1, 2], track: 2 },
  ],
  change: (p) => ({
    ...p,
    timeline: {
      ...p.timeline,
      tracks: p.timeline.tracks.map((t, i) => ({ ...t, name: 'ABC'[i] })),
    },
  }),
};

const trackOf = (editor: ReturnType<typeof editorOver>['editor']) =>
  Object.fromEntries(editor.project!.phrases.map((p) => [p.id, p.trackId]));

describe('tracks', () => {
  it('stop at eight', () => {
    const { editor } = editorOver(band({ tracks: 7 }));
    expect(editor.addTrack()).toBe(true);
    expect(editor.addTrack()).toBe(false);
    expect(editor.project!.timeline.tracks.map((t) => t.name).at(-1)).toBe('Piste 8');
  });

  it('reordered [A, B, C] to [C, A, B] carry their phrases, in one entry', () => {
    const { editor } = editorOver(band(NAMED));
    expect(editor.reorderTracks([2, 0, 1])).toBe(true);
    expect(editor.project!.timeline.tracks.map((t) => [t.id, t.name])).toEqual([
      [0, 'C'],
      [1, 'A'],
      [2, 'B'],
    ]);
    expect(trackOf(editor)).toEqual({ a1: 1, b1: 2, b2: 2, c1: 0 });
    expect(editor.history.past.length).toBe(1);
  });

  it.each([
    { change: 'reorder [C, A, B]', active: 2, after: 0 },
    { change: 'reorder [C, A, B]', active: 0, after: 1 },
    { change: 'remove the empty first track', active: 2, after: 1 },
    { change: 'remove the empty first track', active: 0, after: undefined },
    { change: 'remove the empty first track', active: undefined, after: undefined },
  ])('keep the active track on its track after "$change" ($active → $after)', (c) => {
    const { editor } = editorOver(
      band({
        ...NAMED,
        phrases: NAMED.phrases!.filter((p) => p.track !== 0),
        change: (p) => ({
          ...NAMED.change!(p),
          timeline: { ...NAMED.change!(p).timeline, activeTrackId: c.active },
        }),
      }),
    );
    const done = c.change.startsWith('reorder')
      ? editor.reorderTracks([2, 0, 1])
      : editor.removeTrack(0).ok;
    expect(done).toBe(true);
    expect(editor.project!.timeline.activeTrackId).toBe(c.after);
    expect('activeTrackId' in editor.project!.timeline).toBe(c.after !== undefined);
  });

  it('refuse an order that does not name every track once', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { editor } = editorOver(band(NAMED));
    expect(editor.reorderTracks([0, 0, 1])).toBe(false);
    expect(editor.reorderTracks([0, 1])).toBe(false);
    expect(warn).toHaveBeenCalledTimes(2);
    warn.mockRestore();
  });

  it('deleting the first of three into the second renumbers everything, in two entries', () => {
    const { editor } = editorOver(band(NAMED));
    expect(editor.removeTrackAfterMerge(0, 1)).toEqual({ ok: true });
    expect(editor.project!.timeline.tracks.map((t) => [t.id, t.name])).toEqual([
      [0, 'B'],
      [1, 'C'],
    ]);
    expect(trackOf(editor)).toEqual({ a1: 0, b1: 0, b2: 0, c1: 1 });
    expect(editor.history.past.map((e) => e.label).slice(1)).toEqual([
      'Répliques déplacées vers une piste',
    ]);
    expect(editor.history.presentLabel).toBe('Piste supprimée');
  });

  it.each([
    ['the only track', { tracks: 1 }, 0, { ok: false, reason: 'minimum' }],
    ['an invalid index', NAMED, 7, { ok: false, reason: 'minimum' }],
    ['a track with phrases', NAMED, 1, { ok: false, reason: 'needsConfirmation', count: 2 }],
  ])('are not removed when %s', (_case, sketch, index, expected) => {
    const { editor } = editorOver(band(sketch as BandSketch));
    expect(editor.removeTrack(index as number)).toEqual(expected);
    expect(editor.history.canUndo).toBe(false);
  });

  it('moving a selection with a phrase on the last track one down does nothing at all', () => {
    const { editor } = editorOver(band(NAMED));
    expect(editor.moveSelectedPhrasesTrack(['a1', 'c1'], 1)).toBe(false);
    expect(trackOf(editor)).toEqual({ a1: 0, b1: 1, b2: 1, c1: 2 });
  });

  it('a renamed bound track keeps its name when the role is renamed, and follows its colour', () => {
    const { editor } = editorOver(band(NAMED));
    editor.assignRoleToTrack(0, 'a');
    expect(editor.project!.timeline.tracks[0]).toMatchObject({ name: 'A', roleId: 'a' });
    editor.renameTrack(0, '  Narration ');
    editor.updateRole('a', { name: 'ANNA', color: '#22c55e' });
    expect(editor.project!.timeline.tracks[0]).toMatchObject({
      name: 'Narration',
      color: '#22c55e',
      nameIsCustom: true,
    });
  });

  it('a bound track without custom name follows the role; deleting the role unbinds it', () => {
    const { editor } = editorOver(band(NAMED));
    editor.assignRoleToTrack(1, 'b');
    editor.setTrackColor(1, '#ef4444');
    editor.updateRole('b', { name: 'BOB', color: '#3b82f6' });
    expect(editor.project!.timeline.tracks[1]).toMatchObject({ name: 'BOB', color: '#ef4444' });
    editor.deleteRole('b');
    const track = editor.project!.timeline.tracks[1];
    expect([track.roleId, track.colorIsCustom, track.nameIsCustom]).toEqual([
      undefined,
      undefined,
      undefined,
    ]);
  });

  it('resetting a binding keeps the name as a custom one', () => {
    const { editor } = editorOver(band(NAMED));
    editor.assignRoleToTrack(2, 'b');
    editor.resetTrackRolePreset(2);
    expect(editor.project!.timeline.tracks[2]).toEqual({
      id: 2,
      name: 'B',
      isVisible: true,
      isLocked: false,
      height: 56,
      nameIsCustom: true,
    });
  });

  it('colour picking on a track coalesces into one entry', () => {
    vi.useFakeTimers();
    const { editor } = editorOver(band(NAMED));
    for (const colour of ['#111111', '#222222', '#333333']) editor.setTrackColor(0, colour, true);
    editor.history.flushCoalescedHistory();
    expect(editor.history.past.length).toBe(1);
    editor.undo();
    expect(editor.project!.timeline.tracks[0].color).toBeUndefined();
    vi.useRealTimers();
  });

  it('the active track cycles over the visible tracks, without history', () => {
    const project = band({
      ...NAMED,
      change: (p) => ({
        ...p,
        timeline: {
          ...p.timeline,
          tracks: p.timeline.tracks.map((t) => (t.id === 1 ? { ...t, isVisible: false } : t)),
        },
      }),
    });
    const { editor, session } = editorOver(project);
    editor.setActiveTrack(0);
    editor.cycleActiveTrack(1);
    expect(editor.activeTrack).toBe(2);
    editor.cycleActiveTrack(1);
    expect(editor.activeTrack).toBe(0);
    expect([editor.history.canUndo, session.isDirty]).toEqual([false, false]);
  });
});
