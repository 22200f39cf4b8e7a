import { describe, expect, it } from 'vitest';
import type { Bookmark, Loop } from '$lib/document';
import { loopDurationText, markerCode, markerLabel, planNumbers } from './markers';
import type { LiveShiftProvider } from './editor-core.svelte';
import { parseShiftInput, shiftText } from './shift';
import { band, editorOver, round, type BandSketch } from './test-band';

function loop(id: string, start: number, end: number, autoNumber: number): Loop {
  return {
    id,
    autoNumber,
    label: '',
    startTime: start,
    endTime: end,
    startTC: '',
    endTC: '',
    roleIds: [],
  };
}

function plan(id: string, time: number, source: Bookmark['source'] = 'manual'): Bookmark {
  return { id, timecode: time, timecodeString: '', label: '', source };
}

const LOOPS: BandSketch = {
  phrases: [
    { id: 'x', span: [0.4, 2], role: 'a' },
    { id: 'y', span: [11, 12], role: 'b' },
  ],
  change: (p) => ({
    ...p,
    loops: [loop('l1', 10, 20, 1), loop('l2', 30, 40, 2)],
    bookmarks: [plan('m1', 5), plan('m2', 8, 'auto')],
  }),
};

const codes = (loops: readonly Loop[]) =>
  [...loops]
    .sort((a, b) => a.startTime - b.startTime)
    .map((l) => `${l.id}:${markerCode('B', l.autoNumber)}`);

describe('loops', () => {
  it('adding one before the first renumbers them all: it becomes B001', () => {
    const { editor } = editorOver(band(LOOPS));
    const added = editor.addLoop({ startTime: 2, endTime: 4 })!;
    expect(added.autoNumber).toBe(1);
    expect(codes(editor.project!.loops)).toEqual([`${added.id}:B001`, 'l1:B002', 'l2:B003']);
  });

  it('moving a start or deleting renumbers; deleting the active loop ends the looping', () => {
    const { editor } = editorOver(band(LOOPS));
    editor.updateLoop('l1', { startTime: 35, endTime: 45 });
    expect(codes(editor.project!.loops)).toEqual(['l2:B001', 'l1:B002']);
    editor.toggleLoop('l2');
    editor.deleteLoop('l2');
    expect([editor.activeLoopId, codes(editor.project!.loops)]).toEqual([null, ['l1:B001']]);
  });

  it('refuses a loop whose end would not follow its start', () => {
    const { editor } = editorOver(band(LOOPS));
    expect(editor.updateLoop('l1', { startTime: 25 })).toBe(false);
    expect(editor.updateLoop('l1', { endTime: 10.01 })).toBe(false);
    expect(editor.addLoop({ startTime: 5, endTime: 5 })).toBeNull();
    expect(editor.history.canUndo).toBe(false);
  });

  it('a loop created at the very end of the band keeps the minimum length', () => {
    const { editor } = editorOver(band(LOOPS), { playhead: () => 59.99 });
    const created = editor.addLoopAtPlayhead()!;
    expect([round(created.startTime), round(created.endTime)]).toEqual([59.95, 60]);
    expect(editor.addLoopAtTime(12)!.endTime).toBe(22);
  });

  it('a role list covering every present role is stored empty', () => {
    const { editor } = editorOver(band(LOOPS));
    const roles = () => editor.project!.loops.find((l) => l.id === 'l1')!.roleIds;
    editor.updateLoop('l1', { startTime: 1 });
    editor.toggleLoopRole('l1', 'b');
    expect(roles()).toEqual(['a']);
    editor.toggleLoopRole('l1', 'b');
    expect(roles()).toEqual([]);
  });

  it('looping: the end seeks back to the start, a jump well before ends it', () => {
    const seeks: number[] = [];
    const { editor } = editorOver(band(LOOPS), { seek: (t) => seeks.push(t) });
    editor.toggleLoop('l1');
    editor.followActiveLoop(20);
    editor.followActiveLoop(20.01);
    expect(seeks).toEqual([10, 10, 10]);
    editor.followActiveLoop(10.02);
    editor.followActiveLoop(9.97);
    expect(editor.activeLoopId).toBe('l1');
    editor.followActiveLoop(9);
    expect(editor.activeLoopId).toBeNull();
  });
});

