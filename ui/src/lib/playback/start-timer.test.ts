import { describe, expect, it } from 'vitest';
import { OpeningTimer, StartupTimer } from './start-timer';

describe('StartupTimer', () => {
  it('times each step once from the one before; before play only the picture counts', () => {
    const timer = new StartupTimer(1000);
    timer.step('buffering', 1001);
    timer.step('video.play', 1002);
    timer.step('image', 1040);
    timer.step('envoi play', 1043);
    timer.step('videoReady', 1050);
    timer.step('image', 1080);
    timer.step('buffering', 1060);
    timer.step('son', 1250);
    expect(timer.steps()).toBe(
      'video.play +2 ms, image +38 ms, envoi play +3 ms, videoReady +7 ms, buffering +10 ms, son +190 ms',
    );
  });

  it('counts the seeks and polls of the start, with the slowest answer', () => {
    const timer = new StartupTimer(0);
    timer.seek();
    [3, 12.4, 5].forEach((took) => timer.poll(took));
    expect(timer.counts()).toBe('1 seek(s), 3 poll(s), snapshot le plus lent 12 ms');
  });
});

describe('OpeningTimer', () => {
  it('tells the wait, the output, the plan with its media and mix', () => {
    const timer = new OpeningTimer(100);
    timer.waited(130);
    timer.opened(175);
    timer.registered(3, 20);
    timer.registered(1, 4);
    timer.mixed(9);
    expect(timer.line(260, 'p-1')).toBe(
      '[native] ouverture : attente 30 ms, sortie 45 ms, plan 85 ms (4 média(s) enregistré(s) en 24 ms, mix 9 ms), lecteur p-1',
    );
  });
});
