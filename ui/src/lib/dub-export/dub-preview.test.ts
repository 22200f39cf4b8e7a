import { describe, expect, it } from 'vitest';
import { band, role } from '$lib/editor/test-band';
import type { DubbingTake, Stem, ZezeraProject } from '$lib/document';
import { PlanError } from '$lib/playback/mix-plan';
import { gatherDubExport } from './dub-data';
import { DEFAULT_DUB_OPTIONS, type DubExportOptions } from './dub-options';
import { buildDubPreviewPlan, DUB_PREVIEW_TEXTS, dubPreview, dubPreviewSound } from './dub-preview';

function take(id: string, phraseId: string, roleId: string, fields: Partial<DubbingTake> = {}) {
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
  } satisfies DubbingTake;
}

const ME_STEM: Stem = {
  id: 'me',
  sourceId: 'src',
  kind: 'instrumental',
  filePath: '/stems/me.wav',
  isMuted: false,
  isSolo: false,
  volume: 1,
  status: 'ready',
};

/** A 60 s video with two audio tracks; role "b" is muted in the mix, "c" heard. */
function project(change: (p: ZezeraProject) => ZezeraProject = (p) => p): ZezeraProject {
  const p = band({
    roles: [role('a', 0), role('b', 1), role('c', 0)],
    phrases: [
      { id: 'p1', span: [1, 3], role: 'a' },
      { id: 'p2', span: [5, 6], role: 'b' },
      { id: 'p3', span: [8, 9], role: 'c' },
    ],
  });
  const tracks = [0, 1].map((audioIndex) => ({
    audioIndex,
    codec: 'aac',
    channels: 2,
    channelLayout: 'stereo',
    language: '',
    default: audioIndex === 1,
    title: '',
  }));
  return change({
    ...p,
    video: {
      ...p.video,
      videoInfo: {
        container: 'mp4',
        videoCodec: 'h264',
        durationSec: 60,
        width: 1280,
        height: 720,
        fps: 25,
        hdr: false,
        audioTracks: tracks,
        subtitleTracks: [],
      },
    },
    dubbing: {
      takes: [
        take('t1', 'p1', 'a', { anchorTime: 1, trimStart: 0.25, gain: 0.5 }),
        take('t2', 'p2', 'b', { anchorTime: 5 }),
        take('t3', 'p3', 'c', { anchorTime: 8, duration: 3, trimEnd: 1 }),
      ],
      selectedTakeByPhrase: { p1: 't1', p2: 't2', p3: 't3' },
      latencyOffset: 0,
      mixBase: 'vo',
      roleMix: {
        b: { muted: true, solo: false, gain: 1, pan: 0 },
        c: { muted: false, solo: false, gain: 1, pan: -0.5 },
      },
    },
  });
}

function plan(
  options: Partial<DubExportOptions>,
  p = project(),
  extra: {
    checked?: readonly string[];
    missing?: readonly string[];
    tracks?: readonly number[];
    online?: { streamed: boolean; stemIds: ReadonlySet<string> };
  } = {},
) {
  const data = gatherDubExport(p, null);
  if ('error' in data) throw new Error(data.error);
  return buildDubPreviewPlan({
    data,
    options: { ...DEFAULT_DUB_OPTIONS, ...options },
    checkedRoleIds: new Set(extra.checked ?? data.roles.map((r) => r.id)),
    projectId: p.metadata.id,
    audioTracks: extra.tracks ?? [0, 1],
    missingFiles: new Set(extra.missing ?? []),
    online: extra.online ?? null,
  });
}

