import { describe, expect, it } from 'vitest';
import { defaultExportSettings } from '$lib/settings/export-settings';
import { exportProgressText, imageExportInfo, lastExportSummary } from './preview-footer';

describe('export footer', () => {
  it.each([
    [{ currentFrame: 0, totalFrames: 0, currentFile: 1, totalFiles: 1 }, 'Export 0%'],
    [{ currentFrame: 449, totalFrames: 1000, currentFile: 1, totalFiles: 1 }, 'Export 45%'],
    [{ currentFrame: 1010, totalFrames: 1000, currentFile: 1, totalFiles: 1 }, 'Export 100%'],
    [
      { currentFrame: 1, totalFrames: 3, currentFile: 2, totalFiles: 3 },
      'Fichier 2/3 · Export 33%',
    ],
  ])('progress %o reads %s', (progress, text) => {
    expect(exportProgressText(progress)).toBe(text);
  });

  it.each([
    ['video', 'low', 60, 'Vidéo · 720p · 60fps · MP4'],
    ['video', 'medium', 90, 'Vidéo · 1080p · 90fps · MP4'],
    ['video', 'high', 120, 'Vidéo · 1080p HQ · 120fps · MP4'],
    ['video', 'ultra', 60, 'Vidéo · 4K · 60fps · MP4'],
    ['image', 'high', 60, 'Bande zezera · PNG'],
    ['rtf', 'high', 60, 'Bande zezera · RTF'],
    ['srt', 'high', 60, 'Bande zezera · SRT'],
    ['audio', 'high', 60, null],
  ] as const)('last used %s (%s, %i fps) sums up as %s', (category, quality, fps, text) => {
    const { lastUsed } = defaultExportSettings();
    const used = {
      ...lastUsed,
      category,
      options: { ...lastUsed.options, videoQuality: quality, videoFps: fps },
    };
    expect(lastExportSummary(used)).toBe(text);
  });

  it.each([
    [{ files: [{ path: '/x/a.png' }], directory: null }, false, 'Image exportée : /x/a.png'],
    [
      { files: [{ path: '/t/1.png' }, { path: '/t/2.png' }], directory: '/t' },
      false,
      '2 tuiles exportées dans : /t',
    ],
    [null, true, 'Export annulé.'],
    [null, false, null],
  ])('an image export ending with %o (cancelled %s) says %s', (result, cancelled, text) => {
    const files = result?.files.map((f) => ({
      ...f,
      loopLabel: null,
      loopIndex: null,
      durationSec: 0,
    }));
    expect(imageExportInfo(result && { ...result, files: files! }, cancelled)).toBe(text);
  });
});
