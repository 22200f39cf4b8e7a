import { describe, expect, test } from 'vitest';
import type { Stem, ZezeraProject } from '$lib/document/types';
import { baseChoices, currentBaseKey, setDubbingBaseSource } from './listening-base';
import { dubbingOf } from './takes';
import { project } from './testing';

const stem = (id: string, kind: Stem['kind'], status = 'ready'): Stem => ({
  id,
  sourceId: 's',
  kind,
  filePath: `/stems/${id}.wav`,
  isMuted: false,
  isSolo: false,
  volume: 1,
  status,
});

function withAudio(tracks: number[], stems: Stem[]): ZezeraProject {
  const base = project('p', []);
  return {
    ...base,
    video: {
      ...base.video,
      source: {
        path: '/f.mp4',
        filename: 'f.mp4',
        duration: 10,
        fps: 25,
        dimensions: { width: 320, height: 240 },
      },
      videoInfo: {
        audioTracks: tracks.map((audioIndex) => ({ audioIndex, default: audioIndex === 0 })),
      },
    } as unknown as ZezeraProject['video'],
    audio: { ...base.audio, stems },
  };
}

describe('the listening base', () => {
  test.each([
    [[0], [], ['Son de la vidéo, voix comprises']],
    [[0, 1], [], ['Piste 1 de la vidéo', 'Piste 2 de la vidéo']],
    [
      [0],
      [stem('m', 'instrumental'), stem('c', 'center-cut'), stem('i', 'imported')],
      [
        'Son de la vidéo, voix comprises',
        'Musique et effets, voix retirées',
        'Voix atténuées, canal central coupé',
        'Fichier audio importé',
      ],
    ],
    // Voices, originals and stems not ready are never a base.
    [
      [0],
      [stem('v', 'voice'), stem('o', 'original'), stem('m', 'instrumental', 'running')],
      ['Son de la vidéo, voix comprises'],
    ],
  ])('tracks %j and stems give the choices %j', (tracks, stems, labels) => {
    expect(baseChoices(withAudio(tracks, stems)).map((c) => c.label)).toEqual(labels);
  });

  test('choosing the music and effects makes the mix base "me", a video track "vo"', () => {
    const p = withAudio([0, 1], [stem('m', 'instrumental')]);
    expect(currentBaseKey(p)).toBe('embedded:0');
    const me = setDubbingBaseSource(p, dubbingOf(p), { kind: 'stem', stemId: 'm' });
    expect(me.mixBase).toBe('me');
    expect(currentBaseKey({ ...p, dubbing: me })).toBe('stem:m');
    const second = setDubbingBaseSource(p, me, { kind: 'embedded', audioIndex: 1 });
    expect(second.mixBase).toBe('vo');
    expect(currentBaseKey({ ...p, dubbing: second })).toBe('embedded:1');
    // A base that went away falls back to the default: the music and effects when "me".
    const gone = { ...p, dubbing: { ...me, baseSource: { kind: 'stem', stemId: 'x' } } };
    expect(currentBaseKey(gone)).toBe('stem:m');
  });
});