describe('dub export preview sound', () => {
  it.each([
    [{ category: 'video', videoAudio: 'mix' }, 'Mix complet du doublage', true],
    [{ category: 'video', videoAudio: 'voices' }, 'Voix doublées seules', false],
    [{ category: 'audio', audioContent: 'mix' }, 'Mix complet du doublage', true],
    [{ category: 'audio', audioContent: 'voices' }, 'Voix doublées seules', false],
    [{ category: 'stems' }, 'Rôles sélectionnés ensemble', false],
    [
      { category: 'stems', stemsIncludeBase: true },
      'Rôles sélectionnés ensemble avec la base',
      true,
    ],
    [
      { category: 'video', videoAudio: 'mix', loudnorm: true },
      'Mix complet du doublage (avant normalisation)',
      true,
    ],
    [
      { category: 'stems', stemsIncludeBase: true, loudnorm: true },
      'Rôles sélectionnés ensemble avec la base (avant normalisation)',
      true,
    ],
  ] as const)('%j is labelled "%s"', (options, label, withBase) => {
    expect(dubPreviewSound({ ...DEFAULT_DUB_OPTIONS, ...options })).toEqual({
      kind: 'mix',
      label,
      withBase,
    });
  });

  it.each([
    [{ category: 'audio', audioContent: 'takes' }, DUB_PREVIEW_TEXTS.takesSilent],
    [{ category: 'video', videoAudio: 'none', loudnorm: true }, DUB_PREVIEW_TEXTS.videoSilent],
  ] as const)('%j is silent', (options, text) => {
    const options_ = { ...DEFAULT_DUB_OPTIONS, ...options };
    expect(dubPreviewSound(options_)).toEqual({ kind: 'silent', text });
    expect(plan(options).sources).toEqual([]);
  });
});

describe('dub export preview plan', () => {
  it('mixes the base track and the heard takes in 48 kHz frames', () => {
    const mixed = plan({ category: 'video', videoAudio: 'mix' });
    expect(mixed).toMatchObject({ sampleRate: 48_000, speed: 1, durationFrames: 60 * 48_000 });
    expect(mixed.sources).toEqual([
      {
        id: 'base:0',
        mediaKey: '/films/essai.mp4',
        audioIndex: 1,
        startFrame: 0,
        sourceStartFrame: 0,
        frameCount: 60 * 48_000,
        gain: 1,
        pan: 0,
        preservePitch: true,
      },
      {
        id: 'take:t1',
        mediaKey: '/prises/t1.wav',
        audioIndex: 0,
        // Anchored at 1 s, its first 0.25 s trimmed: heard from 1.25 s for 1.75 s.
        startFrame: 60_000,
        sourceStartFrame: 12_000,
        frameCount: 84_000,
        gain: 0.5,
        pan: 0,
        preservePitch: false,
      },
      {
        id: 'take:t3',
        mediaKey: '/prises/t3.wav',
        audioIndex: 0,
        // Its last second trimmed: 2 s heard.
        startFrame: 384_000,
        sourceStartFrame: 0,
        frameCount: 96_000,
        gain: 1,
        pan: -0.5,
        preservePitch: false,
      },
    ]);
  });

  it('leaves out the base for voices alone and the unchecked roles', () => {
    const voices = plan({ category: 'audio', audioContent: 'voices' }, project(), {
      checked: ['c'],
    });
    expect(voices.sources.map((s) => s.id)).toEqual(['take:t3']);
  });

  it('reads the base stem chosen for the dubbing', () => {
    const withStem = project((p) => ({
      ...p,
      audio: { ...p.audio, stems: [ME_STEM] },
      dubbing: { ...p.dubbing!, baseSource: { kind: 'stem', stemId: 'me' } },
    }));
    const stems = plan({ category: 'stems', stemsIncludeBase: true }, withStem);
    expect(stems.sources[0]).toMatchObject({
      id: 'base:0',
      mediaKey: '/stems/me.wav',
      audioIndex: 0,
      preservePitch: true,
    });
  });

  it("plays a cloud project's base from its online renditions where its files are not here", () => {
    const withStem = project((p) => ({
      ...p,
      audio: { ...p.audio, stems: [ME_STEM] },
      dubbing: { ...p.dubbing!, baseSource: { kind: 'stem', stemId: 'me' } },
    }));
    const base = (p: ZezeraProject, extra: Parameters<typeof plan>[2]) =>
      plan({ category: 'stems', stemsIncludeBase: true }, p, extra).sources[0];
    const none = new Set<string>();
    const cases: [string, ZezeraProject, Parameters<typeof plan>[2], string, number][] = [
      ['a stem here', withStem, { online: { streamed: true, stemIds: none } }, '/stems/me.wav', 0],
      [
        'a stem online only',
        withStem,
        { missing: ['/stems/me.wav'], online: { streamed: false, stemIds: new Set(['me']) } },
        'cloud:output_stem_me.m3u8',
        0,
      ],
      [
        'a streamed project',
        withStem,
        { missing: ['/stems/me.wav'], online: { streamed: true, stemIds: none } },
        'cloud:output_stem_me.m3u8',
        0,
      ],
      [
        'an embedded track, streamed',
        project(),
        { online: { streamed: true, stemIds: none } },
        'cloud:output_emb_1.m3u8',
        0,
      ],
      [
        'an embedded track, here',
        project(),
        { online: { streamed: false, stemIds: none } },
        '/films/essai.mp4',
        1,
      ],
    ];
    for (const [name, p, extra, mediaKey, audioIndex] of cases) {
      expect(base(p, extra), name).toMatchObject({ id: 'base:0', mediaKey, audioIndex });
    }
    expect(() =>
      base(withStem, { missing: ['/stems/me.wav'], online: { streamed: false, stemIds: none } }),
    ).toThrow(DUB_PREVIEW_TEXTS.baseStem);
  });

  it.each([
    ['a take whose file is missing', {}, { missing: ['/prises/t3.wav'] }, DUB_PREVIEW_TEXTS.take],
    ['the base track gone from the video', {}, { tracks: [0] }, DUB_PREVIEW_TEXTS.baseTrack],
    [
      'the base stem missing here',
      { stem: true },
      { missing: ['/stems/me.wav'] },
      DUB_PREVIEW_TEXTS.baseStem,
    ],
    ['a take of invalid gain', { gain: Number.NaN }, {}, DUB_PREVIEW_TEXTS.takeSetting],
    ['a take placed at an endless time', { anchor: 1e300 }, {}, DUB_PREVIEW_TEXTS.position],
  ] as const)('%s blocks the preview with its message', (_, change, extra, message) => {
    const p = project((doc) => {
      const takes = doc.dubbing!.takes.map((t) =>
        t.id === 't3'
          ? {
              ...t,
              gain: 'gain' in change ? change.gain : t.gain,
              anchorTime: 'anchor' in change ? change.anchor : t.anchorTime,
            }
          : t,
      );
      return 'stem' in change
        ? {
            ...doc,
            audio: { ...doc.audio, stems: [ME_STEM] },
            dubbing: { ...doc.dubbing!, takes, baseSource: { kind: 'stem', stemId: 'me' } },
          }
        : { ...doc, dubbing: { ...doc.dubbing!, takes } };
    });
    const run = () => plan({ category: 'video', videoAudio: 'mix' }, p, extra);
    expect(run).toThrow(PlanError);
    expect(run).toThrow(message);
  });

  it('stays playable when the missing take belongs to an unchecked role', () => {
    const ok = plan({ category: 'audio', audioContent: 'voices' }, project(), {
      checked: ['a'],
      missing: ['/prises/t3.wav'],
    });
    expect(ok.sources.map((s) => s.id)).toEqual(['take:t1']);
  });
});

