import { beforeEach, describe, expect, it } from 'vitest';
import { createWorld, settle, type World } from './test-world';
import { WORKING_COPY_LABEL } from './recovery-versions';

describe('a project whose own file is damaged', () => {
  let world: World;

  beforeEach(() => {
    world = createWorld();
  });

  /** A project with a backup, then its user file cut in the middle of a write. */
  async function damaged() {
    const paths = await world.addProject('Film');
    await world.files.snapshotProjectOrThrow(paths.id, world.document('Ancienne version'));
    world.clock.ms += 1000;
    const text = world.fs.text(paths.userPath) ?? '';
    world.fs.put(paths.userPath, text.slice(0, text.length / 2));
    await world.opener.requestOpenProject(paths.id);
    return paths;
  }

  it('fails to open with the file as the cause, and offers its working copy and backups', async () => {
    const paths = await damaged();
    expect(world.opener.loading).toMatchObject({ phase: 'error', source: 'project-file' });
    const offered = await world.opener.recoverableVersionsOf(paths.id);
    const versions = await offered?.versions;
    expect(offered?.project.id).toBe(paths.id);
    expect(versions?.map((v) => [v.label, v.projectName, v.corrupted])).toEqual([
      [WORKING_COPY_LABEL, 'Film', false],
      [null, 'Ancienne version', false],
    ]);
    expect(versions?.[0].path).toBe(paths.workingCopy);
  });

  it('opens on the chosen version as unsaved work, and saving mends the file', async () => {
    const paths = await damaged();
    const damagedText = world.fs.text(paths.userPath);
    await world.opener.requestRestoreFromSnapshot(paths.id, paths.workingCopy);
    await settle();
    expect(world.opener.loading.phase).toBe('idle');
    expect(world.session.currentProject?.metadata.name).toBe('Film');
    expect(world.session.isDirty).toBe(true);
    await world.saver.saveProject();
    expect(world.read(paths.userPath).metadata.name).toBe('Film');
    expect(world.fs.text(`${paths.userPath}.illisible`)).toBe(damagedText);
  });

  it('lists a backup that does not parse without offering it', async () => {
    const paths = await world.addProject('Film');
    const backup = await world.files.snapshotProjectOrThrow(paths.id, world.document('Film'));
    world.fs.put(backup, '{"metadata":');
    const versions = await (await world.opener.recoverableVersionsOf(paths.id))?.versions;
    expect(versions?.map((v) => v.corrupted)).toEqual([false, true]);
  });
});
