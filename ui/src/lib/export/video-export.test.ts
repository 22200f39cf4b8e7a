import { describe, expect, it } from 'vitest';
import type { ZezeraProject } from '$lib/document/types';
import type { BandCapture } from './capture';
import {
  chunkFrames,
  runVideoExport,
  type NativeExport,
  type VideoExportOptions,
} from './video-export';
import { appearance, line, loop, readyStem, testProject } from './testing/project';

type Answer = (args: unknown) => unknown;

/** The native side as a recorder of calls; `answers` may fail or answer a command. */
function fakeNative(answers: Record<string, Answer> = {}) {
  const calls: { command: string; args: unknown }[] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const native: NativeExport = {
    async invoke<T>(command: string, args?: unknown) {
      calls.push({ command, args });
      return (await answers[command]?.(args)) as T;
    },
    async listen(event, handler) {
      handlers.set(event, handler as (payload: unknown) => void);
      return () => handlers.delete(event);
    },
    exists: async (path) => path === '/out',
    join: (...parts) => parts.join('/'),
    dirname: (path) => path.slice(0, path.lastIndexOf('/')),
  };
  return { native, calls, handlers, names: () => calls.map((c) => c.command) };
}

const capture = {
  extractTile: (_scene: unknown, tile: { width: number; density: number }) =>
    new Uint8ClampedArray(tile.width * tile.density * 224 * tile.density * 4),
  extractSidebarPixels: () => null,
} as unknown as BandCapture;

function options(change: Partial<VideoExportOptions> = {}): VideoExportOptions {
  return {
    project: testProject({ phrases: [line('a', 1, 3)] }),
    appearance: appearance(),
    sidebarWidth: 128,
    quality: 'low',
    fps: 60,
    encoder: 'auto',
    videoBitrateKbps: null,
    includeAudio: true,
    exportMode: 'whole',
    selectedLoopIds: [],
    loopPreRollSec: 2,
    loopPostRollSec: 2,
    selectedTrackIds: [],
    outputFolder: '/out',
    capture,
    cancelled: () => false,
    ...change,
  };
}

const source = { path: '/media/film.mp4', size: { width: 320, height: 240 } };

