import { beforeEach, describe, expect, it } from 'vitest';
import type { VideoInfo } from '$lib/document/types';
import { IntakeError, INTAKE_TEXTS } from '$lib/playback/video-intake';
import { createNewProject, type NewProjectInput } from './new-project';
import { createWorld, type World } from './test-world';

let world: World;

beforeEach(() => {
  world = createWorld();
});

function create(
  input: Partial<NewProjectInput>,
  probeVideo?: (path: string) => Promise<VideoInfo>,
) {
  return createNewProject(
    {
      probeVideo,
      files: world.files,
      index: world.index,
      preferences: () => ({ newProjectsBoldByDefault: true, defaultVolume: 80 }),
      track: world.track,
      newId: () => 'b1c2d3e4-0000-4000-8000-000000000001',
      now: () => new Date(world.clock.ms),
    },
    { name: 'Épisode 1', location: '/films/Episode 1', videoPath: '/videos/ep1.mp4', ...input },
  );
}

describe('new project from the library', () => {
  it('writes the user file and the working copy, then its row', async () => {
    const record = await create({});
    const userPath = '/films/Episode 1.zezera';
    const workingCopy = '$APPDATA/projects/pisode_1_b1c2d3e4.zezera';
    expect(record).toMatchObject({
      id: 'b1c2d3e4-0000-4000-8000-000000000001',
      name: 'Épisode 1',
      path: userPath,
      appDataPath: workingCopy,
      duration: '',
      tracksCount: 0,
      videoPath: '/videos/ep1.mp4',
      status: 'en-preparation',
      kind: 'full',
    });
    const document = world.read(userPath);
    expect(world.read(workingCopy)).toEqual(document);
    expect(document.metadata).toMatchObject({
      id: record.id,
      name: 'Épisode 1',
      appDataPath: workingCopy,
      lastSavePath: userPath,
    });
    expect(document.video.source).toEqual({
      path: '/videos/ep1.mp4',
      filename: 'ep1.mp4',
      duration: 0,
      fps: 25,
      dimensions: { width: 0, height: 0 },
    });
    expect(document.video.volume).toBe(80);
    expect(document.export).toEqual({ forceBoldAll: true });
    expect(world.track).toHaveBeenCalledWith('project.created', { source: 'home' });
  });

  it('makes a project without picture when no video is given', async () => {
    const record = await create({ videoPath: '  ' });
    expect(record.videoPath).toBe('');
    expect(world.read(record.path).video.source).toBeUndefined();
  });

  it.each([
    ['a blank name', { name: '  ' }, 'Ce champ est obligatoire'],
    ['no location', { location: '' }, 'Choisissez où enregistrer le projet.'],
  ])('refuses %s, creating nothing', async (_case, input, message) => {
    await expect(create(input)).rejects.toThrow(message);
    expect(await world.index.getAllProjects()).toEqual([]);
    expect(world.fs.list('/films')).toEqual([]);
  });

  it('describes the video from its probe: duration, frame rate, size and tracks', async () => {
    const probe: VideoInfo = {
      container: 'mov,mp4,m4a,3gp,3g2,mj2',
      videoCodec: 'h264',
      durationSec: 95.04,
      width: 1280,
      height: 720,
      fps: 24,
      hdr: false,
      audioTracks: [],
      subtitleTracks: [],
    };
    const record = await create({}, async () => probe);
    const document = world.read(record.path);
    expect(document.video.source).toMatchObject({
      duration: 95.04,
      fps: 24,
      dimensions: { width: 1280, height: 720 },
    });
    expect(document.video.videoInfo).toMatchObject({ videoCodec: 'h264', durationSec: 95.04 });
    expect(document.timeline.totalDuration).toBe(95.04);
  });

  it('creates nothing for a video the intake refuses', async () => {
    const refuse = async () => {
      throw new IntakeError(INTAKE_TEXTS.unreadable);
    };
    await expect(create({}, refuse)).rejects.toThrow(INTAKE_TEXTS.unreadable);
    expect(await world.index.getAllProjects()).toEqual([]);
    expect(world.fs.list('/films')).toEqual([]);
  });
});

describe('where a new project goes', () => {
  it('puts a project typed as a folder inside it, named after the project', async () => {
    world.fs.mkdir('/films/Films');
    const record = await create({ location: '/films/Films/' });
    expect(record.path).toBe('/films/Films/pisode_1.zezera');
    expect(world.fs.list('/films/Films')).toEqual(['/films/Films/pisode_1.zezera']);
  });

  it('leaves no working copy behind when the user file cannot be written', async () => {
    world.fs.failOn = (kind, path) => kind === 'write' && path.startsWith('/films');
    await expect(create({})).rejects.toThrow(
      'Impossible de créer le projet à cet emplacement : write refusé : /films/Episode 1.zezera',
    );
    expect(world.fs.list('$APPDATA/projects')).toEqual([]);
    expect(await world.index.getAllProjects()).toEqual([]);
  });
});
