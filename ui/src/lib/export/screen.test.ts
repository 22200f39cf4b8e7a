import { describe, expect, it } from 'vitest';
import { defaultExportSettings } from '$lib/settings/export-settings';
import {
  ExportLock,
  ForegroundExport,
  RecentExports,
  toastRevealTarget,
  type ExportProgress,
} from './export-state.svelte';
import {
  completionNotification,
  remainingText,
  resultText,
  revealTarget,
  screenContext,
  screenCounter,
  screenPercent,
  screenTitle,
  stageLayout,
  wheelZoom,
} from './screen';

const progress = (change: Partial<ExportProgress>): ExportProgress => ({
  kind: 'image',
  currentFrame: 0,
  totalFrames: 0,
  currentFile: 1,
  totalFiles: 1,
  currentLoopLabel: null,
  prerenderTile: 0,
  prerenderTiles: 0,
  ...change,
});

const files = (...paths: string[]) => ({
  files: paths.map((path) => ({ path, loopLabel: null, loopIndex: null, durationSec: 0 })),
  directory: '/out/tiles',
});

describe('the export screen texts', () => {
  it('titles, context and counters', () => {
    expect(screenTitle(progress({}), 'wav')).toBe('Rendu de la bande zezera');
    expect(screenTitle(progress({ kind: 'audio' }), 'mp3')).toBe('Export audio · MP3');
    expect(
      screenContext(progress({ currentFile: 2, totalFiles: 3, currentLoopLabel: 'Entrée' })),
    ).toBe('fichier 2/3 · boucle Entrée');
    expect(screenContext(progress({}))).toBe('');
    expect(screenCounter(progress({ prerenderTile: 2, prerenderTiles: 5 }))).toBe('tuile 2 / 5');
    expect(
      screenCounter(progress({ kind: 'audio', currentFrame: 65_000, totalFrames: 600_000 })),
    ).toBe('1:05 / 10:00');
    expect(screenCounter(progress({ kind: 'audio' }))).toBeNull();
  });

  it.each([
    [progress({ prerenderTile: 1, prerenderTiles: 3 }), 33],
    [progress({ kind: 'audio', currentFrame: 700, totalFrames: 600 }), 100],
    [progress({ kind: 'audio' }), null],
  ])('percent of %o is %s', (p, percent) => {
    expect(screenPercent(p)).toBe(percent);
  });

  it.each([
    { percent: 50, elapsedMs: 2000, cancelling: false, text: 'Calcul…' },
    { percent: 1, elapsedMs: 60_000, cancelling: false, text: 'Calcul…' },
    { percent: 50, elapsedMs: 30_000, cancelling: false, text: '~30s restant' },
    { percent: 20, elapsedMs: 30_000, cancelling: false, text: '~2m restant' },
    { percent: 10, elapsedMs: 10_000, cancelling: false, text: '~1m 30s restant' },
    { percent: 0, elapsedMs: 10_000, cancelling: true, text: 'Annulation…' },
  ])('remaining at $percent % after $elapsedMs ms: $text', ({ text, ...input }) => {
    expect(remainingText({ running: true, ...input })).toBe(text);
  });

  it('result texts for images and audio', () => {
    expect(resultText('image', files('/a/1.png', '/a/2.png', '/a/3.png'), 'wav')).toBe(
      '3 tuiles exportées',
    );
    expect(resultText('image', files('/a/band.png'), 'wav')).toBe('band.png');
    expect(
      resultText(
        'audio',
        {
          files: [{ path: '/a/mix.wav', loopLabel: null, loopIndex: null, durationSec: 95.4 }],
          directory: null,
        },
        'wav',
      ),
    ).toBe('mix.wav · 1m 35s · WAV');
    expect(resultText('audio', files('/a/x.mp3', '/a/y.mp3'), 'mp3')).toBe('2 fichiers exportés');
    expect(resultText('audio', null, 'mp3')).toBeNull();
  });

  it('notifications and what is revealed', () => {
    expect(completionNotification('image', 'Film', files('/a/1.png', '/a/2.png'))).toEqual({
      title: 'Export terminé : Film',
      body: '2 tuiles exportées',
    });
    expect(completionNotification('video', 'Film', files('/a/f.mp4'))).toEqual({
      title: 'Export terminé : Film',
      body: 'f.mp4',
    });
    expect(completionNotification('audio', 'Film', files('/a', '/b')).body).toBe(
      '2 fichiers audio exportés',
    );
    expect(revealTarget(files('/a/1.png', '/a/2.png'))).toBe('/out/tiles');
    expect(revealTarget(files('/a/1.png'))).toBe('/a/1.png');
  });

  it('zoom by the wheel stays within 0.5 and 4', () => {
    expect(wheelZoom(1, -100)).toBe(1.1);
    expect(wheelZoom(1, 5000)).toBe(0.5);
    expect(wheelZoom(3.9, -500)).toBe(4);
  });

  it('lays the captured tiles out at one scale, with placeholders for the rest', () => {
    const tiles = [
      { startX: 0, width: 1000, height: 200 },
      { startX: 1000, width: 800, height: 200 },
    ];
    const layout = stageLayout(tiles, 4, { width: 900, height: 400 });
    expect(layout.scale).toBeCloseTo(0.5);
    expect(layout.placeholders).toEqual([
      { number: 3, x: 1800, width: 800 },
      { number: 4, x: 2600, width: 800 },
    ]);
  });
});

