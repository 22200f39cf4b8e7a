import { describe, expect, it } from 'vitest';
import type { VideoPlan } from './video-export';
import {
  durationText,
  averageSpeed,
  fileRows,
  overallPercent,
  phaseLabel,
  reduceTile,
  remainingVideoText,
  sizeText,
  speedCurve,
  stepDetail,
  stepsOf,
  customVoBegun,
  VideoExportRecord,
  videoExportStatusItem,
  videoResultText,
} from './video-record.svelte';

const plan = (files: number, seconds = 10): VideoPlan => ({
  files: Array.from({ length: files }, (_, i) => ({
    name: `f${i + 1}.mp4`,
    loopLabel: null,
    inPoint: 0,
    outPoint: seconds,
  })),
  directory: '/out',
  width: 1280,
  height: 720,
  fps: 60,
  timecodeFps: 25,
  includeAudio: true,
  customVo: false,
  bandLanes: 2,
  estimatedBytes: 1e7,
});

function started(files = 1): VideoExportRecord {
  const record = new VideoExportRecord();
  record.start('p', 'Film', 0);
  record.setPlan(plan(files));
  return record;
}

describe('formats', () => {
  it.each([
    [400_000, '1 Mo'],
    [999_000_000, '999 Mo'],
    [1_234_000_000, '1,23 Go'],
  ])('%d bytes: %s', (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it.each([
    [42, '42 s'],
    [125, '2 min 05 s'],
    [3720, '1 h 02 min'],
  ])('%d s: %s', (s, text) => expect(durationText(s)).toBe(text));
});

describe('the video export record', () => {
  it('weighs the band and the encoding; percent never goes back', () => {
    const record = started(2);
    const run = record.active!;
    record.update({ prerenderTile: 1, prerenderTiles: 2 });
    // Band of file 1 half done: 0.5 / 2 units of the band step (0.12 / 0.88).
    expect(overallPercent(run)).toBe(3);
    record.enterPhase('encoding', 1000);
    record.update({ currentFrame: 300 }, 2000);
    const before = overallPercent(run);
    // File 2 starts: its band is not drawn yet, but the percent holds.
    record.nextUnit({ file: 2 });
    record.update({ currentFrame: 0 });
    expect(overallPercent(run)).toBeGreaterThanOrEqual(before);
  });

  it('a chunked export has four steps and reaches 100 % only at the end', () => {
    const record = started(1);
    record.nextUnit({ chunk: 1, chunks: 2 });
    const run = record.active!;
    expect(stepsOf(run)).toEqual(['prerender', 'encoding', 'finalizing']);
    expect(stepsOf(run, true)).toEqual(['audio', 'prerender', 'encoding', 'finalizing']);
    record.enterPhase('encoding');
    record.update({ currentFrame: 600, prerenderUnitsDone: 2 });
    // Band and encoding done, the assembly not: (0.12 + 0.76) ÷ 0.94.
    expect(overallPercent(run)).toBe(93);
    record.enterPhase('finalizing');
    expect(run.journal[0].text).toBe('Assemblage des 2 morceaux');
  });

  it('labels the phase and the file', () => {
    const record = started(3);
    record.nextUnit({ file: 2 });
    record.enterPhase('encoding');
    expect(phaseLabel(record.active!)).toBe('Encodage, fichier 2 sur 3');
    record.requestCancel();
    expect(phaseLabel(record.active!)).toBe('Annulation');
    expect(record.active!.journal[0].text).toBe('Annulation demandée');
  });

  it('estimates the rest after 5 s of encoding', () => {
    const record = started(1);
    record.enterPhase('encoding', 1000);
    record.update({ currentFrame: 150 });
    expect(remainingVideoText(record.active!, 4000)).toBe('Reste : estimation…');
    // 150 frames in 5 s: 450 left take 15 s.
    expect(remainingVideoText(record.active!, 6000)).toBe('Reste 15 s');
  });

  it('cancelling the second of three files keeps one and says it was interrupted', () => {
    const record = started(3);
    record.enterPhase('encoding', 0);
    record.update({ stats: { fps: 60, speed: 2, totalSize: 2_000_000 } });
    record.finish(
      {
        files: [{ path: '/out/f1.mp4', loopLabel: null, loopIndex: 0, durationSec: 10 }],
        directory: null,
      },
      5000,
    );
    expect(record.lastRunSummary).toMatchObject({ interrupted: true, filesWritten: 1 });
    expect(record.lastRunSummary!.journal[0].text).toBe(
      'Export interrompu, 1 fichier(s) enregistré(s)',
    );
    expect(videoResultText(record.lastResult!, record.lastRunSummary)).toBe(
      'Export interrompu : 1 vidéo(s) enregistrée(s), 2 Mo.',
    );
    expect(record.resultViewOpen).toBe(true);
    expect(record.active).toBeNull();
  });

  it('one finished file', () => {
    const record = started(1);
    record.enterPhase('encoding', 0);
    record.update({ stats: { fps: 60, speed: 2, totalSize: 5_000_000 } });
    // The report sent once the file is in place names no statistics.
    record.update({ currentFrame: 600, stats: { fps: null, speed: null, totalSize: null } });
    record.finish(
      {
        files: [{ path: '/out/f1.mp4', loopLabel: null, loopIndex: null, durationSec: 10 }],
        directory: null,
      },
      5000,
    );
    expect(record.lastRunSummary!.journal[0].text).toBe('Fichier enregistré');
    expect(record.lastRunSummary!.journal[1].text).toBe('Encodage terminé, ×2,0 en moyenne');
    expect(videoResultText(record.lastResult!, record.lastRunSummary)).toBe(
      'Votre vidéo est prête : 5 Mo, rendue en 5 s.',
    );
  });

  it("shows a finished export's toast for 8 s, in the project it exported or the library", () => {
    const record = started(1);
    expect(record.finishedToastShows('p', 0)).toBe(false);
    const file = { path: '/out/f1.mp4', loopLabel: null, loopIndex: null, durationSec: 10 };
    record.finish({ files: [file], directory: null }, 5000);
    expect(
      [
        ['p', 5000],
        ['p', 12_999],
        ['p', 13_000],
        ['other', 5000],
        [null, 5000],
      ].map(([id, now]) => record.finishedToastShows(id as string | null, now as number)),
    ).toEqual([true, true, false, false, true]);
    record.dismissFinishedToast();
    expect(record.finishedToastShows('p', 5000)).toBe(false);
    // A cancelled run (no file) and the next start show none either.
    record.start('p', 'Film', 20_000);
    expect(record.finishedToastShows('p', 20_000)).toBe(false);
    record.finish(null, 21_000);
    expect(record.finishedToastShows('p', 21_000)).toBe(false);
  });

  it('remembers whether the overlay is maximised', () => {
    const store = new Map<string, string>();
    const storage = {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
    };
    expect(new VideoExportRecord(storage).maximized).toBe(true);
    new VideoExportRecord(storage).setMaximized(false);
    expect(new VideoExportRecord(storage).maximized).toBe(false);
  });
});

describe('the road map and the file rows', () => {
  const details = (record: VideoExportRecord, customVo = false) =>
    stepsOf(record.active!, customVo).map((step) => stepDetail(record.active!, step));
  const rows = (record: VideoExportRecord) =>
    fileRows(record.active!).map((row) => [row.label, row.range, row.status]);

  it('shows the custom voice-over step from the plan, before its render begins', () => {
    const cases: [boolean, 'prerender' | 'audio', boolean, boolean][] = [
      [true, 'prerender', false, true],
      [false, 'prerender', false, false],
      [false, 'audio', false, true],
      [false, 'prerender', true, true],
    ];
    for (const [customVo, phase, audioDone, shown] of cases) {
      expect(customVoBegun({ phase, audioDone, plan: { customVo } })).toBe(shown);
    }
  });

  it('follows one file through the custom voice-over, the band and the encoding', () => {
    const record = started(1);
    record.enterPhase('audio');
    record.update({ audioRatio: 0.42 });
    expect(details(record, true)).toEqual([
      'Mix de la VO personnalisée, 42 %',
      'En attente',
      '1280 × 720 à 60 i/s',
    ]);
    expect(rows(record)).toEqual([['f1.mp4', '00:00:00 à 00:00:10', 'Audio']]);

    record.enterPhase('prerender');
    record.update({ prerenderTile: 1, prerenderTiles: 3 });
    expect(details(record, true).slice(0, 2)).toEqual(['Mix prêt', 'Tuile 1 sur 3']);
    expect(rows(record)[0][2]).toBe('Bande');

    record.enterPhase('downscaling');
    record.update({ downscaleRatio: 0.5 });
    expect(details(record, true)[1]).toBe('Ajustement de la bande, 50 %');

    record.enterPhase('encoding');
    expect(details(record, true).slice(1)).toEqual(['Bande prête', "Démarrage de l'encodeur…"]);
    record.update({ currentFrame: 150, stats: { fps: 59.6, speed: 2.5, totalSize: 1e6 } });
    expect(details(record, true)[2]).toBe('25 %, 60 i/s, ×2,5 temps réel');
    expect(rows(record)[0][2]).toBe('25 %');
    record.update({ currentFrame: 600 });
    expect(details(record, true)[2]).toBe('10 s de vidéo');
  });

  it('counts the bands of several files and sizes the files written', () => {
    const record = started(3);
    record.update({ prerenderTile: 2, prerenderTiles: 4 });
    expect(details(record)).toEqual(['f1.mp4 · Tuile 2 sur 4', '1280 × 720 à 60 i/s']);
    record.enterPhase('encoding');
    record.update({ currentFrame: 600, stats: { fps: 60, speed: 2, totalSize: 3_000_000 } });
    record.nextUnit({ file: 2 });
    expect(details(record)[0]).toBe('1 sur 3 prêtes');
    record.update({ prerenderTile: 0, prerenderTiles: 4 });
    expect(details(record)[0]).toBe('f2.mp4 · Tuile 0 sur 4');
    record.enterPhase('encoding');
    expect(details(record)[0]).toBe('2 sur 3 prêtes');
    expect(rows(record).map((row) => row[2])).toEqual(['3 Mo', '0 %', 'En attente']);
    expect(record.active!.journal.map((entry) => entry.text)).toContain(
      'Fichier terminé : f1.mp4, 3 Mo',
    );
  });

  it('counts a band once when the encoder is named before the band is narrowed', () => {
    const record = started(2);
    record.update({ prerenderTile: 1, prerenderTiles: 1 });
    record.enterPhase('encoding');
    record.enterPhase('downscaling');
    record.enterPhase('encoding');
    expect(record.active!.prerenderUnitsDone).toBe(1);
    expect(record.active!.journal.filter((e) => e.text.startsWith('Bande prête'))).toHaveLength(1);
  });

  it('sums the chunks of a file and names the assembly', () => {
    const record = started(2);
    record.nextUnit({ chunk: 1, chunks: 2 });
    record.enterPhase('encoding');
    record.update({ currentFrame: 300, stats: { fps: 60, speed: 2, totalSize: 2_000_000 } });
    record.nextUnit({ chunk: 2, chunks: 2 });
    record.enterPhase('encoding');
    record.update({ currentFrame: 600, stats: { fps: 60, speed: 2, totalSize: 1_500_000 } });
    record.enterPhase('finalizing');
    expect(details(record).at(-1)).toBe('Assemblage des 2 morceaux');
    expect(rows(record)[0][2]).toBe('Assemblage');
    record.nextUnit({ file: 2, chunk: 1, chunks: 2 });
    expect(rows(record).map((row) => row[2])).toEqual(['4 Mo', 'Bande']);
  });
});

describe('the video export status item', () => {
  const chip = (record: VideoExportRecord) => {
    const item = videoExportStatusItem(record);
    return item && [item.label, item.progress, item.tone, item.active];
  };
  const encoding = () => {
    const record = started();
    record.enterPhase('encoding', 1000);
    record.update({ currentFrame: 300 }, 2000);
    return record;
  };
  const failed = () => {
    const record = encoding();
    record.fail('Encodeur introuvable');
    return record;
  };
  const cancelled = () => {
    const record = encoding();
    record.requestCancel();
    record.finish(null);
    return record;
  };
  const restarted = () => {
    const record = failed();
    record.start('p', 'Film', 0);
    return record;
  };
  it.each<[string, () => VideoExportRecord, unknown]>([
    ['absent', () => new VideoExportRecord(), null],
    ['just started', started, ['Export vidéo', 0, 'progress', true]],
    // Band done (12 %) and half the frames encoded (76 % × 0.5) over the two steps' 88 %.
    ['half encoded', encoding, ['Export vidéo', 56, 'progress', true]],
    ['failed', failed, ['Export vidéo', null, 'error', false]],
    ['cancelled', cancelled, null],
    ['started again after a failure', restarted, ['Export vidéo', 0, 'progress', true]],
  ])('%s', (_, record, expected) => {
    expect(chip(record())).toEqual(expected);
  });

  it('counts the custom voice-over render as a step once it has begun', () => {
    const record = started();
    record.update({ phase: 'audio', audioRatio: 0.5 });
    expect(videoExportStatusItem(record)?.progress).toBe(3);
  });
});

describe('the overlay strip and curve', () => {
  it('reduces a tile to 48 rows by nearest neighbour', () => {
    // 4 × 96: the top half red, the bottom half blue.
    const pixels = new Uint8ClampedArray(4 * 96 * 4);
    for (let y = 0; y < 96; y++) {
      for (let x = 0; x < 4; x++)
        pixels.set(y < 48 ? [255, 0, 0, 255] : [0, 0, 255, 255], (y * 4 + x) * 4);
    }
    const tile = reduceTile(pixels, 4, 96);
    expect([tile.width, tile.height]).toEqual([2, 48]);
    expect([...tile.data.subarray(0, 4)]).toEqual([255, 0, 0, 255]);
    expect([...tile.data.subarray(47 * 2 * 4, 47 * 2 * 4 + 4)]).toEqual([0, 0, 255, 255]);
  });

  it('keeps the first two tiles and the last five', () => {
    const record = started(1);
    for (let i = 0; i < 9; i++)
      record.addTilePreview({ width: i + 1, height: 48, data: new Uint8ClampedArray(0) });
    const { first, last } = record.active!.tilePreview;
    expect([...first, ...last].map((t) => t.width)).toEqual([1, 2, 5, 6, 7, 8, 9]);
  });

  it('draws the speed over time with its average', () => {
    const samples = [
      { t: 0, speed: 1 },
      { t: 1000, speed: 2 },
      { t: 2000, speed: 3 },
    ];
    expect(speedCurve(samples)).toBe('0.0,27.3 120.0,14.7 240.0,2.0');
    expect(averageSpeed(samples)).toBe(2);
  });
});
