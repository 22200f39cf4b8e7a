import { describe, expect, it } from 'vitest';
import {
  audioChoice,
  completedScope,
  withLocalStems,
  estimatedBytes,
  estimateText,
  exportBaseName,
  exportOutputSize,
  frameVideo,
  placeBand,
  planJobs,
  scopeEstimateText,
  slugify,
} from './video-plan';
import { line, loop, readyStem, testProject } from './testing/project';

describe('output size', () => {
  it.each([
    ['16:9', 'low', 1280, 720, 1920, 1080],
    ['16:9', 'ultra', 3840, 2160, 1920, 1080],
    ['9:16', 'medium', 1080, 1920, 1080, 1920],
    ['1:1', 'high', 1080, 1080, 1080, 1080],
    ['21:9', 'high', 1920, 1080, 1920, 1080],
    ['16:9', 'extreme', 1920, 1080, 1920, 1080],
  ])('%s %s → %i × %i laid out at %i × %i', (format, quality, w, h, lw, lh) => {
    expect(exportOutputSize(format, quality, null)).toMatchObject({
      width: w,
      height: h,
      layoutWidth: lw,
      layoutHeight: lh,
    });
  });

  it('"original" follows the source, 1080p when unknown', () => {
    expect(exportOutputSize('original', 'low', { width: 720, height: 576 })).toMatchObject({
      width: 720,
      height: 576,
      outputScale: 1,
    });
    expect(exportOutputSize('original', 'low', null)).toMatchObject({ width: 1920, height: 1080 });
  });

  it('scales 4K output twice the layout', () => {
    expect(exportOutputSize('16:9', 'ultra', null).outputScale).toBe(2);
  });
});

describe('file names', () => {
  it.each([
    ['Le Grand Départ', false, 'le-grand-depart'],
    ['  Élan   vital! ', false, 'elan-vital'],
    ['Scène 12 — Nuit', true, 'Scène-12-Nuit'.normalize('NFD').replace(/\p{M}/gu, '')],
    ['???', false, ''],
  ])('slug of %j', (text, keepCase, slug) => {
    expect(slugify(text, keepCase)).toBe(slug);
  });

  it('takes the chosen name, else the slug, else "zezera"', () => {
    expect(exportBaseName(testProject({ export: { outputFilename: '  final  ' } }))).toBe('final');
    expect(exportBaseName(testProject())).toBe('le-grand-depart');
    const unnamed = testProject();
    unnamed.metadata.name = '!!';
    expect(exportBaseName(unnamed)).toBe('zezera');
  });
});

describe('jobs of a scope', () => {
  const phrases = [
    line('a', 1, 2, { roleId: 'r', trackId: 0 }),
    line('b', 3, 4, { roleId: 's', trackId: 1 }),
    line('c', 6, 7, { roleId: 'r', trackId: 1 }),
  ];
  const scope = {
    selectedLoopIds: [],
    loopPreRollSec: 2,
    loopPostRollSec: 2,
    selectedTrackIds: [],
  };

  it('"whole" is one file over the video with the chosen tracks', () => {
    const [job] = planJobs(testProject({ phrases }), {
      ...scope,
      exportMode: 'whole',
      selectedTrackIds: ['1'],
    });
    expect(job.fileName).toBe('le-grand-depart.mp4');
    expect([job.inPoint, job.outPoint]).toEqual([0, 10]);
    expect(job.phrases.map((p) => p.id)).toEqual(['b', 'c']);
    expect([...job.trackVisibility]).toEqual([
      [0, false],
      [1, true],
    ]);
  });

  it('"range" keeps the visible roles inside the range', () => {
    const project = testProject({ phrases });
    project.roles[1].isVisible = false;
    const [job] = planJobs(project, { ...scope, exportMode: 'range', inPoint: 2.5, outPoint: 8 });
    expect(job.fileName).toBe('le-grand-depart-plage.mp4');
    expect(job.phrases.map((p) => p.id)).toEqual(['c']);
  });

  it('"loops" makes a file per loop with phrases, with its rolls clamped to the video', () => {
    const loops = [
      loop('l1', 0.5, 2.5, { autoNumber: 1, label: 'Entrée Scène' }),
      loop('l2', 3, 4.5, { autoNumber: 2, roleIds: ['r'] }),
      loop('l3', 8.5, 9.5, { autoNumber: 3 }),
      loop('l4', 5.5, 7.5, { autoNumber: 4, roleIds: ['r'] }),
    ];
    const jobs = planJobs(testProject({ phrases, loops }), {
      ...scope,
      exportMode: 'loops',
      selectedLoopIds: ['l1', 'l2', 'l3', 'l4'],
      loopPreRollSec: Number.NaN,
      loopPostRollSec: 4,
    });
    // l2 has only Marie while it asks for Paul; l3 has no phrase.
    expect(jobs.map((j) => j.fileName)).toEqual([
      'le-grand-depart-Entree-Scene.mp4',
      'le-grand-depart-boucle-4.mp4',
    ]);
    expect([jobs[0].inPoint, jobs[0].outPoint]).toEqual([0, 6.5]);
    expect([jobs[1].inPoint, jobs[1].outPoint]).toEqual([3.5, 10]);
    expect(jobs.map((j) => j.loopIndex)).toEqual([0, 1]);
    expect([...jobs[1].trackVisibility]).toEqual([
      [0, false],
      [1, true],
    ]);
  });

  it('fills an empty choice before the export', () => {
    const project = testProject({ loops: [loop('l1', 0, 1)] });
    expect(completedScope(project, { ...scope, exportMode: 'whole' })).toEqual({
      selectedTrackIds: ['0', '1'],
    });
    expect(completedScope(project, { ...scope, exportMode: 'loops' })).toEqual({
      selectedLoopIds: ['l1'],
    });
    expect(
      completedScope(project, { ...scope, exportMode: 'whole', selectedTrackIds: ['1'] }),
    ).toBeNull();
  });
});

