import { describe, expect, it } from 'vitest';
import { audioTrack, band, role } from '$lib/editor/test-band';
import type { AudioTrackInfo, DubbingTake, ZezeraProject } from '$lib/document';
import {
  DELETED_ROLE,
  gatherDubExport,
  NO_TAKE,
  NO_VIDEO_SOURCE,
  type DubExportData,
} from './dub-data';
import { buildDubExportJobs, readsVideo, shiftIntoRange, type DubJob } from './dub-jobs';
import {
  DEFAULT_DUB_OPTIONS,
  dubBaseName,
  normaliseDubOptions,
  readDubPrefs,
  type DubExportOptions,
} from './dub-options';
import {
  batchPercent,
  estimateAudioBytes,
  estimateVideoBytes,
  formatBitrate,
  formatEstimatedSize,
  formatTimeLeft,
  TimeLeftEstimator,
} from './dub-estimates';
import {
  DubExportBatch,
  dubExportStatusItem,
  isDubCancellation,
  type DubActive,
} from './dub-batch.svelte';
import { planDubExport } from './dub-dialog';

function take(
  id: string,
  phraseId: string,
  roleId: string,
  fields: Partial<DubbingTake> = {},
): DubbingTake {
  return {
    id,
    phraseId,
    roleId,
    filePath: `/prises/${id}.wav`,
    anchorTime: 0,
    duration: 2,
    source: 'adr',
    offset: 0,
    gain: 1,
    recordedAt: '2026-01-01T10:00:00Z',
    ...fields,
  };
}

/** Two roles whose names give the same slug, a deleted role, takes before 0 and across 10 s. */
function project(): ZezeraProject {
  const p = band({
    roles: [role('a', 0, { name: 'Élise' }), role('b', 1, { name: 'elise' })],
    phrases: [
      { id: 'p1', span: [1, 3], role: 'a' },
      { id: 'p2', span: [9, 12], role: 'b' },
      { id: 'p3', span: [20, 21], role: 'gone' },
    ],
  });
  return {
    ...p,
    timeline: { ...p.timeline, startTimecodeOffset: 3600 },
    dubbing: {
      takes: [
        take('t1', 'p1', 'a', { anchorTime: 0.5, offset: -1, trimStart: 0.2, gain: 0.5 }),
        take('t1b', 'p1', 'a', { recordedAt: '2026-01-01T11:00:00Z', anchorTime: 1 }),
        take('t2', 'p2', 'b', { anchorTime: 9, duration: 4, trimEnd: 1 }),
        take('t3', 'p3', 'gone', { anchorTime: 20 }),
      ],
      selectedTakeByPhrase: { p1: 't1', p2: 't2', p3: 't3' },
      latencyOffset: 0,
      mixBase: 'vo',
      roleMix: { a: { muted: false, solo: false, gain: 2, pan: 3 } },
      master: { gain: 0.5 },
    },
  };
}

function data(p = project()): DubExportData {
  const gathered = gatherDubExport(p, 1_000_000);
  if ('error' in gathered) throw new Error(gathered.error);
  return gathered;
}

function jobs(
  options: Partial<DubExportOptions>,
  range: { startSec: number; endSec: number } | null = null,
): DubJob[] {
  const d = data();
  return buildDubExportJobs({
    ...d,
    options: { ...DEFAULT_DUB_OPTIONS, ...options },
    roles: d.roles,
    range,
    folder: '/exports/',
    baseName: 'essai-doublage',
  });
}

