import { describe, expect, test } from 'vitest';
import { phrase, project, take } from './testing';
import {
  addDubbingTake,
  deleteDubbingTakes,
  digitTakeNumber,
  dubbingOf,
  neighbourTake,
  nextUndubbed,
  nthTake,
  phraseIndexAt,
  restoreDubbingTakes,
  setTakeGain,
  setTakeTrim,
  takesMutedWhileRecording,
} from './takes';

const three = () => {
  let section = dubbingOf(project('p', [phrase('a', 10, 12)]));
  section = addDubbingTake(section, take('t1', 'a', '2026-01-01T10:00:00Z'));
  section = addDubbingTake(section, take('t2', 'a', '2026-01-01T10:01:00Z'));
  return addDubbingTake(section, take('t3', 'a', '2026-01-01T10:02:00Z'), false);
};

describe('take operations', () => {
  test('a new take is retained unless told not to while the phrase has one', () => {
    const section = three();
    expect(section.selectedTakeByPhrase.a).toBe('t2');
    expect(
      addDubbingTake(dubbingOf(project('p', [])), take('x', 'b', ''), false).selectedTakeByPhrase,
    ).toEqual({ b: 'x' });
  });

  test('deleting the retained take retains the newest left; undo retains it again', () => {
    const section = three();
    const deleted = deleteDubbingTakes(section, ['t2']);
    expect(deleted.selectedTakeByPhrase.a).toBe('t3');
    const restored = restoreDubbingTakes(deleted, [take('t2', 'a', '2026-01-01T10:01:00Z')], {
      a: 't2',
    });
    expect(restored.selectedTakeByPhrase.a).toBe('t2');
    expect(restored.takes.map((t) => t.id).sort()).toEqual(['t1', 't2', 't3']);
    expect(deleteDubbingTakes(section, ['t1', 't2', 't3']).selectedTakeByPhrase).toEqual({});
  });

  test('the n-th take counts from the oldest; neighbours follow the newest-first list', () => {
    const section = three();
    expect(nthTake(section, 'a', 2)?.id).toBe('t2');
    expect(nthTake(section, 'a', 4)).toBeNull();
    const list = [...section.takes].reverse();
    expect(neighbourTake(list, 't2', 1)?.id).toBe('t1');
    expect(neighbourTake(list, 't1', 1)).toBeNull();
    expect(neighbourTake(list, 'gone', -1)?.id).toBe('t3');
  });

  test('gain and trims stay within their bounds', () => {
    const section = three();
    expect(setTakeGain(section, 't1', 9).takes[0].gain).toBe(4);
    expect(setTakeGain(section, 't1', NaN).takes[0].gain).toBe(1);
    const trimmed = setTakeTrim(section, 't1', 5, 5).takes[0];
    expect([trimmed.trimStart, trimmed.trimEnd]).toEqual([5, expect.closeTo(0.95, 9)]);
  });

  test('the queue: the phrase at a time, and the next one without a take', () => {
    const queue = [phrase('a', 1, 2), phrase('b', 3, 4), phrase('c', 5, 6)];
    expect([0.5, 1.5, 2.5, 9].map((t) => phraseIndexAt(queue, t))).toEqual([0, 0, 1, 2]);
    const section = { ...dubbingOf(project('p', queue)), selectedTakeByPhrase: { b: 'x', c: 'y' } };
    expect(nextUndubbed(queue, 0, section)).toBe(0);
    expect(nextUndubbed(queue, 1, section)).toBe(0);
  });

  test('takes muted while recording: the role for a continuous take, the window for an adr one', () => {
    const section = three();
    const within = { ...take('w', 'b', ''), anchorTime: 20, duration: 2 };
    const all = { ...section, takes: [...section.takes, within] };
    expect(takesMutedWhileRecording(all, { kind: 'continuous', roleId: 'r1' })).toHaveLength(4);
    const muted = takesMutedWhileRecording(all, {
      kind: 'adr',
      phrase: phrase('b', 23, 24),
      preRoll: 2,
      postRoll: 2,
    });
    expect(muted).toEqual(['w']);
  });
});

describe('digit keys', () => {
  const press = (
    code: string,
    key: string,
    mods: Partial<Record<'ctrlKey' | 'altKey' | 'metaKey', boolean>> = {},
  ) => digitTakeNumber({ code, key, ctrlKey: false, altKey: false, metaKey: false, ...mods });
  test.each([
    ['Digit2', 'é', {}, 2],
    ['Digit2', '2', {}, 2],
    ['Numpad9', '9', {}, 9],
    ['Numpad2', 'ArrowDown', {}, null],
    ['Digit0', 'à', {}, null],
    ['KeyA', 'a', {}, null],
    ['Digit3', '"', { ctrlKey: true }, null],
    ['Numpad1', '1', { altKey: true }, null],
    ['Digit1', '&', { metaKey: true }, null],
  ] as const)('%s giving %s %o retains take %s', (code, key, mods, n) =>
    expect(press(code, key, mods)).toBe(n),
  );
});
