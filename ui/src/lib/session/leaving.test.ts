import { beforeEach, describe, expect, it, vi } from 'vitest';
import { notices } from '$lib/bridge';
import {
  closeWindowInOrder,
  mayLeaveProject,
  UnsavedPrompt,
  type LeaveOptions,
  type UnsavedAnswer,
} from './leaving.svelte';
import { ProjectSession } from './project-session.svelte';
import { settle } from './test-world';

interface Setup {
  dirty?: boolean;
  autoPersist?: boolean;
  userAutoSave?: boolean;
  editorRefuses?: boolean;
  answer?: UnsavedAnswer;
  fails?: 'saveProject' | 'saveProjectAutomatically' | 'discardProjectChanges';
  /** The save succeeds but leaves the document dirty (the user edited meanwhile). */
  staysDirty?: boolean;
  /** A live collaborative session, whose room keeps the changes. */
  live?: boolean;
}

function setup(o: Setup) {
  const session = new ProjectSession();
  session.isDirty = o.dirty ?? true;
  session.projectAutoPersist = o.autoPersist ?? false;
  session.connectEditor({
    commitPendingEdit() {},
    dropPendingEdit() {},
    restartHistory() {},
    flushInlineEditor: () => !o.editorRefuses,
  });
  const settles = (name: NonNullable<Setup['fails']> | 'saveProjectInternal', result?: unknown) =>
    vi.fn(async () => {
      if (o.fails === name) throw new Error('disque plein');
      if (name !== 'saveProjectInternal') session.isDirty = o.staysDirty ?? false;
      return result;
    });
  const saver = {
    saveProject: settles('saveProject', true),
    saveProjectAutomatically: settles('saveProjectAutomatically'),
    saveProjectInternal: settles('saveProjectInternal'),
    discardProjectChanges: settles('discardProjectChanges'),
  };
  const prompt = new UnsavedPrompt();
  const options: LeaveOptions = {
    session,
    saver: saver as unknown as LeaveOptions['saver'],
    userAutoSaveEnabled: () => o.userAutoSave ?? false,
    prompt,
    live: () => o.live ?? false,
    log: () => {},
  };
  return { session, saver, prompt, options };
}

/** Leaves, answering the dialog with `answer` when it opens. */
async function leave(o: Setup) {
  const world = setup(o);
  const leaving = mayLeaveProject(world.options);
  await settle();
  const asked = world.prompt.open;
  if (asked) world.prompt.choose(o.answer ?? 'cancel');
  return { ...world, left: await leaving, asked };
}

beforeEach(() => {
  notices.length = 0;
});

describe('leaving the project', () => {
  it.each<[string, Setup, boolean, boolean, string[]]>([
    ['clean: leaves', { dirty: false }, true, false, []],
    ['live collaborative session: leaves unasked', { live: true }, true, false, []],
    ['inline editor refuses: stays', { editorRefuses: true }, false, false, []],
    ['project that saves itself: saves and leaves', { autoPersist: true }, true, false, []],
    ['automatic saves on: saves and leaves', { userAutoSave: true }, true, false, []],
    [
      'silent save fails: stays with a notice',
      { autoPersist: true, fails: 'saveProjectAutomatically' },
      false,
      false,
      [
        'Enregistrement impossible. Votre projet reste ouvert : vérifiez son dossier ou utilisez « Enregistrer sous ».',
      ],
    ],
    [
      'silent save leaves it dirty: stays',
      { autoPersist: true, staysDirty: true },
      false,
      false,
      [],
    ],
    ['asked, "Annuler": stays', { answer: 'cancel' }, false, true, []],
    ['asked, "Sauvegarder": saves and leaves', { answer: 'save' }, true, true, []],
    [
      'asked, "Sauvegarder" fails: stays with a notice',
      { answer: 'save', fails: 'saveProject' },
      false,
      true,
      [
        'Enregistrement impossible. Vérifiez le dossier du projet ou utilisez « Enregistrer sous ».',
      ],
    ],
    ['asked, "Ne pas sauvegarder": leaves', { answer: 'discard' }, true, true, []],
    [
      'asked, "Ne pas sauvegarder" fails: stays with a notice',
      { answer: 'discard', fails: 'discardProjectChanges' },
      false,
      true,
      [
        'Impossible de fermer le projet sans enregistrer. Réessayez ou enregistrez vos modifications.',
      ],
    ],
  ])('%s', async (_case, o, left, asked, shown) => {
    const outcome = await leave(o);
    expect([outcome.left, outcome.asked]).toEqual([left, asked]);
    expect(notices.map((notice) => notice.message)).toEqual(shown);
    expect(outcome.prompt.open).toBe(false);
  });

  it('shows the dialog saving while "Sauvegarder" runs', async () => {
    const world = setup({});
    let release = () => {};
    world.saver.saveProject.mockImplementation(
      () => new Promise((resolve) => (release = () => resolve(true))),
    );
    const leaving = mayLeaveProject(world.options);
    await settle();
    world.prompt.choose('save');
    await settle();
    expect([world.prompt.open, world.prompt.saving]).toEqual([true, true]);
    world.session.isDirty = false;
    release();
    expect(await leaving).toBe(true);
    expect(world.prompt.open).toBe(false);
  });
});

it('leaving a live room leaves nothing to save for a later opening', async () => {
  const outcome = await leave({ live: true, autoPersist: true });
  expect(outcome.left).toBe(true);
  expect(outcome.session.isDirty).toBe(false);
  expect(outcome.saver.saveProjectAutomatically).not.toHaveBeenCalled();
});

describe('closing the main window', () => {
  it.each([
    { case: 'ends the analytics session, then the lock', stays: false, analyticsFails: false },
    { case: 'ends the lock after a failed analytics end', stays: false, analyticsFails: true },
    { case: 'ends nothing when the user stays', stays: true, analyticsFails: false },
  ])('$case', async ({ stays, analyticsFails }) => {
    const steps: string[] = [];
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const closes = await closeWindowInOrder({
      mayLeave: async () => (steps.push('leave'), !stays),
      endAnalytics: async () => {
        // The analytics end is awaited before the lock goes.
        await settle();
        steps.push('analytics');
        if (analyticsFails) throw new Error('queue');
      },
      endLock: async () => steps.push('lock'),
    });
    expect(closes).toBe(!stays);
    expect(steps).toEqual(stays ? ['leave'] : ['leave', 'analytics', 'lock']);
    expect(warn).toHaveBeenCalledTimes(analyticsFails ? 1 : 0);
    warn.mockRestore();
  });
});