describe('the foreground export state', () => {
  it('a run ends with files, an error, or nothing when cancelled first', () => {
    const fx = new ForegroundExport();
    fx.begin('image');
    fx.requestCancel();
    expect(fx.cancelled()).toBe(true);
    fx.finish({ files: [], directory: null });
    expect([fx.running, fx.result]).toEqual([false, null]);
    fx.begin('audio', 'mp3');
    expect([fx.cancelled(), fx.audioFormat]).toEqual([false, 'mp3']);
    fx.fail('Disque plein');
    expect([fx.running, fx.error]).toEqual([false, 'Disque plein']);
    fx.requestCancel();
    expect(fx.cancelled()).toBe(false);
  });

  it('one export at a time', () => {
    const lock = new ExportLock();
    const release = lock.claim('video');
    expect(release).not.toBeNull();
    expect(lock.claim('image')).toBeNull();
    release!();
    release!();
    expect(lock.busy).toBe(false);
    expect(lock.claim('image')).not.toBeNull();
  });

  it('recent exports are per project, newest first, loops named', () => {
    const recent = new RecentExports();
    const setup = (panel: string) => ({
      panel,
      lastUsed: defaultExportSettings().lastUsed,
      range: null,
    });
    recent.add(
      'p1',
      'video',
      [{ path: '/a/f-Un.mp4', loopLabel: 'Un', loopIndex: 0, durationSec: 4 }],
      setup('video'),
      1,
    );
    recent.add('p2', 'image', files('/b/band.png').files, setup('image'), 2);
    recent.add('p1', 'srt', files('/a/f.srt').files, setup('srt'), 3);
    expect(recent.forProject('p1').map((e) => e.label)).toEqual(['f.srt', 'f-Un.mp4 · Un']);
    recent.clear('p1');
    expect(recent.list.map((e) => e.projectId)).toEqual(['p2']);
  });
});

describe('the result toast', () => {
  it('reveals the folder, else the first file, and nothing for an error', () => {
    const toast = { kind: 'success' as const, message: 'SRT exporté', files: ['/a/f.srt'] };
    expect(toastRevealTarget({ ...toast, directory: '/a' })).toBe('/a');
    expect(toastRevealTarget({ ...toast, directory: null })).toBe('/a/f.srt');
    expect(toastRevealTarget({ ...toast, kind: 'error', directory: '/a' })).toBeNull();
  });
});
