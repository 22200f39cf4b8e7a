import { describe, expect, it, vi } from 'vitest';
import type { PlaybackSnapshot } from './audio-engine';
import { playerHarness } from './player-harness';
import { StartReport, startContext, startOutcomeText } from './start-report';

describe('the start report of a native player', () => {
  const h = playerHarness();

  it('tells of a start that ended before the sound was heard, and why', async () => {
    const p = await h.ready();
    await p.play();
    p.pause();
    expect(h.logs.filter((l) => l.includes('démarrage'))).toEqual([
      expect.stringMatching(/^\[native\] démarrage interrompu \(pause\) : \d+ ms après play, /),
    ]);
    await p.play();
    await vi.advanceTimersByTimeAsync(500);
    p.pause();
    // A start that was heard ends with its own line, not as an interruption.
    expect(h.logs.filter((l) => l.includes('démarrage'))).toEqual([
      expect.stringContaining('démarrage interrompu (pause)'),
      expect.stringMatching(/^\[native\] démarrage : son \d+ ms après play, calage /),
    ]);
    // The heard start tells its steps in order, its seeks and polls, and the output it used.
    const heard = h.logs.filter((l) => l.startsWith('[native] démarrage : son')).at(-1)!;
    expect(heard).toMatch(
      /, 1 source\(s\), \S+ alsa, .*étapes .*envoi play \+\d+ ms, .*son \+\d+ ms, 0 seek\(s\), \d+ poll\(s\), snapshot le plus lent \d+ ms, lecteur /,
    );
  });

  it('tells what disturbed a start: a seek after Play', async () => {
    const p = await h.ready();
    await p.play();
    p.currentTime = 2;
    await vi.advanceTimersByTimeAsync(500);
    p.pause();
    expect(h.logs.filter((l) => l.includes('perturbations'))).toEqual([
      expect.stringMatching(
        /^\[native\] perturbations du démarrage : recherche après Play 1 \(2\.00 s\), nouveau mix avant le son 0, famine 0, attente d'image 0$/,
      ),
    ]);
  });
});

describe('StartReport', () => {
  const report = () => {
    const clock = { now: 0 };
    const logs: string[] = [];
    const made = new StartReport({
      now: () => clock.now,
      log: (line) => logs.push(line),
      id: 'p-1',
      video: null,
    });
    return { clock, logs, report: made };
  };
  const heardSnapshot = { startOutcome: 'joined', startOffset: 0.002 } as PlaybackSnapshot;

  it('tells a start once, timed from play, with the seek sent just before it', () => {
    const { clock, logs, report: r } = report();
    clock.now = 100;
    r.seek(4);
    clock.now = 130;
    r.began({
      sources: 2,
      platform: 'linux',
      host: 'pulse',
      seeking: true,
      planPending: false,
      outputOpen: true,
    });
    expect(r.pending).toBe(true);
    clock.now = 135;
    r.step('envoi play');
    clock.now = 200;
    r.heard(heardSnapshot);
    r.interrupted('pause');
    r.heard(heardSnapshot);
    expect(logs).toEqual([
      '[native] démarrage : son 70 ms après play, calage +2 ms, 2 source(s), linux pulse, ' +
        'après seek (30 ms avant, préparation en cours), étapes envoi play +5 ms, son +65 ms, ' +
        '0 seek(s), 0 poll(s), snapshot le plus lent 0 ms, lecteur p-1',
    ]);
    expect(r.pending).toBe(false);
  });

  it('tells how the player opened once, at its first mix, and never once its plan is blocked', () => {
    const opened = report();
    opened.clock.now = 40;
    opened.report.opening?.opened(40);
    opened.clock.now = 90;
    opened.report.planMixed();
    opened.report.planMixed();
    expect(opened.logs).toEqual([
      '[native] ouverture : attente 0 ms, sortie 40 ms, plan 50 ms (0 média(s) enregistré(s) en 0 ms, mix 0 ms), lecteur p-1',
    ]);
    expect(opened.report.opening).toBeNull();
    const blocked = report();
    blocked.report.forgetOpening();
    blocked.report.planMixed();
    expect(blocked.logs).toEqual([]);
  });
});

describe('the start context', () => {
  const scene = {
    sources: 3,
    platform: 'linux',
    host: 'alsa',
    seekAgoMs: null,
    seeking: false,
    planPending: false,
    outputOpen: true,
  };
  it.each([
    [{ sources: null }, 'fichier, linux alsa'],
    [{}, '3 source(s), linux alsa'],
    [{ seekAgoMs: 12.4 }, '3 source(s), linux alsa, après seek (12 ms avant)'],
    [
      { seekAgoMs: 0, seeking: true, planPending: true, outputOpen: false },
      '3 source(s), linux alsa, après seek (0 ms avant, préparation en cours), plan en préparation, sortie en ouverture',
    ],
  ])('tells %o as "%s"', (change, text) => {
    expect(startContext({ ...scene, ...change })).toBe(text);
  });
});

describe('the start line', () => {
  it.each([
    ['joined', 0.0123, 'calage +12 ms'],
    ['joined', -0.004, 'calage -4 ms'],
    ['none', 0, "sans calage (pas d'ancre)"],
    ['stale', 0, 'sans calage (ancre périmée)'],
    ['bounds', 0, 'sans calage (hors bornes)'],
    ['pcm', 0, 'sans calage (son pas encore décodé)'],
    ['latency', 0, 'sans calage (latence inconnue)'],
    [null, 0, 'sans calage (inconnu)'],
  ])('tells the outcome %s as "%s"', (outcome, offset, text) => {
    expect(startOutcomeText(outcome, offset)).toBe(text);
  });
});
