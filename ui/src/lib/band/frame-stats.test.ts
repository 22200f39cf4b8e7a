import { describe, expect, it } from 'vitest';
import { FrameStats } from './frame-stats';

const PERIOD = 1000 / 60;

/** `n` frames at 60 Hz of a media playing at `rate`, with `change` applied to each frame. */
function played(n: number, rate = 1, change: (i: number, f: number[]) => number[] = (_, f) => f) {
  const stats = new FrameStats();
  for (let i = 0; i < n; i++) {
    const t = i * PERIOD;
    const [raw, paced, time] = change(i, [t, t, (t / 1000) * rate]);
    stats.record(raw, paced, time, rate);
  }
  return stats;
}

describe('band frame statistics', () => {
  it('finds nothing uneven in a steady playback', () => {
    const [line, ...rest] = played(120, 1.5).lines(200, PERIOD);
    expect(line).toBe(
      '[bande] lecture 2.0 s à 60.0 Hz, 200 px/s : pas irrégulier de 0.00 px en moyenne, ' +
        '0.00 px au 95e centile, 0.00 px au pire, 0 pas décalé(s) ; 0 image(s) sautée(s) et ' +
        '0 rappel(s) en retard sur 120 ; période 16.67 ms',
    );
    expect(rest).toEqual([]);
  });

  it('counts a skipped frame, a late callback and a step off its paced time', () => {
    // Frame 60 never came (the next one is two periods on, its callback 10 ms late); at frame
    // 90 the media time jumped 20 ms ahead.
    const stats = played(120, 1, (i, [raw, paced, time]) => {
      if (i >= 60) [raw, paced, time] = [raw + PERIOD, paced + PERIOD, time + PERIOD / 1000];
      if (i === 60) raw += 10;
      if (i >= 90) time += 0.02;
      return [raw, paced, time];
    });
    const [line, examples] = stats.lines(200, 0);
    expect(line).toMatch(
      /, 1 pas décalé\(s\) ; 1 image\(s\) sautée\(s\) et 1 rappel\(s\) en retard sur 120 ;/,
    );
    expect(line).toMatch(/4.00 px au pire/);
    expect(examples).toBe('[bande] pas décalés : 1.54 s : 7.3 px pour 3.3 px');
  });

  it('says nothing of a playback too short to judge', () => {
    expect(played(29).lines(200, PERIOD)).toEqual([]);
    expect(played(50).lines(200, PERIOD)).toEqual([]);
  });
});
