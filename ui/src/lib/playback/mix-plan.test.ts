import { describe, expect, it } from 'vitest';
import type { AudioTrackInfo, DubbingTake, ZezeraProject } from '$lib/document/types';
import { band } from '$lib/editor/test-band';
import {
  buildProjectPlan,
  dubbingTakesForMix,
  PLAN_TEXTS,
  roleMaskEnvelope,
  stripEnvelopes,
} from './mix-plan';

const track = (audioIndex: number, fields: Partial<AudioTrackInfo> = {}): AudioTrackInfo => ({
  audioIndex,
  codec: 'aac',
  language: 'fra',
  channels: 2,
  channelLayout: 'stereo',
  default: false,
  title: '',
  ...fields,
});

/** A probed 60 s project with two embedded tracks, the second one marked default. */
function probed(change: (p: ZezeraProject) => ZezeraProject = (p) => p): ZezeraProject {
  return band({
    phrases: [
      { id: 'x', span: [10, 12], role: 'a' },
      { id: 'y', span: [11.5, 13], role: 'b' },
    ],
    change: (p) =>
      change({
        ...p,
        video: {
          ...p.video,
          volume: 75,
          videoInfo: {
            container: 'mov,mp4',
            videoCodec: 'h264',
            durationSec: 60,
            width: 1280,
            height: 720,
            fps: 25,
            hdr: false,
            audioTracks: [track(0), track(1, { default: true })],
            subtitleTracks: [],
          },
        },
      }),
  });
}

const asIs = (path: string) => path;

const take = (id: string, fields: Partial<DubbingTake>): DubbingTake => ({
  id,
  phraseId: 'x',
  roleId: 'a',
  filePath: `/prises/${id}.wav`,
  anchorTime: 1,
  duration: 3,
  source: 'adr',
  offset: 0,
  gain: 1,
  recordedAt: '2024-01-01T00:00:00Z',
  ...fields,
});

function withTakes(project: ZezeraProject, takes: DubbingTake[]): ZezeraProject {
  return {
    ...project,
    dubbing: {
      takes,
      selectedTakeByPhrase: Object.fromEntries(takes.map((t) => [t.phraseId, t.id])),
      latencyOffset: 0,
      mixBase: 'vo',
    },
  };
}