describe('a video export run', () => {
  it('configures, sends the band in tiles, then encodes', async () => {
    const fake = fakeNative({
      run_video_export: () => {
        fake.handlers.get('video-export-progress')?.({ currentFrame: 300, speed: 2.5 });
      },
    });
    const progress: number[] = [];
    const result = await runVideoExport(
      fake.native,
      options({ onProgress: (p) => progress.push(p.frame) }),
      source,
    );
    expect(fake.names()).toEqual([
      'start_video_export',
      'init_band_data',
      'append_band_tile',
      'run_video_export',
    ]);
    const config = (fake.calls[0].args as { config: Record<string, unknown> }).config;
    expect(config).toMatchObject({
      videoSourcePath: '/media/film.mp4',
      outputPath: '/out/le-grand-depart.mp4',
      width: 1280,
      height: 720,
      fps: 60,
      totalFrames: 600,
      inPoint: 0,
      videoBitrateKbps: null,
      audioFallbackToFirst: false,
      watermark: null,
    });
    // 10 s at 400 px/s: 4,000 columns in one tile, at density 1 for a 720p output.
    const metadata = (fake.calls[1].args as { metadata: Record<string, number> }).metadata;
    expect([metadata.rangeStart, metadata.rangeEnd]).toEqual([0, 4000]);
    const body = fake.calls[2].args as Uint8Array;
    expect(body.length).toBe(8 + 4000 * 224 * 4);
    expect(progress).toEqual([0, 300]);
    expect(result).toEqual({
      files: [
        { path: '/out/le-grand-depart.mp4', loopLabel: null, loopIndex: null, durationSec: 10 },
      ],
      directory: null,
    });
  });

  it('refuses a project whose media gave no video file, before any native work', async () => {
    const fake = fakeNative({});
    await expect(runVideoExport(fake.native, options(), { ...source, path: '' })).rejects.toThrow(
      'Aucune vidéo source chargée.',
    );
    expect(fake.names()).toEqual([]);
  });

  it('stops without a file when the native side answers its cancel value', async () => {
    const fake = fakeNative({
      run_video_export: () => Promise.reject('cancelled'),
    });
    const result = await runVideoExport(fake.native, options(), source);
    expect(result.files).toEqual([]);
  });

  it('reports a failure that only mentions a cancel as a failure', async () => {
    const fake = fakeNative({
      run_video_export: () => Promise.reject('Encodage interrompu : stream cancelled by peer'),
    });
    await expect(runVideoExport(fake.native, options(), source)).rejects.toThrow(
      'Encodage interrompu : stream cancelled by peer',
    );
    expect(fake.names().at(-1)).toBe('cancel_video_export');
  });

  it('cancelled during the tiles: the native export is cancelled and nothing is written', async () => {
    let tiles = 0;
    const fake = fakeNative({ append_band_tile: () => void tiles++ });
    const project = testProject({ phrases: [line('a', 1, 3)] }, 60);
    const result = await runVideoExport(
      fake.native,
      options({ project, cancelled: () => tiles >= 2 }),
      source,
    );
    expect(result.files).toEqual([]);
    expect(tiles).toBe(2);
    expect(fake.names()).toContain('cancel_video_export');
    expect(fake.names()).not.toContain('run_video_export');
  });

  it('names the files already written when a later one fails', async () => {
    let runs = 0;
    const fake = fakeNative({
      run_video_export: () => (++runs === 2 ? Promise.reject('disque plein') : undefined),
    });
    const project = testProject({
      phrases: [line('a', 1, 2), line('b', 4, 5), line('c', 7, 8)],
      loops: [loop('l1', 1, 2, { label: 'Un' }), loop('l2', 4, 5), loop('l3', 7, 8)],
    });
    const run = runVideoExport(
      fake.native,
      options({ project, exportMode: 'loops', selectedLoopIds: ['l1', 'l2', 'l3'] }),
      source,
    );
    await expect(run).rejects.toThrow('disque plein\n1 fichier déjà exporté reste dans /out');
  });

  it('refuses a folder that is gone', async () => {
    await expect(
      runVideoExport(fakeNative().native, options({ outputFolder: '/gone' }), source),
    ).rejects.toThrow(
      "Le dossier de destination n'existe plus : /gone. Choisissez-en un autre avant d'exporter.",
    );
  });

  it('cuts a strip too wide for one file into chunks, then joins them', async () => {
    const fake = fakeNative({
      prepare_chunk_dir: () => ({
        dir: '/tmp/chunks',
        paths: ['/tmp/chunks/0.mp4', '/tmp/chunks/1.mp4'],
      }),
      run_video_export: () => fake.handlers.get('video-export-progress')?.({ currentFrame: 10 }),
    });
    // 15 minutes at 1,000 px/s is 900,000 columns: more than one strip holds. At 60 frames per
    // second, 900.01 s are 54,001 frames: the chunks cut them on a frame, none repeated.
    const project = testProject({ phrases: [line('a', 1, 3)] }, 900.01);
    let sidebars = 0;
    const counting = {
      ...capture,
      extractSidebarPixels: () => {
        sidebars++;
        return new Uint8ClampedArray(4);
      },
    } as unknown as BandCapture;
    const frames: number[] = [];
    const finalizing: boolean[] = [];
    const result = await runVideoExport(
      fake.native,
      options({
        project,
        appearance: appearance({ previewZoom: 5 }),
        capture: counting,
        onProgress: (p) => frames.push(p.frame),
        onFinalizing: (on) => finalizing.push(on),
      }),
      source,
    );
    const names = fake.names().filter((n) => n !== 'append_band_tile' && n !== 'set_band_sidebar');
    expect(names).toEqual([
      'prepare_chunk_dir',
      'start_video_export',
      'init_band_data',
      'run_video_export',
      'start_video_export',
      'init_band_data',
      'run_video_export',
      'concat_video_chunks',
      'cleanup_chunk_dir',
    ]);
    const starts = fake.calls.filter((c) => c.command === 'start_video_export');
    const configs = starts.map(
      (c) =>
        (c.args as { config: { inPoint: number; outputPath: string; totalFrames: number } }).config,
    );
    expect(configs.map((c) => [c.inPoint, c.totalFrames, c.outputPath])).toEqual([
      [0, 27001, '/tmp/chunks/0.mp4'],
      [27001 / 60, 27000, '/tmp/chunks/1.mp4'],
    ]);
    // The second chunk's frames follow the first one's 27,001.
    expect(frames).toEqual([0, 10, 27011]);
    expect(sidebars).toBe(1);
    expect(finalizing).toEqual([true, false]);
    expect(fake.calls.find((c) => c.command === 'concat_video_chunks')?.args).toEqual({
      chunkPaths: ['/tmp/chunks/0.mp4', '/tmp/chunks/1.mp4'],
      outputPath: '/out/le-grand-depart.mp4',
    });
    expect(result.files).toHaveLength(1);
  });

  it('cuts a job into chunks on frame boundaries that add up to its frames', () => {
    const cases: [number, number, number[]][] = [
      [250, 3, [83, 84, 83]],
      [250, 1, [250]],
      [54001, 2, [27001, 27000]],
      [7, 4, [2, 2, 1, 2]],
    ];
    for (const [total, count, frames] of cases) {
      const chunks = chunkFrames(total, count);
      expect(
        chunks.map((c) => c.frames),
        `${total}/${count}`,
      ).toEqual(frames);
      expect(chunks.map((c) => c.first)).toEqual(
        frames.map((_, i) => frames.slice(0, i).reduce((a, b) => a + b, 0)),
      );
    }
  });

  describe('with a custom voice-over mix', () => {
    const customVo = (voicePath: string): ZezeraProject => {
      const p = testProject({ phrases: [line('a', 1, 3)] });
      return {
        ...p,
        audio: {
          ...p.audio,
          stems: [
            readyStem('me', 'instrumental', '/stems/me.wav'),
            readyStem('vo', 'voice', voicePath),
          ],
          activeMix: {
            entries: [
              { source: { kind: 'stem', stemId: 'me' }, gain: 1 },
              {
                source: { kind: 'stem', stemId: 'vo' },
                gain: 1,
                roleMask: { mutedRoleIds: [] },
              },
            ],
          },
        },
      };
    };

    it('renders it first, encodes with it as the only sound, then discards it', async () => {
      const fake = fakeNative({
        render_custom_vo: () => {
          fake.handlers.get('custom-vo-render://progress')?.({ processedSec: 5, totalSec: 10 });
          return '/tmp/vo.wav';
        },
      });
      const ratios: number[] = [];
      const planned: boolean[] = [];
      const result = await runVideoExport(
        fake.native,
        options({
          project: customVo('/stems/vo.wav'),
          onAudioPrepareProgress: (r) => ratios.push(r),
          onPlan: (plan) => planned.push(plan.customVo),
        }),
        source,
      );
      expect(planned).toEqual([true]);
      expect(fake.names()[0]).toBe('render_custom_vo');
      expect(fake.names().at(-1)).toBe('discard_custom_vo_render');
      expect(fake.calls[0].args).toMatchObject({ args: { durationSec: 10 } });
      expect(ratios).toEqual([0, 0.5]);
      const start = fake.calls.find((c) => c.command === 'start_video_export');
      expect((start?.args as { config: Record<string, unknown> }).config).toMatchObject({
        audioTrackIndices: [],
        stemMix: {
          stems: [{ filePath: '/tmp/vo.wav', volume: 1 }],
          useOriginalAudio: false,
          silent: false,
        },
      });
      expect(result.files).toHaveLength(1);
    });

    it('maps the phrases it keeps and cuts before rendering it, up to the last file end', async () => {
      const fake = fakeNative({ render_custom_vo: () => '/tmp/vo.wav' });
      const base = customVo('/stems/vo.wav');
      const [me, voice] = base.audio.activeMix.entries;
      const project: ZezeraProject = {
        ...base,
        phrases: [
          line('a', 1, 3, { roleId: 'r' }),
          line('b', 4, 6, { roleId: 's' }),
          line('empty', 7, 7, { roleId: 'r' }),
          line('c', 8, 9, { roleId: 'gone' }),
        ],
        audio: {
          ...base.audio,
          activeMix: { entries: [me, { ...voice, roleMask: { mutedRoleIds: ['s'] } }] },
        },
      };
      const maps: unknown[] = [];
      await runVideoExport(
        fake.native,
        options({
          project,
          exportMode: 'range',
          inPoint: 2,
          outPoint: 6.5,
          onVoiceMap: (map) => maps.push({ map, rendered: fake.names().length }),
        }),
        source,
      );
      expect(maps).toEqual([
        {
          map: {
            duration: 6.5,
            lines: [
              { start: 1, end: 3, color: '#ff0000', kept: true },
              { start: 4, end: 6, color: '#ffff00', kept: false },
              { start: 8, end: 9, color: '#8a8f98', kept: true },
            ],
          },
          rendered: 0,
        },
      ]);
      expect(fake.calls[0].args).toMatchObject({ args: { durationSec: 6.5 } });

      // Without sound there is no voice-over to map.
      const silent: unknown[] = [];
      await runVideoExport(
        fakeNative({}).native,
        options({ project, includeAudio: false, onVoiceMap: (map) => silent.push(map) }),
        source,
      );
      expect(silent).toEqual([]);
    });

    it.each([
      { case: 'a voice stem without its file', voice: '', cancel: false, audio: true },
      { case: 'a cancel during the render', voice: '/stems/vo.wav', cancel: true, audio: true },
      { case: 'a muted export', voice: '', cancel: false, audio: false },
    ])('$case', async ({ voice, cancel, audio }) => {
      const fake = fakeNative({ render_custom_vo: () => '/tmp/vo.wav' });
      let cancelled = false;
      const run = runVideoExport(
        fake.native,
        options({
          project: customVo(voice),
          includeAudio: audio,
          cancelled: () => cancelled,
          onAudioPrepareProgress: () => (cancelled = cancel),
        }),
        source,
      );
      if (!audio) {
        // Nothing to render: a silent file is made without it.
        expect((await run).files).toHaveLength(1);
        expect(fake.names()).not.toContain('render_custom_vo');
      } else if (cancel) {
        expect(await run).toEqual({ files: [], directory: null });
        expect(fake.names()).toEqual(['render_custom_vo', 'discard_custom_vo_render']);
      } else {
        await expect(run).rejects.toThrow('La VO personnalisée n’a pas été préparée.');
        expect(fake.names()).not.toContain('start_video_export');
      }
    });
  });
});