describe('dub export data', () => {
  it('places takes as the mix does and ranks them by phrase and recording', () => {
    const d = data();
    expect(d.takes.map((t) => [t.id, t.delayMs, t.trimMs, t.durationMs, t.gain, t.pan])).toEqual([
      // Starts at −0.3 s after its 0.2 s trim: starts at 0, the overhang skipped too.
      ['t1', 0, 500, 0, 0.5, 1],
      ['t2', 9000, 0, 3000, 0.5, 0],
      ['t3', 20000, 0, 0, 0.5, 0],
    ]);
    expect(d.allTakes.map((t) => [t.id, t.phraseNo, t.takeNo])).toEqual([
      ['t1', 1, 1],
      ['t1b', 1, 2],
      ['t2', 2, 1],
      ['t3', 3, 1],
    ]);
    expect(d.roles).toEqual([
      { id: 'a', name: 'Élise', takeCount: 1, allTakeCount: 2 },
      { id: 'b', name: 'elise', takeCount: 1, allTakeCount: 1 },
      { id: 'gone', name: DELETED_ROLE, takeCount: 1, allTakeCount: 1 },
    ]);
    expect(d.source).toMatchObject({
      sourcePath: '/films/essai.mp4',
      startTimecodeSec: 3600,
      width: 1920,
      fps: 25,
    });
  });

  it('names the base as the Audio tab does, never by a raw language code', () => {
    const track = (audioIndex: number, language: string, title = '') =>
      audioTrack(audioIndex, { language, title });
    const withTracks = (...audioTracks: AudioTrackInfo[]) => {
      const p = project();
      return { ...p, video: { ...p.video, videoInfo: { audioTracks } } } as ZezeraProject;
    };
    expect(
      [
        withTracks(track(0, 'und')),
        withTracks(track(0, 'und'), track(1, 'und')),
        withTracks(track(0, 'fre'), track(1, 'eng')),
        withTracks(track(0, 'und', 'VO'), track(1, 'und')),
      ].map((p) => data(p).source.baseLabel),
    ).toEqual(["Audio d'origine", 'Piste 1', 'FRE', 'VO']);
  });

  it('says why there is nothing to export', () => {
    const p = project();
    expect(gatherDubExport({ ...p, video: { ...p.video, source: undefined } }, null)).toEqual({
      error: NO_VIDEO_SOURCE,
    });
    expect(gatherDubExport({ ...p, dubbing: { ...p.dubbing!, takes: [] } }, null)).toEqual({
      error: NO_TAKE,
    });
  });
});

