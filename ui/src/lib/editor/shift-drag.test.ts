import { describe, expect, it } from 'vitest';
import { ShiftDrag, type ShiftPointer } from './shift-drag';
import { band, editorOver, round, type BandSketch } from './test-band';

// Two phrases and a plan at 25 fps, the band seen at 200 px/s.
const BAND: BandSketch = {
  phrases: [
    { id: 'x', span: [0.4, 2], role: 'a' },
    { id: 'y', span: [11, 12], role: 'b', track: 1 },
  ],
  change: (p) => ({
    ...p,
    bookmarks: [{ id: 'm', timecode: 5, timecodeString: '', label: '', source: 'manual' }],
  }),
};
const PPS = 200;
const at = (x: number, scroll = 0, buttons = 1): ShiftPointer => ({ x, scroll, buttons });

function shifting() {
  const { editor, session } = editorOver(band(BAND));
  expect(editor.beginZezeraShift()).toBe(true);
  const starts = () =>
    editor.project!.phrases.map((p) => [round(p.startTime), round(p.segments[0].startTime)]);
  return { editor, session, starts };
}

describe('dragging the band during its global shift', () => {
  it.each([
    ['the pointer moves right', [at(220)], 0.6],
    ['the pointer moves left, at most to the first item', [at(0)], -0.4],
    ['the band scrolls under a still pointer', [at(140, 80)], 0.6],
    ['the offset is in whole frames', [at(205)], 0.52],
    ['the last position counts', [at(300), at(140)], 0.2],
  ])('%s', (_, moves, offset) => {
    const { editor, starts } = shifting();
    const drag = new ShiftDrag(editor, 100, 0);
    for (const pointer of moves) drag.move(pointer, PPS);
    expect(round(editor.shiftOffset!)).toBe(offset);
    expect(starts()).toEqual([
      [round(0.4 + offset), round(0.4 + offset)],
      [round(11 + offset), round(11 + offset)],
    ]);
    expect(round(editor.project!.bookmarks[0].timecode)).toBe(round(5 + offset));
  });

  it('a second drag goes on from the offset the first one left', () => {
    const { editor } = shifting();
    const first = new ShiftDrag(editor, 100, 0);
    first.move(at(220), PPS);
    first.release();
    first.move(at(900), PPS);
    expect(round(editor.shiftOffset!)).toBe(0.6);
    const second = new ShiftDrag(editor, 500, 0);
    second.move(at(540), PPS);
    expect(round(editor.shiftOffset!)).toBe(0.8);
  });

  it('the right button during the drag cancels the shift and puts everything back', () => {
    const { editor, session, starts } = shifting();
    const before = starts();
    const drag = new ShiftDrag(editor, 100, 0);
    drag.move(at(300), PPS);
    expect(session.isDirty).toBe(true);
    drag.move(at(320, 0, 1 | 2), PPS);
    expect([editor.shifting, drag.active, starts(), session.isDirty]).toEqual([
      false,
      false,
      before,
      false,
    ]);
    drag.move(at(400), PPS);
    expect([editor.shifting, starts()]).toEqual([false, before]);
    expect(editor.history.canUndo).toBe(false);
  });

  it('ends when the shift is applied from elsewhere during the drag', () => {
    const { editor, starts } = shifting();
    const drag = new ShiftDrag(editor, 100, 0);
    drag.move(at(140), PPS);
    editor.commitZezeraShift();
    const applied = starts();
    drag.move(at(400), PPS);
    expect([drag.active, starts()]).toEqual([false, applied]);
    expect(editor.history.presentLabel).toBe('Décalage temporel appliqué');
  });
});
