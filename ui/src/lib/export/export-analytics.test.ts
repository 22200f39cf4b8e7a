import { describe, expect, it } from 'vitest';
import { exportStarted } from './export-analytics';
import { chosenCategory, openingPanel } from './panels';

describe('export analytics', () => {
  it('records the start, then the end with its duration, a cancel or a failure', () => {
    const events: [string, Record<string, unknown>][] = [];
    let clock = 1000;
    const track = (name: string, props: Record<string, unknown>) => void events.push([name, props]);
    const audio = exportStarted(track, 'audio', 'wav', () => clock);
    clock = 3500.4;
    audio.completed(2);
    exportStarted(track, 'zezera', 'srt', () => clock).failed('x'.repeat(300));
    exportStarted(track, 'zezera', 'image', () => clock).cancelled();
    exportStarted(track, 'audio', 'mp3', () => clock).cancelled(1);
    expect(events).toEqual([
      ['export.started', { type: 'audio', format: 'wav' }],
      ['export.completed', { type: 'audio', format: 'wav', fileCount: 2 }],
      ['perf.export_duration', { type: 'audio', format: 'wav', durationMs: 2500 }],
      ['export.started', { type: 'zezera', format: 'srt' }],
      ['export.failed', { type: 'zezera', format: 'srt', reason: 'x'.repeat(200) }],
      ['export.started', { type: 'zezera', format: 'image' }],
      ['export.cancelled', { type: 'zezera', format: 'image' }],
      ['export.started', { type: 'audio', format: 'mp3' }],
      ['export.cancelled', { type: 'audio', format: 'mp3', fileCount: 1 }],
    ]);
  });
});

describe('the export screen’s memory', () => {
  it('opens on the panel asked for, else on the category chosen last, else on the video', () => {
    const cases: [string | null, string, string][] = [
      ['audio', 'srt', 'audio'],
      [null, 'srt', 'srt'],
      [null, 'roles', 'roles'],
      [null, 'rtf', 'rtf'],
      ['inconnu', 'detx', 'detx'],
      [null, 'pdf', 'video'],
    ];
    for (const [asked, last, opened] of cases) expect(openingPanel(asked, last)).toBe(opened);
  });

  it('keeps the chosen category, with the type of the video and image exports', () => {
    expect(chosenCategory('video')).toEqual({ category: 'video', type: 'video' });
    expect(chosenCategory('image')).toEqual({ category: 'image', type: 'zezera' });
    expect(chosenCategory('roles')).toEqual({ category: 'roles' });
  });
});