describe('dub export jobs', () => {
  it.each<[string, Partial<DubExportOptions>, boolean]>([
    ['the dubbed video', { category: 'video' }, true],
    ['the mix over the embedded track', { category: 'audio', audioContent: 'mix' }, true],
    ['the voices alone', { category: 'audio', audioContent: 'voices' }, false],
    ['the takes', { category: 'audio', audioContent: 'takes' }, false],
    ['the stems without the base', { category: 'stems' }, false],
  ])('%s reads the video file: %s', (_name, options, expected) => {
    expect(readsVideo(jobs(options))).toBe(expected);
  });

  it('builds one job per file with the names of each category', () => {
    const cases: [Partial<DubExportOptions>, string[], string[]][] = [
      [{ category: 'video' }, ['/exports/essai-doublage.mp4'], ['Vidéo doublée']],
      [
        { category: 'audio', audioContent: 'voices' },
        ['/exports/essai-doublage-voix.wav'],
        ['Voix doublées'],
      ],
      [
        { category: 'audio', audioContent: 'mix', audioFormat: 'mp3' },
        ['/exports/essai-doublage-mix.mp3'],
        ['Mix complet'],
      ],
      [
        { category: 'audio', audioContent: 'takes' },
        [
          '/exports/essai-doublage-elise-r001-p1.wav',
          '/exports/essai-doublage-elise-r001-p2.wav',
          '/exports/essai-doublage-elise-r002-p1.wav',
          '/exports/essai-doublage-role-supprime-r003-p1.wav',
        ],
        [
          'Élise · réplique 1 · prise 1',
          'Élise · réplique 1 · prise 2',
          'elise · réplique 2 · prise 1',
          `${DELETED_ROLE} · réplique 3 · prise 1`,
        ],
      ],
      [
        { category: 'stems', stemsIncludeBase: true },
        [
          '/exports/essai-doublage-elise.wav',
          '/exports/essai-doublage-elise-2.wav',
          '/exports/essai-doublage-role-supprime.wav',
          '/exports/essai-doublage-base.wav',
        ],
        ['Élise', 'elise', DELETED_ROLE, 'Base VO'],
      ],
    ];
    for (const [options, paths, labels] of cases) {
      const built = jobs(options);
      expect(
        built.map((j) => j.outPath),
        JSON.stringify(options),
      ).toEqual(paths);
      expect(built.map((j) => j.label)).toEqual(labels);
      for (const job of built) expect(job.config.outPath ?? job.outPath).toBe(job.outPath);
    }
  });

  it('exports a range: takes shifted into it, copy re-encoded, names with "-plage"', () => {
    const [video] = jobs({ category: 'video', codec: 'copy' }, { startSec: 10, endSec: 15 });
    expect(video.outPath).toBe('/exports/essai-doublage-plage.mp4');
    expect(video.config).toMatchObject({ codec: 'h264', startSec: 10, durationSec: 5 });
    // t2 starts at 9 s: 1 s of it is cut; t1 and t3 lie outside.
    expect(video.config.takes).toEqual([
      { filePath: '/prises/t2.wav', delayMs: 0, trimMs: 1000, durationMs: 2000, gain: 0.5, pan: 0 },
    ]);
    expect(jobs({ category: 'video', codec: 'copy' })[0].config.codec).toBe('copy');
    expect(jobs({ category: 'video', videoAudio: 'none' })[0].config.takes).toEqual([]);
  });

  it('carries Broadcast Wave time references from the project offset', () => {
    const [mix] = jobs({ category: 'audio', audioContent: 'voices', audioFormat: 'bwf' });
    expect(mix.config).toMatchObject({
      format: 'wav',
      bwf: { timeReferenceSamples: 3600 * 48000 },
    });
    const takes = jobs({ category: 'audio', audioContent: 'takes', audioFormat: 'bwf' });
    // A take at 20 s with an offset of 3,600 s.
    expect(takes[3].config.bwf).toEqual({
      timeReferenceSamples: 173_760_000,
      description: 'Doublage Velmiran : Essai',
    });
    expect(takes[3].config).toMatchObject({ startSec: null, durationSec: 2, scope: 'voices' });
    expect((takes[3].config.takes as { delayMs: number }[])[0].delayMs).toBe(0);
    expect(jobs({ category: 'audio', audioFormat: 'wav' })[0].config.bwf).toBeNull();
  });

  it('drops or cuts takes at the range edges', () => {
    const t = {
      id: 'x',
      roleId: 'a',
      filePath: 'f',
      delayMs: 1000,
      trimMs: 100,
      durationMs: 0,
      sourceDurationMs: 3100,
      gain: 1,
      pan: 0,
    };
    expect(shiftIntoRange(t, { startSec: 4, endSec: 9 })).toBeNull();
    expect(shiftIntoRange(t, { startSec: 0, endSec: 1 })).toBeNull();
    expect(shiftIntoRange(t, { startSec: 2, endSec: 9 })).toMatchObject({
      delayMs: 0,
      trimMs: 1100,
      durationMs: 0,
    });
    expect(shiftIntoRange({ ...t, durationMs: 1500 }, { startSec: 2, endSec: 9 })).toMatchObject({
      durationMs: 500,
    });
  });
});