describe('plans and signs', () => {
  it('detecting shots twice replaces the automatic plans and keeps the manual ones', () => {
    const { editor, track } = editorOver(band(LOOPS));
    editor.applyDetectedShots([3, 9], 0.3, 59.6);
    editor.applyDetectedShots([4], 0.5, 59.6);
    const bookmarks = editor.project!.bookmarks;
    expect(bookmarks.map((b) => [b.timecode, b.source])).toEqual([
      [5, 'manual'],
      [4, 'auto'],
    ]);
    expect(bookmarks[1].timecodeString).toBe('00:00:04:00');
    expect(editor.project!.timeline.shotDetection).toEqual({
      threshold: 0.5,
      lastRunAt: '2024-01-02T00:00:00.000Z',
    });
    expect(track).toHaveBeenLastCalledWith('editor.shot_detection_used', {
      threshold: 0.5,
      foundCount: 1,
      durationSeconds: 60,
    });
  });

  it('plans are numbered by time, then id; labels join the parts the style shows', () => {
    const numbers = planNumbers([plan('b', 3), plan('a', 3), plan('c', 1)]);
    expect([...numbers]).toEqual([
      ['c', 1],
      ['a', 2],
      ['b', 3],
    ]);
    const both = { showNumber: true, showTimecode: true };
    expect(markerLabel('B001', 'Dispute', '00:00:10:00', both)).toBe(
      'B001 · Dispute · 00:00:10:00',
    );
    expect(markerLabel('P002', 'P002', '00:00:10:00', { ...both, showTimecode: false })).toBe(
      'P002',
    );
  });

  it('seeks to the next and previous plan beyond a millisecond', () => {
    const seeks: number[] = [];
    const { editor } = editorOver(band(LOOPS), {
      playhead: () => 5.0005,
      seek: (t) => seeks.push(t),
    });
    expect([editor.seekToNextBookmark(), editor.seekToPrevBookmark()]).toEqual(['m2', null]);
    expect(seeks).toEqual([8]);
  });

  it.each([
    ['a built-in code', 'BO', false],
    ['an existing code', 'toux', false],
    ['a blank code', '  ', false],
    ['a new code, trimmed', ' hoquet ', true],
  ])('adding a custom sign with %s: %s', (_case, code, added) => {
    const project = band({ change: (p) => ({ ...p, customSigns: [{ code: 'toux' }] }) });
    const { editor } = editorOver(project);
    expect(editor.addCustomSign(code)).toBe(added);
    if (added) expect(editor.project!.customSigns.at(-1)).toEqual({ code: 'hoquet' });
  });

  it.each([
    ['rire', 'invalid', ' '],
    ['absent', 'not-found', 'x'],
    ['toux', 'collision', 'rire'],
    ['toux', 'collision', 'hoquet'],
  ])('renaming %s answers %s', (code, reason, newCode) => {
    const project = band({
      change: (p) => ({ ...p, customSigns: [{ code: 'toux' }, { code: 'hoquet' }] }),
    });
    const { editor } = editorOver(project);
    expect(editor.renameCustomSign(code, newCode)).toEqual({ ok: false, reason });
  });

  it('renaming keeps the old label when none is given', () => {
    const project = band({
      change: (p) => ({ ...p, customSigns: [{ code: 'toux', label: 'Toux' }] }),
    });
    const { editor } = editorOver(project);
    expect(editor.renameCustomSign('toux', 'tousse')).toEqual({ ok: true });
    expect(editor.project!.customSigns).toEqual([{ code: 'tousse', label: 'Toux' }]);
  });
});

describe('start timecode', () => {
  // The frame count of a timecode is rounded: 1.5 s at 25 fps is frame 37.5, shown as 38.
  it('ten hours at 25 fps show a phrase at 1.5 s as 10:00:01:13', () => {
    const { editor } = editorOver(band({ phrases: [{ id: 'x', span: [1.5, 3] }] }));
    editor.setStartTimecodeOffset(36000);
    expect(editor.project!.phrases[0].startTC).toBe('10:00:01:13');
    expect(editor.project!.phrases[0].endTC).toBe('10:00:03:00');
  });

  it('is rounded to the frame, never negative, and recomputes every timecode', () => {
    const { editor } = editorOver(band(LOOPS));
    editor.setStartTimecodeOffset(3600.03);
    const doc = editor.project!;
    expect(doc.timeline.startTimecodeOffset).toBe(3600.04);
    expect([doc.loops[0].startTC, doc.bookmarks[0].timecodeString]).toEqual([
      '01:00:10:01',
      '01:00:05:01',
    ]);
    expect(editor.setStartTimecodeOffset(3600.041)).toBe(false);
    editor.setStartTimecodeOffset(-5);
    expect(editor.project!.timeline.startTimecodeOffset).toBe(0);
  });
});