describe('dub export preview', () => {
  const input = (options: Partial<DubExportOptions>, missing: string[] = []) => {
    const p = project();
    const data = gatherDubExport(p, null);
    if ('error' in data) throw new Error(data.error);
    return {
      data,
      options: { ...DEFAULT_DUB_OPTIONS, ...options },
      checkedRoleIds: new Set(data.roles.map((r) => r.id)),
      projectId: p.metadata.id,
      audioTracks: [0, 1],
      missingFiles: new Set(missing),
    };
  };

  it.each([
    ['a labelled mix', {}, [], 'Mix complet du doublage', null, 3],
    [
      'a silent content, told',
      { category: 'audio', audioContent: 'takes' },
      [],
      null,
      { text: DUB_PREVIEW_TEXTS.takesSilent, error: false },
      0,
    ],
    [
      'a mix that cannot be built, silent with its error',
      {},
      ['/prises/t1.wav'],
      null,
      { text: DUB_PREVIEW_TEXTS.take, error: true },
      0,
    ],
  ] as const)('%s', (_, options, missing, label, notice, sources) => {
    const shown = dubPreview(input(options, [...missing]));
    expect(shown.label).toBe(label);
    expect(shown.notice).toEqual(notice);
    expect(shown.plan.sources).toHaveLength(sources);
    // Silent or not, the picture keeps the video's length.
    expect(shown.plan.durationFrames).toBe(60 * 48_000);
  });
});
