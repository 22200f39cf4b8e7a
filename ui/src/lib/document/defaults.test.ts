import { describe, expect, it } from 'vitest';
import { FIXED_NOW, fixedNow, readFixture } from './fixtures/read';
import {
  createDubbingSection,
  createProject,
  ensureEmbeddedAudioSource,
  serializeProject,
  type Stem,
  type ZezeraProject,
} from './index';

function ids(): () => string {
  let next = 0;
  return () => `00000000-0000-4000-8000-${String(++next).padStart(12, '0')}`;
}

describe('createProject', () => {
  it('makes the default document, in its key order', () => {
    const project = createProject({ name: 'Mon film', newId: ids(), now: fixedNow });
    expect(serializeProject(project)).toBe(readFixture('new-project.zezera'));
    expect(project.metadata.createdAt).toEqual(FIXED_NOW);
  });

  it('gives each project a random version-4 id', () => {
    const first = createProject({ name: 'a' }).metadata.id;
    const second = createProject({ name: 'a' }).metadata.id;
    expect(first).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(first).not.toBe(second);
  });

  it.each([
    { author: '  Camille ', expected: 'Camille' },
    { author: '   ', expected: undefined },
    { author: null, expected: undefined },
  ])('author $author is kept as $expected', ({ author, expected }) => {
    const { metadata } = createProject({ name: 'p', author });
    expect(metadata.author).toBe(expected);
    expect('author' in metadata).toBe(expected !== undefined);
  });

  it.each([
    { boldByDefault: true, expected: { forceBoldAll: true } },
    { boldByDefault: false, expected: {} },
  ])('bold preference $boldByDefault gives export $expected', ({ boldByDefault, expected }) => {
    expect(createProject({ name: 'p', boldByDefault }).export).toStrictEqual(expected);
  });

  it('takes the default volume preference', () => {
    expect(createProject({ name: 'p', defaultVolume: 40 }).video.volume).toBe(40);
  });

  it('with a video: its source, the embedded audio source and its original stem', () => {
    const project = createProject({
      name: 'p',
      videoPath: '/home/camille/Vidéos/film 1.mov',
      fps: 23.976,
      duration: 95.5,
      newId: ids(),
      now: fixedNow,
    });
    expect(project.video.source).toStrictEqual({
      path: '/home/camille/Vidéos/film 1.mov',
      filename: 'film 1.mov',
      duration: 95.5,
      fps: 23.976,
      dimensions: { width: 0, height: 0 },
    });
    expect(project.timeline.totalDuration).toBe(95.5);
    const [source] = project.audio.sources;
    expect(source).toStrictEqual({
      id: '00000000-0000-4000-8000-000000000002',
      kind: 'video-embedded',
      name: 'film 1.mov',
      channels: 2,
      sampleRate: 48000,
      duration: 95.5,
    });
    expect(project.audio.stems).toStrictEqual([
      {
        id: '00000000-0000-4000-8000-000000000003',
        sourceId: source.id,
        kind: 'original',
        filePath: '',
        isMuted: false,
        isSolo: false,
        volume: 1,
        status: 'ready',
      },
    ]);
  });

  it('an unprobed video has 25 fps, no duration and a band of 60 s', () => {
    const project = createProject({ name: 'p', videoPath: 'C:\\Films\\a.mp4' });
    expect(project.video.source).toMatchObject({ filename: 'a.mp4', fps: 25, duration: 0 });
    expect(project.timeline.totalDuration).toBe(60);
  });
});

describe('ensureEmbeddedAudioSource', () => {
  const withVideo = (filename: string, duration: number) =>
    createProject({ name: 'p', videoPath: `/v/${filename}`, duration, newId: ids() });

  function retarget(project: ZezeraProject, filename: string, duration: number): ZezeraProject {
    const source = { ...project.video.source!, filename, duration };
    return { ...project, video: { ...project.video, source } };
  }

  it.each([
    { filename: 'a.mp4', duration: 10.4, follows: false },
    { filename: 'a.mp4', duration: 10.6, follows: true },
    { filename: 'b.mp4', duration: 10, follows: true },
  ])('video now $filename of $duration s: follows $follows', ({ filename, duration, follows }) => {
    const project = retarget(withVideo('a.mp4', 10), filename, duration);
    const result = ensureEmbeddedAudioSource(project, ids());
    const [source] = result.audio.sources;
    expect(result === project).toBe(!follows);
    expect([source.name, source.duration]).toEqual(follows ? [filename, duration] : ['a.mp4', 10]);
    expect(result.audio.stems).toHaveLength(1);
    expect(project.audio.sources[0].name).toBe('a.mp4');
  });

  it('does nothing without a video', () => {
    const project = createProject({ name: 'p' });
    expect(ensureEmbeddedAudioSource(project, ids())).toBe(project);
  });

  it('adds the source when a video was set later', () => {
    const project = createProject({ name: 'p', newId: ids() });
    const source = {
      path: '/v/a.mp4',
      filename: 'a.mp4',
      duration: 5,
      fps: 25,
      dimensions: { width: 0, height: 0 },
    };
    const result = ensureEmbeddedAudioSource(
      { ...project, video: { ...project.video, source } },
      ids(),
    );
    expect(result.audio.sources.map((s) => [s.kind, s.name, s.duration])).toEqual([
      ['video-embedded', 'a.mp4', 5],
    ]);
    expect(result.audio.stems.map((s) => s.kind)).toEqual(['original']);
    expect(project.audio.sources).toEqual([]);
  });
});

describe('createDubbingSection', () => {
  const stem = (kind: Stem['kind'], status: string, filePath: string): Stem => ({
    id: 's',
    sourceId: 'src',
    kind,
    filePath,
    isMuted: false,
    isSolo: false,
    volume: 1,
    status,
  });

  it.each([
    { stems: [stem('instrumental', 'ready', '/s/m.wav')], mixBase: 'me' },
    { stems: [stem('center-cut', 'ready', '/s/c.wav')], mixBase: 'me' },
    { stems: [stem('instrumental', 'running', '/s/m.wav')], mixBase: 'vo' },
    { stems: [stem('instrumental', 'ready', '')], mixBase: 'vo' },
    { stems: [stem('voice', 'ready', '/s/v.wav'), stem('original', 'ready', '')], mixBase: 'vo' },
    { stems: [], mixBase: 'vo' },
  ])('stems $stems.0.kind ($stems.0.status) give base $mixBase', ({ stems, mixBase }) => {
    const project = createProject({ name: 'p' });
    const section = createDubbingSection({ audio: { ...project.audio, stems } });
    expect(section).toStrictEqual({
      takes: [],
      selectedTakeByPhrase: {},
      latencyOffset: 0,
      mixBase,
    });
  });
});
