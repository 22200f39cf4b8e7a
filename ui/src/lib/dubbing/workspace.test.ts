import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { DubbingSection, ZezeraProject } from '$lib/document/types';
import type { TakeRecorder } from './recording.svelte';
import { dubbingOf } from './takes';
import { phrase, project, take } from './testing';
import { DubbingWorkspace } from './workspace.svelte';

const DIR = '/data/recordings/p1';

/** Files as paths in a set; folders are implied. */
function memoryFiles(paths: string[]) {
  const files = new Set(paths);
  return {
    files,
    readDir: async (folder: string) =>
      [...files]
        .filter(
          (path) => path.startsWith(`${folder}/`) && !path.slice(folder.length + 1).includes('/'),
        )
        .map((path) => ({
          name: path.slice(folder.length + 1),
          isFile: true,
          isDirectory: false,
          isSymlink: false,
        })),
    rename: async (from: string, to: string) => {
      if (!files.delete(from)) throw `cannot rename ${from}`;
      files.add(to);
    },
    remove: async (path: string) => void files.delete(path),
    mkdir: async () => {},
    exists: async (path: string) => [...files].some((f) => f === path || f.startsWith(`${path}/`)),
  };
}

function world(takes = [take('t1', 'a', '2026-01-01T10:00:00Z', `${DIR}/t1.wav`)]) {
  let current: ZezeraProject = project('p1', [phrase('a', 10, 12), phrase('b', 13, 15)], takes);
  current = {
    ...current,
    dubbing: { ...dubbingOf(current), selectedTakeByPhrase: { a: takes[0]?.id } },
  };
  const disk = memoryFiles(takes.map((t) => t.filePath));
  const started: string[] = [];
  const notices: { message: string; undo?: () => void }[] = [];
  let time = 0;
  const recorder = {
    isRecording: false,
    recordingKind: null,
    recordingFromTime: null,
    takeSummary: null,
    pending: [],
    recordAdrTake: async (p: { id: string }) => void started.push(`adr:${p.id}`),
    recordContinuousTake: async (p: { id: string }, from: number) =>
      void started.push(`continuous:${p.id}@${from}`),
    reset: () => {},
  } as unknown as TakeRecorder;
  const settings = {
    preRoll: 2,
    postRoll: 2,
    mode: 'continuous' as 'adr' | 'continuous',
    countdown: true,
  };
  const workspace = new DubbingWorkspace({
    project: () => current,
    readOnly: () => false,
    updateDubbing: (change: (section: DubbingSection) => DubbingSection) =>
      (current = { ...current, dubbing: change(dubbingOf(current)) }),
    settings: () => settings,
    pictureTime: () => time,
    seekPicture: (t) => (time = t),
    pausePicture: () => {},
    recorder,
    recordingsDir: async () => DIR,
    files: disk,
    notify: (message, undo) => void notices.push({ message, undo }),
    stopListening: () => {},
  });
  return {
    workspace,
    disk,
    started,
    notices,
    settings,
    project: () => current,
    setTime: (t: number) => (time = t),
    time: () => time,
  };
}

describe('the count-in', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('places the picture, counts 3, 2, 1 a second apart, then records', () => {
    const w = world();
    w.setTime(5);
    w.workspace.record();
    // Continuous, the phrase 5 s after the playhead: no jump back.
    expect(w.time()).toBe(5);
    const seen = [w.workspace.countdown];
    for (let i = 0; i < 3; i++) {
      vi.advanceTimersByTime(1000);
      seen.push(w.workspace.countdown);
    }
    expect(seen).toEqual([3, 2, 1, null]);
    expect(w.started).toEqual(['continuous:a@5']);
  });

  test('the record control during the count-in cancels it; "retake" records adr', () => {
    const w = world();
    w.setTime(0);
    w.workspace.record();
    vi.advanceTimersByTime(1500);
    w.workspace.record();
    vi.advanceTimersByTime(5000);
    expect(w.started).toEqual([]);
    expect(w.workspace.countdown).toBeNull();
    w.settings.countdown = false;
    w.workspace.record(true);
    expect(w.started).toEqual(['adr:a']);
    expect(w.time()).toBe(0);
  });
});

describe('deleting takes', () => {
  test('the file goes to the trash and comes back with the take on undo', async () => {
    const w = world();
    await w.workspace.deleteTakes(['t1']);
    expect(dubbingOf(w.project()).takes).toEqual([]);
    expect([...w.disk.files]).toEqual([`${DIR}/.trash/t1.wav`]);
    expect(w.notices.at(-1)?.message).toBe('Prise supprimée.');
    w.notices.at(-1)!.undo!();
    await vi.waitFor(() => expect(dubbingOf(w.project()).takes).toHaveLength(1));
    expect([...w.disk.files]).toEqual([`${DIR}/t1.wav`]);
    expect(dubbingOf(w.project()).selectedTakeByPhrase.a).toBe('t1');
    await w.workspace.undo();
    expect(w.notices.at(-1)?.message).toBe('Aucune suppression à annuler');
  });

  test("a take pointing at another project's file leaves the file where it is", async () => {
    const shared = take('t0', 'a', '2026-01-01T09:00:00Z', '/data/recordings/p0/t0.wav');
    const w = world([shared]);
    await w.workspace.deleteTakes(['t0']);
    expect(dubbingOf(w.project()).takes).toEqual([]);
    expect([...w.disk.files]).toEqual(['/data/recordings/p0/t0.wav']);
  });
});

describe('tidying the recordings folder when the workspace opens', () => {
  test("the project's own trash only: undoable files stay, live takes return, the rest goes", async () => {
    const w = world([
      take('t1', 'a', '2026-01-01T10:00:00Z', `${DIR}/t1.wav`),
      take('t0', 'b', '2026-01-01T10:00:00Z', '/data/recordings/p0/t0.wav'),
    ]);
    w.disk.files.add(`${DIR}/t2.wav`);
    await w.workspace.deleteTakes(['t1']);
    // A take of this project whose file sits in the trash, an old deletion, another project's
    // trash, a capture nobody waits for.
    for (const file of [
      `${DIR}/.trash/t2.wav`,
      `${DIR}/.trash/old.wav`,
      '/data/recordings/p0/.trash/x.wav',
      `${DIR}/.captures/c1.f32`,
    ]) {
      w.disk.files.add(file);
    }
    w.disk.files.delete(`${DIR}/t2.wav`);
    const restored = take('t2', 'b', '2026-01-01T11:00:00Z', `${DIR}/t2.wav`);
    const withT2 = {
      ...dubbingOf(w.project()),
      takes: [...dubbingOf(w.project()).takes, restored],
    };
    // The project now holds t2 again (as after an undo made elsewhere).
    Object.assign(w.project(), { dubbing: withT2 });
    await w.workspace.tidy();
    expect([...w.disk.files].sort()).toEqual(
      [
        `${DIR}/.trash/t1.wav`,
        `${DIR}/t2.wav`,
        '/data/recordings/p0/.trash/x.wav',
        '/data/recordings/p0/t0.wav',
      ].sort(),
    );
  });
});
