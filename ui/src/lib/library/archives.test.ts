import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeRuntime, uninstallRuntime } from '$lib/bridge/fake-runtime';
import { serializeProject } from '$lib/document';
import type { ProjectRecord } from '$lib/projects';
import { createWorld, USER_FOLDER, type World } from '$lib/session/test-world';
import { Archives, type ImportResult } from './archives.svelte';

describe('project archives', () => {
  let world: World;
  let shell: FakeRuntime;
  let archives: Archives;
  let listed: ProjectRecord[];
  let opened: string[];
  let tracked: [string, Record<string, unknown>][];
  let imports: Record<string, unknown>[];
  let unpack: (args: { destDir: string; projectId: string }) => ImportResult;

  beforeEach(() => {
    world = createWorld();
    shell = new FakeRuntime().install();
    listed = [];
    opened = [];
    tracked = [];
    imports = [];
    let ids = 0;
    shell.answer('import_project_archive', (call) => {
      const args = JSON.parse(call.body as string);
      imports.push(args);
      return unpack(args);
    });
    archives = new Archives({
      fs: world.fs,
      files: world.files,
      index: world.index,
      projectsFolder: async () => USER_FOLDER,
      listed: (record) => listed.push(record),
      openProject: async (id) => void opened.push(id),
      track: (event, properties) => void tracked.push([event, properties]),
      newId: () => `imported-${++ids}`,
    });
  });
  afterEach(() => uninstallRuntime());

  /** Unpacks a project with a stem and a take into the destination, as the native side does. */
  function unpackWithMedia(): void {
    const source = world.document('Mon film');
    source.audio.stems = [
      { id: 'voice', kind: 'voice', filePath: 'C:\\old\\stems\\voice.wav' } as never,
      { id: 'orig', kind: 'original', filePath: '/old/original.wav' } as never,
    ];
    source.dubbing = { takes: [{ id: 't1', filePath: '/old/rec/t1.wav' }] } as never;
    source.video.proxy = { sourceKey: 'k', proxyFilename: 'p.m3u8' };
    unpack = ({ destDir }) => {
      const projectPath = `${destDir}/Mon film.zezera`;
      world.fs.put(projectPath, serializeProject(source));
      world.fs.put(`${destDir}/video.mp4`, 'video');
      return {
        projectPath,
        videoPath: `${destDir}/video.mp4`,
        stemsDir: `${destDir}/stems`,
        recordingsDir: `${destDir}/recordings`,
      };
    };
  }

  it('unpacks into a new folder, repoints the media and registers a new project', async () => {
    unpackWithMedia();
    await archives.importArchive('/downloads/Mon film.ZEZERAPKG', 'external_open');
    expect(imports).toEqual([
      {
        archivePath: '/downloads/Mon film.ZEZERAPKG',
        destDir: `${USER_FOLDER}/Mon film`,
        projectId: 'imported-1',
      },
    ]);
    const unpacked = JSON.parse(world.fs.text(`${USER_FOLDER}/Mon film/Mon film.zezera`)!);
    expect(unpacked.metadata).toMatchObject({
      id: 'imported-1',
      lastSavePath: `${USER_FOLDER}/Mon film/Mon film.zezera`,
    });
    expect(unpacked.metadata.appDataPath).toBeUndefined();
    expect(unpacked.audio.stems.map((stem: { filePath: string }) => stem.filePath)).toEqual([
      `${USER_FOLDER}/Mon film/stems/voice.wav`,
      '/old/original.wav',
    ]);
    expect(unpacked.dubbing.takes[0].filePath).toBe(`${USER_FOLDER}/Mon film/recordings/t1.wav`);
    expect(unpacked.video.source).toMatchObject({
      path: `${USER_FOLDER}/Mon film/video.mp4`,
      filename: 'video.mp4',
    });
    expect(unpacked.video.proxy).toBeUndefined();
    expect(await world.index.getProjectById('imported-1')).toMatchObject({
      name: 'Mon film',
      path: `${USER_FOLDER}/Mon film/Mon film.zezera`,
    });
    expect(listed.map((r) => r.id)).toEqual(['imported-1']);
    expect(opened).toEqual(['imported-1']);
    expect(tracked).toEqual([
      ['project.imported_archive', { source: 'external_open', withVideo: true }],
    ]);
    expect(archives.state).toMatchObject({ active: false, lastError: null, justCompleted: 1 });
  });

  it('picks the next free folder name for an archive imported twice', async () => {
    unpackWithMedia();
    await archives.importArchive('/downloads/Mon film.zezerapkg', 'home');
    await archives.importArchive('/downloads/Mon film.zezerapkg', 'home');
    expect(imports.map((args) => args.destDir)).toEqual([
      `${USER_FOLDER}/Mon film`,
      `${USER_FOLDER}/Mon film_2`,
    ]);
  });

  it('keeps the native failure for the overlay and registers nothing', async () => {
    unpack = () => {
      throw "Format d'archive non supporté (version 3, max 2)";
    };
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(archives.importArchive('/downloads/x.zezerapkg', 'home')).rejects.toBe(
      "Format d'archive non supporté (version 3, max 2)",
    );
    expect(archives.state).toMatchObject({
      active: false,
      lastError: "Format d'archive non supporté (version 3, max 2)",
    });
    expect(await world.index.getAllProjects()).toEqual([]);
    expect(listed).toEqual([]);
    archives.dismissError();
    expect(archives.state.lastError).toBeNull();
  });

  it('follows the progress events while it runs', async () => {
    let seen: unknown = null;
    unpack = ({ destDir }) => {
      shell.fire('project-archive:progress', {
        op: 'import',
        phase: 'stems',
        currentBytes: 5,
        totalBytes: 10,
      });
      seen = { ...archives.state };
      world.fs.put(`${destDir}/p.zezera`, serializeProject(world.document('P')));
      return { projectPath: `${destDir}/p.zezera` };
    };
    await archives.importArchive('/a/p.zezerapkg', 'home');
    expect(seen).toMatchObject({ active: true, phase: 'stems', currentBytes: 5, totalBytes: 10 });
    expect(shell.listeners.size).toBe(0);
  });
});
