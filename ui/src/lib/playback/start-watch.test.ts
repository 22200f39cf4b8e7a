import { describe, expect, it } from 'vitest';
import { StartWatch, WATCH_AFTER_SOUND_MS } from './start-watch';

const ranges = (start: number, end: number) =>
  ({ length: 1, start: () => start, end: () => end }) as unknown as TimeRanges;

describe('start watch', () => {
  it('says nothing of a quiet start', () => {
    const watch = new StartWatch();
    watch.soundHeard(100);
    expect(watch.line({ width: 320, height: 240, dropped: 0, presented: 50 })).toBeNull();
  });

  it('counts what disturbed the start, and the waits of the picture with how long they lasted', () => {
    const watch = new StartWatch();
    for (let i = 0; i < 10; i++) watch.seek(10 * i, i * 1.5);
    watch.newMix();
    watch.soundHeard(200);
    // A new mix once the sound is heard is not a disturbance of the start.
    watch.newMix();
    watch.starved(300);
    watch.pictureWaiting(400, { readyState: 2, currentTime: 3, buffered: ranges(0, 3.25) });
    // A second "waiting" of the same wait is the same wait.
    watch.pictureWaiting(450, { readyState: 2, currentTime: 3 });
    watch.pictureBack(520);
    watch.pictureWaiting(600, { readyState: 1, currentTime: 4 });
    expect(watch.line({ width: 320, height: 240, dropped: 3, presented: 40 })).toBe(
      '[native] perturbations du démarrage : recherche après Play 10 (0.00 s, 1.50 s, 3.00 s, ' +
        '4.50 s, 6.00 s, 7.50 s, 9.00 s, 10.50 s), nouveau mix avant le son 1, famine 1, ' +
        "attente d'image 2 (prête 2, 0.25 s d'avance, 120 ms ; prête 1, 0.00 s d'avance, " +
        'sans reprise) ; image 320×240, 3 image(s) perdue(s) sur 40',
    );
  });

  it('stops watching a while after the sound is heard', () => {
    const watch = new StartWatch();
    watch.soundHeard(1000);
    expect(watch.running(1000 + WATCH_AFTER_SOUND_MS - 1)).toBe(true);
    watch.seek(1000 + WATCH_AFTER_SOUND_MS, 2);
    watch.starved(1000 + WATCH_AFTER_SOUND_MS);
    expect(watch.line(null)).toBeNull();
  });
});