describe('size estimate', () => {
  it('from the quality factor, at least 1,000 kbit/s, or the manual bitrate', () => {
    // 1920 × 1080 × 60 × 0.15 / 1000 = 18,662 kbit/s, plus 192 of sound.
    expect(estimatedBytes({ width: 1920, height: 1080 }, 60, 'high', null, 8)).toBeCloseTo(
      ((18662.4 + 192) * 1000 * 8) / 8,
    );
    expect(estimatedBytes({ width: 64, height: 64 }, 60, 'low', null, 1)).toBe(149000);
    expect(estimatedBytes({ width: 1920, height: 1080 }, 60, 'high', 808, 10)).toBe(1250000);
    expect(estimatedBytes({ width: 1920, height: 1080 }, 60, 'high', null, 0)).toBeNull();
  });

  it.each([
    ['whole', {}, 'Poids estimé : ≈ 10 Mo'],
    ['range', { inPoint: 2, outPoint: 7 }, 'Poids estimé : ≈ 5 Mo'],
    ['loops', { selectedLoopIds: ['l1', 'l2'] }, 'Poids estimé : ≈ 9 Mo pour 2 fichiers'],
    ['loops', { selectedLoopIds: ['l3'] }, null],
  ] as const)('the %s scope %j weighs its files: %s', (exportMode, change, text) => {
    // 7,808 kbit/s of picture and 192 of sound: 1 MB a second; loops of 4 s and 5 s.
    const project = testProject({
      phrases: [line('a', 1, 2, { roleId: 'r' }), line('b', 6, 7, { roleId: 'r' })],
      loops: [loop('l1', 0.5, 3), loop('l2', 5, 8), loop('l3', 9, 9.5)],
    });
    const scope = {
      exportMode,
      selectedLoopIds: [],
      loopPreRollSec: 1,
      loopPostRollSec: 1,
      selectedTrackIds: [],
      ...change,
    };
    const video = { size: { width: 64, height: 64 }, fps: 60, quality: 'low', bitrateKbps: 7808 };
    expect(scopeEstimateText(project, scope, video)).toBe(text);
  });

  it.each([
    [149000, '≈ 1 Mo'],
    [999_400_000, '≈ 999 Mo'],
    [2_345_000_000, '≈ 2,3 Go'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(estimateText(bytes)).toBe(text);
  });
});

describe('band and picture in the output', () => {
  const look = {
    previewTimelinePosition: 'bottom' as const,
    previewTimelineOffset: 0,
    previewOverlayBand: false,
  };

  it('puts the band at the bottom and the picture above it', () => {
    const place = placeBand({ width: 1920, height: 1080 }, 224, 1, 1, look);
    expect(place).toMatchObject({ bandHeight: 224, bandY: 856, bandScaleY: 1 });
    expect(place.area).toEqual({ x: 0, y: 0, width: 1920, height: 856 });
  });

  it('at the top with an offset, scaled for 4K at density 2', () => {
    const place = placeBand({ width: 3840, height: 2160 }, 224, 2, 2, {
      ...look,
      previewTimelinePosition: 'top',
      previewTimelineOffset: 10,
    });
    expect(place).toMatchObject({ bandHeight: 448, bandY: 216, bandScaleY: 1 });
    expect(place.area).toEqual({ x: 0, y: 664, width: 3840, height: 1496 });
  });

  it('over the picture leaves it the whole frame', () => {
    const place = placeBand({ width: 1280, height: 720 }, 224, 2 / 3, 1, {
      ...look,
      previewOverlayBand: true,
    });
    expect(place.area.height).toBe(720);
    expect(place.bandY).toBe(720 - 149);
  });

  it('fits the picture in its area, even sizes, centred', () => {
    const draw = frameVideo(
      { width: 320, height: 240 },
      { x: 0, y: 0, width: 1280, height: 571 },
      undefined,
    );
    expect(draw).toEqual({
      videoDrawX: 259,
      videoDrawY: 0,
      videoDrawWidth: 762,
      videoDrawHeight: 572,
      videoCropX: 0,
      videoCropY: 0,
      videoCropWidth: 762,
      videoCropHeight: 572,
    });
  });

  it('crops a zoomed and moved picture to its area', () => {
    const area = { x: 0, y: 0, width: 1000, height: 500 };
    const draw = frameVideo({ width: 1000, height: 500 }, area, { zoom: 2, offsetXPct: 25 });
    // 2000 × 1000 drawn from x = −250: the area shows its columns 250 to 1250.
    expect(draw).toMatchObject({
      videoDrawX: 0,
      videoDrawWidth: 2000,
      videoCropX: 250,
      videoCropWidth: 1000,
      videoCropY: 250,
      videoCropHeight: 500,
    });
  });

  it('a picture moved out of its area is drawn as 2 × 2 beside it', () => {
    const area = { x: 0, y: 0, width: 1000, height: 500 };
    const draw = frameVideo({ width: 1000, height: 500 }, area, { offsetXPct: 100 });
    expect(draw).toMatchObject({ videoDrawX: 1000, videoDrawWidth: 2, videoCropWidth: 2 });
  });
});

describe('the sound of the export', () => {
  it('uses a ready stem that leads the mix, silent at volume 0', () => {
    const project = testProject();
    project.audio = {
      ...project.audio,
      stems: [readyStem('st', 'instrumental', '/stems/me.wav')],
      activeMix: { entries: [{ source: { kind: 'stem', stemId: 'st' }, gain: 1 }] },
    };
    expect(audioChoice(project, 0.8)).toEqual({
      audioTrackIndices: [],
      stemMix: {
        stems: [{ filePath: '/stems/me.wav', volume: 0.8 }],
        useOriginalAudio: false,
        originalVolume: 0,
        silent: false,
      },
    });
    expect(audioChoice(project, 0).stemMix).toMatchObject({ stems: [], silent: true });
  });

  it('else the embedded track the mix names, the default one, or the first', () => {
    const project = testProject();
    const track = (audioIndex: number, isDefault: boolean) => ({
      audioIndex,
      codec: 'aac',
      language: '',
      channels: 2,
      channelLayout: null,
      default: isDefault,
      title: '',
    });
    project.video.videoInfo = {
      container: 'mp4',
      videoCodec: 'h264',
      durationSec: 10,
      width: 320,
      height: 240,
      fps: 25,
      hdr: false,
      audioTracks: [track(0, false), track(1, true)],
      subtitleTracks: [],
    };
    project.audio.activeMix = { entries: [] };
    expect(audioChoice(project, 1)).toEqual({ audioTrackIndices: [1], stemMix: null });
    project.audio.activeMix = {
      entries: [{ source: { kind: 'embedded', audioIndex: 0 }, gain: 1 }],
    };
    expect(audioChoice(project, 1).audioTrackIndices).toEqual([0]);
  });
});

describe('stems missing on this machine', () => {
  it('fall back to the embedded track', async () => {
    const project = testProject();
    const stem = (id: string, filePath: string) => readyStem(id, 'voice', filePath);
    project.audio = {
      ...project.audio,
      stems: [stem('here', '/stems/voix.wav'), stem('gone', '/ailleurs/me.wav')],
      activeMix: {
        entries: [
          { source: { kind: 'stem', stemId: 'gone' }, gain: 1 },
          { source: { kind: 'embedded', audioIndex: 0 }, gain: 1 },
        ],
      },
    };
    const exists = async (path: string) => path.startsWith('/stems/');
    const local = await withLocalStems(project, exists);
    expect(local.fellBack).toBe(true);
    expect(local.project.audio.activeMix.entries.map((e) => e.source.kind)).toEqual(['embedded']);
    expect(audioChoice(local.project, 1).stemMix).toBeNull();
    project.audio.activeMix = { entries: [{ source: { kind: 'stem', stemId: 'here' }, gain: 1 }] };
    expect((await withLocalStems(project, exists)).fellBack).toBe(false);
  });
});
