import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { notices } from '$lib/bridge';
import { AutoSave } from './auto-save';

function setup(o: { dirty?: boolean; autoPersist?: boolean; paused?: boolean; fails?: boolean }) {
  const session = { isDirty: o.dirty ?? true, projectAutoPersist: o.autoPersist ?? false };
  const result = () => (o.fails ? Promise.reject(new Error('disque plein')) : Promise.resolve());
  const saver = {
    saveProjectAutomatically: vi.fn(result),
    saveProjectInternal: vi.fn(result),
  };
  const preferences = { userAutoSaveEnabled: false, userAutoSaveIntervalMs: 300_000 };
  const autoSave = new AutoSave({
    session,
    saver,
    preferences: () => preferences,
    paused: () => o.paused ?? false,
    log: () => {},
  });
  return { session, saver, preferences, autoSave };
}

beforeEach(() => {
  vi.useFakeTimers();
  notices.length = 0;
});
afterEach(() => vi.useRealTimers());

describe('automatic saves while the editor is open', () => {
  it.each([
    ['unsaved work goes to the working copy every 30 s', {}, 'saveProjectInternal'],
    ['a new project is saved silently instead', { autoPersist: true }, 'saveProjectAutomatically'],
    ['nothing when there is nothing to save', { dirty: false }, null],
    ['nothing in a live session or a read-only project', { paused: true }, null],
  ] as const)('%s', async (_case, o, expected) => {
    const { saver, autoSave } = setup(o);
    autoSave.start();
    await vi.advanceTimersByTimeAsync(29_999);
    expect(
      saver.saveProjectInternal.mock.calls.length +
        saver.saveProjectAutomatically.mock.calls.length,
    ).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(30_000);
    const calls = {
      saveProjectInternal: saver.saveProjectInternal.mock.calls.length,
      saveProjectAutomatically: saver.saveProjectAutomatically.mock.calls.length,
    };
    expect(calls).toEqual({
      saveProjectInternal: expected === 'saveProjectInternal' ? 2 : 0,
      saveProjectAutomatically: expected === 'saveProjectAutomatically' ? 2 : 0,
    });
    autoSave.stop();
  });

  it('saves at the user interval when the preference is on, following its changes', async () => {
    const { saver, preferences, autoSave } = setup({});
    preferences.userAutoSaveEnabled = true;
    preferences.userAutoSaveIntervalMs = 60_000;
    autoSave.start();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(saver.saveProjectAutomatically).toHaveBeenCalledTimes(1);
    preferences.userAutoSaveIntervalMs = 120_000;
    autoSave.restartUserTimer();
    await vi.advanceTimersByTimeAsync(119_999);
    expect(saver.saveProjectAutomatically).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(saver.saveProjectAutomatically).toHaveBeenCalledTimes(2);
    preferences.userAutoSaveEnabled = false;
    autoSave.restartUserTimer();
    await vi.advanceTimersByTimeAsync(240_000);
    expect(saver.saveProjectAutomatically).toHaveBeenCalledTimes(2);
    autoSave.stop();
  });

  it.each([
    [
      'tells the user when a silent save fails',
      { autoPersist: true },
      [
        'Enregistrement automatique impossible. Vérifiez le dossier du projet ou utilisez « Enregistrer sous ».',
      ],
    ],
    ['only logs a failed background copy', {}, []],
  ])('%s', async (_case, o, shown) => {
    const { autoSave } = setup({ ...o, fails: true });
    autoSave.start();
    await vi.advanceTimersByTimeAsync(30_000);
    autoSave.stop();
    expect(notices.map((notice) => notice.message)).toEqual(shown);
  });

  it('stops with the editor', async () => {
    const { saver, autoSave } = setup({});
    autoSave.start();
    autoSave.stop();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(saver.saveProjectInternal).not.toHaveBeenCalled();
  });
});