describe('dub export options and estimates', () => {
  it('reads stored options back, dropping what is unknown', () => {
    const storage = {
      getItem: () =>
        JSON.stringify({
          options: { category: 'stems', bitDepth: 17, videoBitrateKbps: 10 },
          filenameByProject: { p: 'nom', q: 3 },
        }),
    };
    expect(readDubPrefs(storage)).toEqual({
      options: { ...DEFAULT_DUB_OPTIONS, category: 'stems', videoBitrateKbps: 200 },
      filenameByProject: { p: 'nom' },
    });
    expect(readDubPrefs({ getItem: () => '{oops' }).options).toEqual(DEFAULT_DUB_OPTIONS);
    expect(normaliseDubOptions({ videoBitrateKbps: 1e9 }).videoBitrateKbps).toBe(200_000);
    expect(dubBaseName('Épisode 1 !', '  ')).toBe('episode-1-doublage');
    expect(dubBaseName('!!!', undefined)).toBe('doublage');
    expect(dubBaseName('x', ' mon nom ')).toBe('mon nom');
  });

  it('estimates weights and bitrates', () => {
    const input = {
      options: { ...DEFAULT_DUB_OPTIONS },
      width: 1920,
      height: 1080,
      fps: 25,
      durationSec: 60,
      sourceDurationSec: 120,
      sourceBytes: 500e6,
      hevcAvailable: false,
    };
    // H.264 high: 1920 × 1080 × 25 × 0.15 / 1000 = 7,776 kbit/s, plus 256 kbit/s of AAC.
    expect(estimateVideoBytes(input, false)).toBe(
      ((7776 * 1000) / 8) * 60 + ((256 * 1000) / 8) * 60,
    );
    expect(estimateVideoBytes(input, true)).toBe(250e6 + 1_920_000);
    expect(estimateVideoBytes({ ...input, sourceBytes: null }, true)).toBeNull();
    expect(estimateAudioBytes({ ...DEFAULT_DUB_OPTIONS, bitDepth: 16 }, 10, 1)).toBe(1_920_044);
    expect(estimateAudioBytes({ ...DEFAULT_DUB_OPTIONS, audioFormat: 'mp3' }, 10, 2)).toBe(400_000);
    expect([
      formatEstimatedSize(2.34e9),
      formatEstimatedSize(12.4e6),
      formatEstimatedSize(900),
    ]).toEqual(['≈ 2,3 Go', '≈ 12 Mo', '≈ 1 Ko']);
    expect([formatBitrate(7776), formatBitrate(256)]).toEqual(['7,8 Mbit/s', '256 kbit/s']);
  });

  it('estimates the time left from smoothed rates', () => {
    const eta = new TimeLeftEstimator(0);
    eta.update(1, 1000);
    expect(eta.secondsLeft(1000)).toBeNull();
    eta.update(2, 1100);
    eta.update(5, 3000);
    // 1 %/s, then 1.5 %/s from the last counted event: smoothed 1.15 %/s; 95 % left → 83 s.
    expect(eta.secondsLeft(3000)).toBe(83);
    eta.update(97, 60_000);
    expect(eta.secondsLeft(60_000)).toBe(10);
    expect([formatTimeLeft(4), formatTimeLeft(150), formatTimeLeft(3900)]).toEqual([
      '≈ 10 s',
      '≈ 3 min',
      '≈ 1 h 05',
    ]);
    expect(batchPercent(0, 2, 4, 50)).toBe(37.5);
    expect(batchPercent(60, 2, 4, 50)).toBe(60);
    expect(batchPercent(0, 4, 4, 250)).toBe(100);
  });
});