describe('buildProjectPlan', () => {
  it('plays the default embedded track of the video, in frames at the project speed', () => {
    const plan = buildProjectPlan(
      probed((p) => ({ ...p, video: { ...p.video, playbackSpeed: 1.5 } })),
      { mediaKeys: asIs },
    );
    expect(plan).toMatchObject({
      sampleRate: 48_000,
      speed: 1.5,
      durationFrames: 1_920_000,
      masterGain: 0.75,
      muted: false,
    });
    expect(plan.sources).toEqual([
      {
        id: 'base:0',
        mediaKey: '/films/essai.mp4',
        audioIndex: 1,
        startFrame: 0,
        sourceStartFrame: 0,
        frameCount: 1_920_000,
        gain: 1,
        pan: 0,
        preservePitch: true,
      },
    ]);
  });

  it.each([
    ['a video never probed', band(), PLAN_TEXTS.notProbed],
    [
      'a speed whose frames are not whole',
      probed((p) => ({ ...p, video: { ...p.video, playbackSpeed: 1.00001 } })),
      PLAN_TEXTS.config,
    ],
    [
      'an embedded track the video lacks',
      probed((p) => ({
        ...p,
        audio: {
          ...p.audio,
          activeMix: { entries: [{ source: { kind: 'embedded', audioIndex: 4 }, gain: 1 }] },
        },
      })),
      PLAN_TEXTS.embeddedUnavailable,
    ],
    [
      'a stem that is not ready',
      probed((p) => ({
        ...p,
        audio: {
          ...p.audio,
          stems: [
            {
              id: 's',
              sourceId: 'v',
              kind: 'voice',
              filePath: '/s.wav',
              isMuted: false,
              isSolo: false,
              volume: 1,
              status: 'running',
            },
          ],
          activeMix: { entries: [{ source: { kind: 'stem', stemId: 's' }, gain: 1 }] },
        },
      })),
      PLAN_TEXTS.stemUnavailable,
    ],
    [
      'a volume that is not a number',
      probed((p) => ({ ...p, video: { ...p.video, volume: Number.NaN } })),
      PLAN_TEXTS.volume,
    ],
  ])('refuses %s', (_name, project, text) => {
    expect(() => buildProjectPlan(project, { mediaKeys: asIs })).toThrow(text);
  });

  it('refuses media the player has no key for', () => {
    expect(() => buildProjectPlan(probed(), { mediaKeys: () => undefined })).toThrow(
      PLAN_TEXTS.notPrepared,
    );
  });

  it('falls back to the default track when a stem of the mix is missing here', () => {
    const project = probed((p) => ({
      ...p,
      audio: {
        ...p.audio,
        stems: [
          {
            id: 's',
            sourceId: 'v',
            kind: 'instrumental',
            filePath: '/ailleurs/me.wav',
            isMuted: false,
            isSolo: false,
            volume: 1,
            status: 'ready',
          },
        ],
        activeMix: { entries: [{ source: { kind: 'stem', stemId: 's' }, gain: 0.5 }] },
      },
    }));
    expect(buildProjectPlan(project, { mediaKeys: asIs }).sources[0]).toMatchObject({
      mediaKey: '/ailleurs/me.wav',
      gain: 0.5,
    });
    const missing = new Set(['/ailleurs/me.wav']);
    expect(
      buildProjectPlan(project, { mediaKeys: asIs, missingFiles: missing }).sources[0],
    ).toMatchObject({ mediaKey: '/films/essai.mp4', audioIndex: 1 });
  });

  it('names the online renditions of a project that plays its bundle, or of stems online', () => {
    const withStem = (filePath: string) =>
      probed((p) => ({
        ...p,
        audio: {
          ...p.audio,
          stems: [
            {
              id: 'me-1',
              sourceId: 'v',
              kind: 'instrumental',
              filePath,
              isMuted: false,
              isSolo: false,
              volume: 1,
              status: 'ready',
            },
          ],
          activeMix: { entries: [{ source: { kind: 'stem', stemId: 'me-1' }, gain: 1 }] },
        },
      }));
    const keys = (
      project: ZezeraProject,
      options: Partial<Parameters<typeof buildProjectPlan>[1]>,
    ) =>
      buildProjectPlan(project, { mediaKeys: asIs, ...options }).sources.map((s) => [
        s.mediaKey,
        s.audioIndex,
      ]);
    const missing = new Set(['/ailleurs/me.wav']);
    const cases: [ZezeraProject, Partial<Parameters<typeof buildProjectPlan>[1]>, unknown][] = [
      [probed(), { cloud: true }, [['cloud:output_emb_1.m3u8', 0]]],
      [withStem('/ailleurs/me.wav'), { cloud: true }, [['cloud:output_stem_me-1.m3u8', 0]]],
      // A member's stem has no file here: online it still plays.
      [withStem(''), { cloud: true }, [['cloud:output_stem_me-1.m3u8', 0]]],
      [
        withStem('/ailleurs/me.wav'),
        { missingFiles: missing, cloudStemIds: new Set(['me-1']) },
        [['cloud:output_stem_me-1.m3u8', 0]],
      ],
      [
        withStem('/ailleurs/me.wav'),
        { missingFiles: missing, cloudStemIds: new Set(['autre']) },
        [['/films/essai.mp4', 1]],
      ],
    ];
    for (const [project, options, expected] of cases) {
      expect(keys(project, options), JSON.stringify(options)).toEqual(expected);
    }
    expect(() => keys(withStem(''), {})).toThrow(PLAN_TEXTS.stemUnavailable);
  });

  it('puts the retained takes on the timeline, without the muted or missing ones', () => {
    const project = withTakes(probed(), [
      take('t1', { phraseId: 'x', anchorTime: 1, offset: -1.2 }),
      take('t2', { phraseId: 'y', anchorTime: 20, trimStart: 0.5, trimEnd: 1, gain: 2 }),
      take('t3', { phraseId: 'z', anchorTime: 30 }),
    ]);
    const plan = buildProjectPlan(project, {
      mediaKeys: asIs,
      includeTakes: true,
      mutedTakeIds: new Set(['t3']),
    });
    expect(plan.sources.slice(1)).toEqual([
      expect.objectContaining({
        id: 'take:t1',
        startFrame: 0,
        sourceStartFrame: 9600,
        frameCount: 134_400,
      }),
      expect.objectContaining({
        id: 'take:t2',
        startFrame: 984_000,
        sourceStartFrame: 24_000,
        frameCount: 72_000,
        gain: 2,
        preservePitch: false,
      }),
    ]);
    const withoutT1 = buildProjectPlan(project, {
      mediaKeys: asIs,
      includeTakes: true,
      missingFiles: new Set(['/prises/t1.wav', '/prises/t3.wav']),
    });
    expect(withoutT1.sources.map((s) => s.id)).toEqual(['base:0', 'take:t2']);
  });
});

