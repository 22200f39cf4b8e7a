import { describe, expect, it, vi } from 'vitest';
import { createProject, type ZezeraProject } from '$lib/document';
import { ProjectSession } from './project-session.svelte';

function project(timeline: Partial<ZezeraProject['timeline']> = {}, volume?: number) {
  const base = createProject({ name: 'Film', newId: () => 'id', now: () => new Date(0) });
  const { volume: _volume, ...video } = base.video;
  return {
    ...base,
    metadata: { ...base.metadata, appDataPath: '$APPDATA/projects/Film_id.zezera' },
    timeline: { ...base.timeline, ...timeline },
    video: volume === undefined ? video : { ...video, volume },
  } as ZezeraProject;
}

describe('loadProject', () => {
  it.each([
    [3, 3, 600],
    [10, 5, 1000],
    [0.1, 0.5, 100],
    [Number.NaN, 1, 200],
  ])('takes zoom %s as %s (%s px/s)', (zoom, kept, pixelsPerSecond) => {
    const session = new ProjectSession();
    session.loadProject(project({ zoom, pixelsPerSecond: 600 }), '/films/Film.zezera', null, 100);
    expect(session.currentProject?.timeline).toMatchObject({ zoom: kept, pixelsPerSecond });
  });

  it('gives a document without volume the default one, and keeps a volume it has', () => {
    const session = new ProjectSession();
    session.loadProject(project({}, undefined), null, null, 70);
    expect(session.currentProject?.video.volume).toBe(70);
    session.loadProject(project({}, 30), null, null, 70);
    expect(session.currentProject?.video.volume).toBe(30);
  });

  it.each([
    ['/films/Film.zezera', '/copie.zezera', '/copie.zezera'],
    ['/films/Film.zezera', null, '$APPDATA/projects/Film_id.zezera'],
  ])('with user file %s and working copy %s works on %s', (userPath, given, workingCopy) => {
    const session = new ProjectSession();
    session.loadProject(project(), userPath, given, 100);
    expect([session.projectFilePath, session.appDataFilePath]).toEqual([userPath, workingCopy]);
  });

  it('installs clean in edit mode with a new history', () => {
    const session = new ProjectSession();
    const restartHistory = vi.fn();
    session.connectEditor({
      commitPendingEdit() {},
      dropPendingEdit() {},
      restartHistory,
      flushInlineEditor: () => true,
    });
    session.editorMode = 'preview';
    session.loadProject(project(), '/films/Film.zezera', null, 100);
    expect([session.isDirty, session.projectAutoPersist, session.editorMode]).toEqual([
      false,
      false,
      'edit',
    ]);
    expect(restartHistory).toHaveBeenCalledWith('Ouverture du projet');
  });
});

describe('edits and saved copies', () => {
  it('counts every edit and marks the work unsaved, without touching the saved copy', () => {
    const session = new ProjectSession();
    session.install(project(), { userPath: '/f.zezera', workingCopy: '/c.zezera' });
    const saved = session.lastSaved;
    const before = session.changeCount;
    session.update((document) => ({ ...document, phrases: [] }));
    session.update((document) => ({ ...document, roles: [] }));
    expect([session.changeCount - before, session.isDirty]).toEqual([2, true]);
    expect(session.lastSaved).toBe(saved);
  });

  it("keeps what was found about the media without counting it as the user's edit", () => {
    const session = new ProjectSession();
    session.install(project(), { userPath: '/f.zezera', workingCopy: '/c.zezera' });
    const before = session.changeCount;
    session.keepFound((document) => ({ ...document, phrases: [] }));
    expect([
      session.currentProject?.phrases,
      session.changeCount - before,
      session.isDirty,
    ]).toEqual([[], 0, false]);
  });

  it('keeps no saved copy of a document installed with unsaved work', () => {
    const session = new ProjectSession();
    session.install(project(), { userPath: '/f.zezera', workingCopy: '/c.zezera', dirty: true });
    expect(session.lastSaved).toBeNull();
  });
});