describe('dub export batch', () => {
  function harness(answer: (command: string, args: Record<string, unknown>) => Promise<unknown>) {
    const calls: string[] = [];
    const listeners = new Map<string, (event: { payload: unknown }) => void>();
    const batch = new DubExportBatch({
      invoke: (command, args) => {
        calls.push(
          command === 'cancel_dub_export'
            ? command
            : `${command} ${(args.config as { outPath: string }).outPath}`,
        );
        return answer(command, args);
      },
      listen: async (event, handler) => {
        listeners.set(event, handler);
        return () => listeners.delete(event);
      },
    });
    return {
      batch,
      calls,
      emit: (percent: number) => listeners.get('dub-export:progress')?.({ payload: { percent } }),
      frame: (payload: unknown) => listeners.get('dub-export:preview-frame')?.({ payload }),
      listening: () => listeners.size > 0,
    };
  }
  const three = jobs({ category: 'stems', stemsIncludeBase: false });

  it('runs the jobs in order with overall progress and keeps the result', async () => {
    const seen: number[] = [];
    const h = harness(async () => {
      h.emit(50);
      seen.push(Math.round(h.batch.active!.percent));
      return null;
    });
    await h.batch.run('stems', three);
    expect(seen).toEqual([17, 50, 83]);
    expect(h.calls).toEqual(three.map((j) => `export_dub_audio ${j.outPath}`));
    expect(h.batch.lastResult).toEqual({ kind: 'stems', outPaths: three.map((j) => j.outPath) });
    expect(h.batch.active).toBeNull();
    expect(h.listening()).toBe(false);
  });

  it('stops after a failure and reports it; a cancel between jobs runs no further job', async () => {
    const failing = harness(async (_c, args) => {
      if ((args.config as { outPath: string }).outPath === three[1].outPath) throw 'disque plein';
    });
    await failing.batch.run('stems', three);
    expect(failing.calls).toHaveLength(2);
    expect(failing.batch.lastError).toBe('disque plein');

    const cancelled = harness(async (command) => {
      if (command !== 'cancel_dub_export') await cancelled.batch.cancel();
    });
    await cancelled.batch.run('stems', three);
    expect(cancelled.calls).toEqual([`export_dub_audio ${three[0].outPath}`, 'cancel_dub_export']);
    expect(cancelled.batch.lastError).toBeNull();
    expect(cancelled.batch.lastResult).toBeNull();
  });

  it('follows the preview pictures of a re-encoded video only', async () => {
    const [video] = jobs({ category: 'video', codec: 'h264' });
    const seen: (string | null)[] = [];
    const h = harness(async () => {
      seen.push(h.batch.previewFrame);
      h.frame({ path: '', index: 1 });
      h.frame({ index: 2 });
      seen.push(h.batch.previewFrame);
      h.frame({ path: '/cache/p-000002.jpg', index: 2 });
      seen.push(h.batch.previewFrame);
      seen.push(String(h.batch.active?.hasPreview));
    });
    await h.batch.run('video', [video]);
    expect(seen).toEqual([null, null, '/cache/p-000002.jpg', 'true']);
    // The picture goes with the run, and so does the listener.
    expect(h.batch.previewFrame).toBeNull();
    expect(h.listening()).toBe(false);

    const [copy] = jobs({ category: 'video', codec: 'copy' });
    const copied = harness(async () => {
      copied.frame({ path: '/cache/p-000002.jpg' });
      seen.push(copied.batch.previewFrame, String(copied.batch.active?.hasPreview));
    });
    await copied.batch.run('video', [copy]);
    expect(seen.slice(4)).toEqual([null, 'false']);
  });

  it('remembers the overlay or the toast choice in local storage', () => {
    const stored = new Map<string, string>();
    const storage = {
      getItem: (key: string) => stored.get(key) ?? null,
      setItem: (key: string, value: string) => void stored.set(key, value),
    };
    const ports = { invoke: async () => null, listen: async () => () => {}, storage };
    expect(new DubExportBatch(ports).maximized).toBe(true);
    new DubExportBatch(ports).setMaximized(false);
    expect(stored.get('velmiran.dubExportMaximized')).toBe('0');
    const reloaded = new DubExportBatch(ports);
    expect(reloaded.maximized).toBe(false);
    reloaded.setMaximized(true);
    expect(new DubExportBatch(ports).maximized).toBe(true);
  });

  it('tells the native cancel answer from a real error that mentions the word', async () => {
    expect(isDubCancellation('annulé')).toBe(true);
    expect(isDubCancellation(new Error('annulé'))).toBe(true);
    const h = harness(async () => {
      throw 'écriture impossible : /exports/annulé/voix.wav';
    });
    await h.batch.run('audio', three.slice(0, 1));
    expect(h.batch.lastError).toBe('écriture impossible : /exports/annulé/voix.wav');
    const native = harness(async () => {
      throw 'annulé';
    });
    await native.batch.run('audio', three.slice(0, 1));
    expect(native.batch.lastError).toBeNull();
  });
});

