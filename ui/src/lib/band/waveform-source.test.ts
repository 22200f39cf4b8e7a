import { describe, expect, it } from 'vitest';
import type { Stem, ZezeraProject } from '$lib/document/types';
import { band } from '$lib/editor/test-band';
import { hasSoundToDraw, hasVoiceWaveform, resolveWaveformLoadSource } from './waveform-source';

const stem = (id: string, kind: Stem['kind'], fields: Partial<Stem> = {}): Stem => ({
  id,
  sourceId: 'video',
  kind,
  filePath: `/stems/${id}.wav`,
  isMuted: false,
  isSolo: false,
  volume: 1,
  status: 'ready',
  ...fields,
});

function project(stems: Stem[], videoPath: string | null = '/films/ep1.mp4'): ZezeraProject {
  return band({
    change: (p) => ({
      ...p,
      video: {
        ...p.video,
        source: videoPath ? { ...p.video.source!, path: videoPath } : undefined,
      },
      audio: { ...p.audio, stems },
    }),
  }) as ZezeraProject;
}

/** Stem files found on disk: those named, at their recorded path. */
const onDisk = (...ids: string[]) => ({
  findStemFile: async (s: Stem) => (ids.includes(s.id) ? s.filePath : null),
});

describe('resolveWaveformLoadSource', () => {
  it.each([
    {
      name: 'the mix is the original file',
      kind: 'mix' as const,
      stems: [stem('v', 'voice')],
      found: ['v'],
      want: { id: '/films/ep1.mp4', kind: 'mix', second: null, first: '/films/ep1.mp4' },
    },
    {
      name: 'the voice is the vocals stem',
      kind: 'voice' as const,
      stems: [stem('i', 'instrumental'), stem('v', 'voice')],
      found: ['i', 'v'],
      want: { id: '/stems/v.wav', kind: 'voice', first: '/stems/v.wav', second: null },
    },
    {
      name: 'without a vocals file, the original less the music and effects',
      kind: 'voice' as const,
      stems: [stem('v', 'voice'), stem('i', 'instrumental')],
      found: ['i'],
      want: {
        id: 'derived:/films/ep1.mp4|i',
        kind: 'voice',
        first: '/films/ep1.mp4',
        second: '/stems/i.wav',
      },
    },
    {
      name: 'a stem not ready yet counts for nothing: the mix',
      kind: 'voice' as const,
      stems: [stem('v', 'voice', { status: 'running' })],
      found: ['v'],
      want: { id: '/films/ep1.mp4', kind: 'mix', first: '/films/ep1.mp4', second: null },
    },
    {
      name: 'no stem at all: the mix',
      kind: 'voice' as const,
      stems: [],
      found: [],
      want: { id: '/films/ep1.mp4', kind: 'mix', first: '/films/ep1.mp4', second: null },
    },
  ])('$name', async ({ kind, stems, found, want }) => {
    const source = await resolveWaveformLoadSource(project(stems), kind, onDisk(...found));
    expect(source).toEqual({
      id: want.id,
      kind: want.kind,
      analyze: { sourcePath: want.first, secondarySourcePath: want.second },
    });
  });

  it('gives no source without a video, whatever the stems', async () => {
    const stems = [stem('i', 'instrumental')];
    expect(await resolveWaveformLoadSource(project(stems, null), 'voice', onDisk('i'))).toBeNull();
    expect(await resolveWaveformLoadSource(project([], null), 'mix', onDisk())).toBeNull();
  });

  it('offers the voice waveform only with a ready vocals or music and effects stem', () => {
    expect(hasVoiceWaveform(project([stem('v', 'voice')]))).toBe(true);
    expect(hasVoiceWaveform(project([stem('i', 'instrumental')]))).toBe(true);
    expect(
      hasVoiceWaveform(project([stem('f', 'fx'), stem('v', 'voice', { status: 'failed' })])),
    ).toBe(false);
  });

  it.each([
    ['a video probed with a sound track', [{ audioIndex: 0 }], [], true],
    ['a video probed without sound', [], [], false],
    ['a silent video with a vocals stem', [], [stem('v', 'voice')], true],
    ['a silent video with an imported track only', [], [stem('x', 'imported')], false],
    ['a video not probed yet', null, [], true],
  ])('has sound to draw: %s', (_, audioTracks, stems, expected) => {
    const p = project(stems);
    const video = audioTracks
      ? { ...p.video, videoInfo: { ...p.video.videoInfo!, audioTracks } }
      : { ...p.video, videoInfo: undefined };
    expect(hasSoundToDraw({ ...p, video } as ZezeraProject)).toBe(expected);
  });
});
