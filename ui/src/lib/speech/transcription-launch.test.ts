import { describe, expect, it } from 'vitest';
import { createProject, type Stem, type ZezeraProject } from '$lib/document';
import { counter } from '$lib/editor/test-band';
import { defaultSource, portionOf, sourceOptions } from './transcription-launch';

function stem(id: string, kind: Stem['kind'], status = 'ready', sourceId = 'src'): Stem {
  return {
    id,
    sourceId,
    kind,
    filePath: `/stems/${id}.wav`,
    isMuted: false,
    isSolo: false,
    volume: 1,
    status,
  };
}

function project(stems: Stem[], withVideo = true): ZezeraProject {
  const doc = createProject({ name: 'P', newId: counter('p'), duration: 90 });
  const track = (audioIndex: number, title: string, language: string) => ({
    audioIndex,
    codec: 'aac',
    language,
    channels: 2,
    channelLayout: 'stereo',
    default: audioIndex === 0,
    title,
  });
  return {
    ...doc,
    video: {
      ...doc.video,
      ...(withVideo
        ? {
            source: {
              path: '/v.mkv',
              filename: 'v.mkv',
              duration: 90,
              fps: 25,
              dimensions: { width: 1, height: 1 },
            },
          }
        : {}),
      videoInfo: {
        container: 'mkv',
        videoCodec: 'h264',
        durationSec: 90,
        width: 1,
        height: 1,
        fps: 25,
        hdr: false,
        audioTracks: [track(0, 'VO', 'eng'), track(1, '', '')],
        subtitleTracks: [],
      },
    },
    audio: {
      ...doc.audio,
      sources: [
        {
          id: 'imp',
          kind: 'imported',
          name: 'ambiance.wav',
          channels: 2,
          sampleRate: 48000,
          duration: 90,
        },
      ] as never,
      stems,
    },
  };
}

describe('transcription sources', () => {
  it('lists the video tracks, then the ready linked tracks with their names', () => {
    const options = sourceOptions(
      project([
        stem('v', 'voice'),
        stem('m', 'instrumental'),
        stem('i', 'imported', 'ready', 'imp'),
        stem('x', 'voice', 'failed'),
        stem('o', 'original'),
      ]),
    );
    expect(
      options.map((o) => [o.value, o.label, o.group, o.source.kind, o.source.audioIndex]),
    ).toEqual([
      ['embedded:0', 'ENG · VO', 'Pistes vidéo', 'embedded', 0],
      ['embedded:1', 'Piste 2', 'Pistes vidéo', 'embedded', 1],
      ['stem:v', 'Voix isolée', 'Pistes liées', 'stem', 0],
      ['stem:m', 'Musique & effets (M&E)', 'Pistes liées', 'stem', 0],
      ['stem:i', 'Import : ambiance.wav', 'Pistes liées', 'stem', 0],
    ]);
    expect(sourceOptions(project([], false))).toEqual([]);
  });

  it("reads the video's tracks from the online bundle when the video is only there", () => {
    const online = {
      videoUrl: 'https://cloud.test/b/output_video.m3u8',
      audioUrl: (index: number) => `https://cloud.test/b/output_emb_${index}.m3u8`,
      bearerToken: 'tok',
    };
    const options = sourceOptions(project([stem('v', 'voice')]), online);
    expect(options.map((o) => [o.value, o.source])).toEqual([
      [
        'embedded:0',
        {
          kind: 'embedded',
          inputPath: 'https://cloud.test/b/output_emb_0.m3u8',
          audioIndex: 0,
          online: { bearerToken: 'tok' },
        },
      ],
      [
        'embedded:1',
        {
          kind: 'embedded',
          inputPath: 'https://cloud.test/b/output_emb_1.m3u8',
          audioIndex: 0,
          online: { bearerToken: 'tok' },
        },
      ],
      ['stem:v', { kind: 'stem', inputPath: '/stems/v.wav', audioIndex: 0 }],
    ]);
  });

  it('defaults to the preset, else the ready voice, else the first video track', () => {
    const withVoice = project([stem('v', 'voice')]);
    const options = sourceOptions(withVoice);
    expect(defaultSource(withVoice, options, 'embedded:1')?.value).toBe('embedded:1');
    expect(defaultSource(withVoice, options, 'stem:gone')?.value).toBe('stem:v');
    const plain = project([]);
    expect(defaultSource(plain, sourceOptions(plain))?.value).toBe('embedded:0');
  });

  it('gives the portion of the whole, the active loop or the saved range', () => {
    const loop = { id: 'l', autoNumber: 1, label: '', startTime: 120, endTime: 150 } as never;
    expect(portionOf('all', 90, null, undefined)).toEqual({
      inSeconds: null,
      outSeconds: null,
      seconds: 90,
    });
    expect(portionOf('loop', 90, loop, undefined)).toEqual({
      inSeconds: 120,
      outSeconds: 150,
      seconds: 30,
    });
    expect(portionOf('range', 90, loop, { startSec: 10, endSec: 12.5 })).toEqual({
      inSeconds: 10,
      outSeconds: 12.5,
      seconds: 2.5,
    });
    expect(portionOf('loop', 90, null, undefined)).toBeNull();
    expect(portionOf('range', 90, loop, undefined)).toBeNull();
  });
});