describe('dub export dialog plan', () => {
  const plan = (
    options: Partial<DubExportOptions>,
    checked: string[],
    savedRange: { startSec: number; endSec: number } | null = null,
  ) =>
    planDubExport({
      data: data(),
      options: { ...DEFAULT_DUB_OPTIONS, ...options },
      checkedRoleIds: new Set(checked),
      savedRange,
      folder: '/out',
      baseName: 'b',
      hevcAvailable: false,
    });

  it('allows the start only with jobs and takes, unless the video has no sound', () => {
    expect(plan({ category: 'audio' }, ['a']).canStart).toBe(true);
    expect(plan({ category: 'audio' }, []).canStart).toBe(false);
    expect(plan({ category: 'video', videoAudio: 'none' }, []).canStart).toBe(true);
    // Nothing of role "a" lies in 30 … 40 s.
    expect(
      plan({ category: 'stems', range: 'range' }, ['a'], { startSec: 30, endSec: 40 }).canStart,
    ).toBe(false);
    expect(plan({ category: 'stems', range: 'range' }, ['a'], null).jobs[0].outPath).toBe(
      '/out/b-elise.wav',
    );
  });

  it('tells the weight of one or several files', () => {
    // 60 s of 24-bit stereo at 48 kHz in each of the three role files.
    expect(plan({ category: 'stems' }, ['a', 'b', 'gone']).sizeText).toBe(
      'Poids estimé : ≈ 52 Mo pour 3 fichiers',
    );
    // A copy: the source's 1 MB for the whole length, plus 60 s of AAC at 256 kbit/s.
    expect(plan({ category: 'video', codec: 'copy' }, ['a']).sizeText).toBe(
      'Poids estimé : ≈ 3 Mo',
    );
  });
});

describe('dub export status item', () => {
  const running = (change: Partial<DubActive> = {}): DubActive => ({
    kind: 'video',
    outPaths: ['/out/a.mp4'],
    currentFile: 1,
    totalFiles: 1,
    currentLabel: 'Vidéo',
    percent: 41.6,
    startedAt: 0,
    cancelling: false,
    hasPreview: true,
    eta: null,
    etaSec: null,
    ...change,
  });
  const item = (label: string, extra: object = {}) => ({
    id: 'dub-export',
    label,
    progress: 42,
    tone: 'progress',
    active: true,
    ...extra,
  });
  it.each<[string, DubActive | null, string | null, unknown]>([
    ['absent', null, null, null],
    ['running, time left unknown', running(), null, item('Export du doublage')],
    [
      'running with the time left',
      running({ eta: '≈ 3 min', etaSec: 150 }),
      null,
      item('Export du doublage', { eta: '≈ 3 min' }),
    ],
    [
      'cancelling: no time left',
      running({ cancelling: true, eta: '≈ 3 min', etaSec: 150 }),
      null,
      item('Annulation du doublage'),
    ],
    [
      'failed',
      null,
      'disque plein',
      item('Export du doublage', { progress: null, tone: 'error', active: false }),
    ],
  ])('%s', (_, active, lastError, expected) => {
    expect(dubExportStatusItem({ active, lastError })).toEqual(expected);
  });

  it('leaves no chip after a cancelled batch, and an error chip after a failed one', async () => {
    const answers: Record<string, () => Promise<unknown>> = {
      export_dub_video: () => batch.cancel().then(() => Promise.reject('annulé')),
    };
    const batch = new DubExportBatch({
      invoke: (command) => answers[command]?.() ?? Promise.resolve(null),
      listen: async () => () => {},
    });
    const [video] = jobs({ category: 'video', codec: 'h264' });
    await batch.run('video', [video]);
    expect(dubExportStatusItem(batch)).toBeNull();
    answers.export_dub_video = () => Promise.reject('disque plein');
    await batch.run('video', [video]);
    expect(dubExportStatusItem(batch)?.tone).toBe('error');
  });
});