describe('global shift of the band', () => {
  it('cannot go below the first item; offsets are whole frames', () => {
    const { editor } = editorOver(band(LOOPS));
    expect(editor.beginZezeraShift()).toBe(true);
    editor.setZezeraShiftOffset(-3);
    expect(editor.shiftOffset).toBe(-0.4);
    editor.setZezeraShiftOffset(0.419);
    expect(editor.shiftOffset).toBe(0.4);
    editor.setZezeraShiftOffset(100);
    expect(editor.shiftOffset).toBe(20);
    expect(round(editor.project!.loops[1].endTime)).toBe(60);
  });

  it('apply records one entry from the start; undo is refused while shifting', () => {
    const { editor } = editorOver(band(LOOPS));
    editor.movePhrase('y', 1);
    editor.beginZezeraShift();
    editor.setZezeraShiftOffset(0.4);
    editor.setZezeraShiftOffset(1);
    expect(editor.undo()).toBe(false);
    expect(editor.commitZezeraShift()).toBe(true);
    expect(editor.project!.phrases.map((p) => p.startTime)).toEqual([1.4, 13]);
    expect(editor.project!.phrases[0].segments[0].startTime).toBe(1.4);
    expect(editor.history.presentLabel).toBe('Décalage temporel appliqué');
    editor.undo();
    expect(editor.project!.phrases.map((p) => p.startTime)).toEqual([0.4, 12]);
    expect(editor.history.presentLabel).toBe('Déplacement de réplique');
  });

  it('cancel puts everything back with the modified flag as it was', () => {
    const { editor, session } = editorOver(band(LOOPS));
    const before = JSON.stringify(editor.project!.phrases);
    editor.beginZezeraShift();
    editor.setZezeraShiftOffset(2);
    editor.cancelZezeraShift();
    expect([JSON.stringify(editor.project!.phrases), session.isDirty]).toEqual([before, false]);
    expect(editor.history.canUndo).toBe(false);
  });

  it('does not start on a band without items', () => {
    const { editor } = editorOver(band());
    expect(editor.beginZezeraShift()).toBe(false);
  });

  /** A live room's shift: records the calls and shows offsets within [-1, 5]. */
  function liveRoom(answer: 'live' | false = 'live') {
    const calls: string[] = [];
    let ended = () => {};
    const liveShift: LiveShiftProvider = (projectId, fps, rebase, end) => {
      calls.push(`start ${projectId} ${fps}`);
      ended = end;
      if (answer === false) return false;
      return {
        preview: (offset) => {
          calls.push(`preview ${round(offset)}`);
          rebase(Math.min(5, Math.max(-1, offset)), -1, 5);
        },
        finish: (commit) => void calls.push(`finish ${commit}`),
      };
    };
    return { calls, liveShift, end: () => ended() };
  }

  it('in a live room, the room previews and applies the shift and the local history keeps nothing', () => {
    const room = liveRoom();
    const { editor } = editorOver(band(LOOPS), { liveShift: room.liveShift });
    const before = JSON.stringify(editor.project!.phrases);
    expect(editor.beginZezeraShift()).toBe(true);
    editor.setZezeraShiftOffset(0.419);
    expect(editor.shiftOffset).toBe(0.4);
    editor.setZezeraShiftOffset(9);
    expect(editor.shiftOffset).toBe(5);
    expect(JSON.stringify(editor.project!.phrases)).toBe(before);
    expect(editor.undo()).toBe(false);
    expect(editor.commitZezeraShift()).toBe(true);
    expect(editor.shifting).toBe(false);
    expect(editor.history.canUndo).toBe(false);
    editor.beginZezeraShift();
    editor.cancelZezeraShift();
    editor.beginZezeraShift();
    room.end();
    expect(editor.shifting).toBe(false);
    expect(room.calls).toEqual([
      `start ${editor.project!.metadata.id} 25`,
      'preview 0.4',
      'preview 9',
      'finish true',
      `start ${editor.project!.metadata.id} 25`,
      'finish false',
      `start ${editor.project!.metadata.id} 25`,
    ]);
  });

  it('does not start when the live room refuses the shift', () => {
    const room = liveRoom(false);
    const { editor } = editorOver(band(LOOPS), { liveShift: room.liveShift });
    expect(editor.beginZezeraShift()).toBe(false);
    expect(editor.shifting).toBe(false);
  });

  it.each([
    [10 / 24, 24, '+0,42 s · +10 fr'],
    [0, 25, '+0,00 s · +0 fr'],
    [-0.4, 25, '−0,40 s · −10 fr'],
  ])('shows %f at %i fps as %s', (offset, fps, text) => {
    expect(shiftText(offset, fps)).toBe(text);
  });

  it.each([
    ['0,25', 0.25],
    [' -1.5 ', -1.5],
    ['', null],
    ['abc', null],
  ])('reads the typed offset %j as %j', (text, value) => {
    expect(parseShiftInput(text)).toBe(value);
  });
});

describe('loop lengths', () => {
  it.each([
    [12.34, '12,3s'],
    [59.9, '59,9s'],
    [125, '2m05s'],
    [60, '1m00s'],
  ])('%f s reads %s', (seconds, text) => {
    expect(loopDurationText(seconds)).toBe(text);
  });
});