describe('dubbingTakesForMix', () => {
  it('cuts the head of a take that starts before 0 and applies the role mix', () => {
    const project = withTakes(probed(), [take('t1', { anchorTime: 1, offset: -1.2 })]);
    expect(dubbingTakesForMix(project).takes).toEqual([
      expect.objectContaining({ delayMs: 0, trimMs: 200, durationMs: 0, sourceDurationMs: 3000 }),
    ]);
    const muted = {
      ...project,
      dubbing: {
        ...project.dubbing!,
        roleMix: { a: { muted: true, solo: false, gain: 1, pan: 0 } },
      },
    };
    expect(dubbingTakesForMix(muted).takes).toEqual([]);
  });
});

describe('roleMaskEnvelope', () => {
  it('cuts the masked role and keeps the overlapping speech of another', () => {
    const project = probed();
    const { points, overlaps } = roleMaskEnvelope(
      project.phrases,
      { mutedRoleIds: ['a'], overlap: 'keep' },
      60,
    );
    expect(points.map(([t, g]) => [Number(t.toFixed(6)), g])).toEqual([
      [9.92, 1],
      [9.94, 0],
      [11.48, 0],
      [11.5, 1],
    ]);
    expect(overlaps).toEqual([[11.5, 12.15]]);
  });

  it('starts muted at 0 and ends muted at the end of the band', () => {
    const project = band({ duration: 5, phrases: [{ id: 'x', span: [0, 5], role: 'a' }] });
    const { points } = roleMaskEnvelope(
      project.phrases,
      { mutedRoleIds: ['a'], overlap: 'cut' },
      5,
    );
    expect(points).toEqual([
      [0, 0],
      [5, 0],
    ]);
  });

  it('gives the voice stem of a custom mix its envelope, which only an envelope update changes', () => {
    const project = probed((p) => ({
      ...p,
      audio: {
        ...p.audio,
        stems: [
          {
            id: 'me',
            sourceId: 'v',
            kind: 'instrumental',
            filePath: '/me.wav',
            isMuted: false,
            isSolo: false,
            volume: 1,
            status: 'ready',
          },
          {
            id: 'vo',
            sourceId: 'v',
            kind: 'voice',
            filePath: '/vo.wav',
            isMuted: false,
            isSolo: false,
            volume: 1,
            status: 'ready',
          },
        ],
        activeMix: {
          entries: [
            { source: { kind: 'stem', stemId: 'me' }, gain: 1 },
            { source: { kind: 'stem', stemId: 'vo' }, gain: 1, roleMask: { mutedRoleIds: ['a'] } },
          ],
        },
      },
    }));
    const plan = buildProjectPlan(project, { mediaKeys: asIs });
    expect(plan.sources[1].envelope).toHaveLength(4);
    const other = buildProjectPlan(
      { ...project, phrases: project.phrases.slice(1) },
      { mediaKeys: asIs },
    );
    expect(other.sources[1].envelope).toBeUndefined();
    expect(stripEnvelopes(other)).toEqual(stripEnvelopes(plan));
  });
});
