import { describe, expect, it } from 'vitest';
import { inspectorFigures, overview } from './inspector';
import { band, role } from './test-band';

describe('the inspector of a phrase', () => {
  it.each([
    // [characters, entry, exit, duration, rate, flagged]
    [40, 1, 3, '2,00 s', '20,0', true],
    [32, 1, 3, '2,00 s', '16,0', false],
    [10, 3, 3, '0,00 s', '0,0', false],
    [10, 5, 4, '0,00 s', '0,0', false],
    [7, 0, 0.5, '0,50 s', '14,0', false],
  ])(
    '%d characters from %d to %d s last %s at %s c/s',
    (length, entry, exit, duration, rate, fast) => {
      expect(inspectorFigures('x'.repeat(length), entry, exit)).toEqual({ duration, rate, fast });
    },
  );
});

describe('the overview of the band', () => {
  it('counts the phrases, roles, spoken time and speed, and lists six roles at most', () => {
    const roles = 'abcdefg'.split('').map((id, i) => role(id, i));
    // Role a speaks three times, b twice, the five others once: seven roles in use.
    const ids = ['a', 'a', 'a', 'b', 'b', 'c', 'd', 'e', 'f', 'g'];
    const project = band({
      roles,
      phrases: ids.map((roleId, i) => ({
        id: `p${i}`,
        span: [i * 10, i * 10 + 2] as [number, number],
        role: roleId,
        text: 'x'.repeat(30),
      })),
    });
    const seen = overview(project)!;
    expect([seen.count, seen.characters, seen.spoken, seen.rate, seen.fast]).toEqual([
      10,
      7,
      '0:20',
      '15,0',
      false,
    ]);
    expect(seen.rows.map((r) => [r.roleId, r.count, r.share])).toEqual([
      ['a', 3, 1],
      ['b', 2, 2 / 3],
      ['c', 1, 1 / 3],
      ['d', 1, 1 / 3],
      ['e', 1, 1 / 3],
      ['f', 1, 1 / 3],
    ]);
    expect(seen.more).toBe(1);
  });

  it('writes the spoken time as h:mm:ss from one hour, and has nothing without phrases', () => {
    const long = band({ phrases: [{ id: 'p', span: [0, 3725.4], text: 'Bonjour' }] });
    expect(overview(long)!.spoken).toBe('1:02:05');
    expect(overview({ phrases: [] })).toBeNull();
  });
});
