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

/** `followsSeeks`: the cursor hears each seek at once, as the player's "timeupdate" tells it. */
function world(
  takes = [take('t1', 'a', '2026-01-01T10:00:00Z', `${DIR}/t1.wav`)],
  options = { followsSeeks: false },
) {
  let current: ZezeraProject = project('p1', [phrase('a', 10, 12), phrase('b', 13, 15)], takes);
  current = {
    ...current,
    dubbing: { ...dubbingOf(current), selectedTakeByPhrase: { a: takes[0]?.id } },
  };
  const disk = memoryFiles(takes.map((t) => t.filePath));
  const started: string[] = [];
  const notices: { message: string; undo?: () => void }[] = [];
  let time = 0;
  let readOnly = false;
  let filmVolume = 100;
  const played: { from: number; stopAt?: number; onStop?: () => void }[] = [];
  /** The picture's pending stop, as the picture keeps it until cleared. */
  let scheduled: { stopAt: number; onStop?: () => void } | null = null;
  const warnings: string[] = [];
  const revealed: string[] = [];
  const recorder = {
    isRecording: false,
    startBlocked: false,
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
  const workspace: DubbingWorkspace = new DubbingWorkspace({
    project: () => current,
    readOnly: () => readOnly,
    updateDubbing: (change: (section: DubbingSection) => DubbingSection) =>
      (current = { ...current, dubbing: change(dubbingOf(current)) }),
    settings: () => settings,
    pictureTime: () => time,
    seekPicture: (t) => {
      time = t;
      if (options.followsSeeks) workspace.follow(t);
    },
    pausePicture: () => {},
    clearScheduledStop: () => (scheduled = null),
    stopScheduled: () => scheduled !== null,
    playPicture: (from, stopAt, onStop) => {
      played.push({ from, stopAt, onStop });
      scheduled = stopAt === undefined ? null : { stopAt, onStop };
    },
    filmVolume: () => filmVolume,
    setFilmVolume: (volume) => (filmVolume = volume),
    undoKey: () => 'Ctrl+Z',
    reveal: async (path) => void revealed.push(path),
    recorder,
    recordingsDir: async () => DIR,
    files: disk,
    notify: (message, undo) => void notices.push({ message, undo }),
    warn: (message) => void warnings.push(message),
    stopListening: () => {},
  });
  return {
    workspace,
    recorder,
    disk,
    started,
    notices,
    settings,
    played,
    warnings,
    revealed,
    filmVolume: () => filmVolume,
    project: () => current,
    setTime: (t: number) => (time = t),
    setReadOnly: (value: boolean) => (readOnly = value),
    time: () => time,
    /** The picture plays on to `t`: a pending stop on the way pauses it and runs its action. */
    playTo: (t: number) => {
      time = t;
      if (scheduled && t >= scheduled.stopAt) {
        const { stopAt, onStop } = scheduled;
        scheduled = null;
        time = stopAt;
        onStop?.();
      }
    },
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

  test.each([
    ['an "adr" take', true],
    ['a continuous take', false],
  ])('the cursor stays on the line while %s counts in from the line before', (_, adr) => {
    const w = world(undefined, { followsSeeks: true });
    w.workspace.goTo(1);
    // b starts at 13: its 2 s pre-roll, 11 s, lies inside a (10–12 s).
    w.workspace.record(adr);
    expect([w.time(), w.workspace.cursorIndex]).toEqual([11, 1]);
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

describe('the record control refused', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test.each([
    {
      what: 'while a dictation holds the microphone',
      set: (w: ReturnType<typeof world>) =>
        ((w.recorder as { startBlocked: boolean }).startBlocked = true),
      retake: false,
    },
    {
      what: 'in continuous mode past the last phrase ("Plus de réplique après ce point")',
      set: (w: ReturnType<typeof world>) => {
        w.workspace.cursorIndex = 1;
        w.setTime(16);
      },
      retake: true,
    },
  ])('$what counts nothing in and records nothing', ({ set, retake }) => {
    const w = world();
    set(w);
    w.workspace.record();
    expect(w.workspace.countdown).toBeNull();
    vi.advanceTimersByTime(5000);
    expect(w.started).toEqual([]);
    // "Retake" records the current phrase in "adr" mode: it has a phrase to record.
    w.workspace.record(true);
    vi.advanceTimersByTime(5000);
    expect(w.started).toEqual(retake ? ['adr:b'] : []);
  });
});

describe('shortcuts during the count-in', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('any action cancels it first; record, retake and cancel then do nothing more', () => {
    const w = world();
    for (const action of ['dubbing.record', 'dubbing.retake', 'dubbing.cancel']) {
      w.workspace.record();
      w.workspace.shortcut(action, () => w.workspace.record(action === 'dubbing.retake'));
      expect(w.workspace.countdown).toBeNull();
      vi.advanceTimersByTime(5000);
    }
    expect(w.started).toEqual([]);
    // Retaining a take does not stop a count-in by itself.
    let retained = false;
    w.workspace.record();
    w.workspace.shortcut('dubbing.take1', () => (retained = true));
    expect([w.workspace.countdown, retained]).toEqual([null, true]);
    vi.advanceTimersByTime(5000);
    expect(w.started).toEqual([]);
  });
});

describe('deleting takes', () => {
  test('the file goes to the trash and comes back with the take on undo', async () => {
    const w = world();
    await w.workspace.deleteTakes(['t1']);
    expect(dubbingOf(w.project()).takes).toEqual([]);
    expect([...w.disk.files]).toEqual([`${DIR}/.trash/t1.wav`]);
    expect(w.notices.at(-1)?.message).toBe('Prise supprimée. Ctrl+Z pour annuler.');
    w.notices.at(-1)!.undo!();
    await vi.waitFor(() => expect(dubbingOf(w.project()).takes).toHaveLength(1));
    expect([...w.disk.files]).toEqual([`${DIR}/t1.wav`]);
    expect(dubbingOf(w.project()).selectedTakeByPhrase.a).toBe('t1');
    await w.workspace.undo();
    expect(w.notices.at(-1)?.message).toBe('Aucune suppression à annuler');
  });

  test('erasing a phrase asks first, then every take of it goes in one undoable step', async () => {
    const w = world([
      take('t1', 'a', '2026-01-01T10:00:00Z', `${DIR}/t1.wav`),
      take('t2', 'a', '2026-01-01T11:00:00Z', `${DIR}/t2.wav`),
      take('t3', 'b', '2026-01-01T11:00:00Z', `${DIR}/t3.wav`),
    ]);
    w.workspace.askClearPhrase();
    expect(w.workspace.clearingPhraseId).toBe('a');
    expect(dubbingOf(w.project()).takes).toHaveLength(3);
    await w.workspace.confirmClearPhrase();
    expect(w.workspace.clearingPhraseId).toBeNull();
    expect(dubbingOf(w.project()).takes.map((t) => t.id)).toEqual(['t3']);
    expect(w.notices.at(-1)?.message).toBe('2 prises supprimées. Ctrl+Z pour annuler.');
    await w.workspace.undo();
    expect(w.notices.at(-1)?.message).toBe('2 prises rétablies');
    expect(dubbingOf(w.project()).selectedTakeByPhrase.a).toBe('t1');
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

describe('the transport', () => {
  test('the phrase replays from its pre-roll to its post-roll, then the picture goes back', () => {
    const w = world();
    w.setTime(3);
    w.workspace.replayPhrase();
    const [replay] = w.played;
    expect([replay.from, replay.stopAt]).toEqual([8, 14]);
    w.setTime(14);
    replay.onStop?.();
    expect(w.time()).toBe(3);
    w.workspace.restart();
    expect(w.played[1]).toMatchObject({ from: 0, stopAt: undefined });
  });

  test.each([
    ['the next phrase', (w: ReturnType<typeof world>) => w.workspace.step(1), 13],
    ['the first phrase', (w: ReturnType<typeof world>) => w.workspace.goTo(0), 10],
    ['a count-in', (w: ReturnType<typeof world>) => w.workspace.record(true), 8],
    ['a click on the band', (w: ReturnType<typeof world>) => w.workspace.pickAt(13.5), 13.5],
  ])('%s during a replay drops its stop: the picture is not sent back', (_, jump, at) => {
    vi.useFakeTimers();
    try {
      const w = world();
      w.setTime(3);
      w.workspace.replayPhrase();
      w.setTime(11);
      jump(w);
      expect(w.time()).toBe(at);
      w.workspace.cancelCountdown();
      w.playTo(16);
      expect(w.time()).toBe(16);
    } finally {
      vi.useRealTimers();
    }
  });

  test.each([
    ['inside the second phrase', 14, 1],
    ['between the phrases', 12.5, 0],
    ['before the first phrase', 3, 0],
  ])(
    'a click on the band %s: the phrase under it is current, the picture is there',
    (_, at, cursor) => {
      const w = world();
      w.workspace.pickAt(at);
      expect([w.workspace.cursorIndex, w.time()]).toEqual([cursor, at]);
    },
  );

  test('the next role: its phrase under the picture is current, the picture at its start', () => {
    const w = world();
    Object.assign(w.project(), {
      phrases: [...w.project().phrases, phrase('c', 20, 22, 'r2'), phrase('d', 30, 32, 'r2')],
    });
    w.setTime(3);
    w.workspace.replayPhrase();
    w.setTime(11);
    w.workspace.stepRole(1);
    expect([w.workspace.role(w.project()), w.workspace.cursorIndex, w.time()]).toEqual([
      'r2',
      0,
      20,
    ]);
    // The replay's stop (14 s) is behind: the picture plays on.
    w.playTo(25);
    expect(w.time()).toBe(25);
    w.workspace.stepRole(-1);
    expect([w.workspace.role(w.project()), w.workspace.cursorIndex, w.time()]).toEqual([
      'r1',
      1,
      13,
    ]);
  });

  test('a click on the band does nothing while a take is recorded', () => {
    const w = world();
    (w.recorder as { isRecording: boolean }).isRecording = true;
    w.workspace.pickAt(14);
    expect([w.workspace.cursorIndex, w.time()]).toEqual([0, 0]);
  });

  test("the film's sound is cut and given back at the volume it had, 100 at first", () => {
    const w = world();
    w.workspace.setFilmVolume(40);
    w.workspace.toggleFilmMute();
    expect(w.filmVolume()).toBe(0);
    w.workspace.toggleFilmMute();
    expect(w.filmVolume()).toBe(40);
    // Brought to 0 with the slider: given back at the volume it had before.
    w.workspace.setFilmVolume(0);
    w.workspace.toggleFilmMute();
    expect(w.filmVolume()).toBe(40);
    const fresh = world();
    fresh.workspace.setFilmVolume(0);
    fresh.workspace.setFilmVolume(0);
    fresh.workspace.toggleFilmMute();
    expect(fresh.filmVolume()).toBe(100);
  });
});

describe('the cursor following the picture', () => {
  // Lines a (10–12 s) and b (13–15 s).
  test.each([
    { what: 'to the line under the picture', cursor: 0, at: 13.5, expected: 1 },
    { what: 'to the next line between two', cursor: 1, at: 12.5, expected: 1 },
    { what: 'to the last line past the end', cursor: 0, at: 30, expected: 1 },
    {
      what: 'not during a replay, whose stop brings the picture back',
      cursor: 1,
      at: 11,
      replay: true,
      expected: 1,
    },
    { what: 'not during an "adr" take', cursor: 1, at: 11, kind: 'adr', expected: 1 },
    {
      what: 'during a continuous take, not before its first line',
      cursor: 0,
      at: 11,
      kind: 'continuous',
      from: 13,
      expected: 1,
    },
    {
      what: 'during a continuous take, on through its lines',
      cursor: 0,
      at: 11,
      kind: 'continuous',
      from: 10,
      expected: 0,
    },
  ])('$what', ({ cursor, at, replay, kind, from, expected }) => {
    const w = world();
    w.workspace.cursorIndex = cursor;
    if (replay) w.workspace.replayPhrase();
    Object.assign(w.recorder, { recordingKind: kind ?? null, recordingFromTime: from ?? null });
    w.workspace.follow(at);
    expect(w.workspace.cursorIndex).toBe(expected);
  });
});

describe('take rows', () => {
  test('the file is shown in the file manager, or said missing', async () => {
    const w = world();
    const [own] = dubbingOf(w.project()).takes;
    await w.workspace.reveal(own);
    expect(w.revealed).toEqual([own.filePath]);
    w.disk.files.clear();
    await w.workspace.reveal(own);
    expect(w.revealed).toHaveLength(1);
    expect(w.warnings).toEqual(['Le fichier de la prise est introuvable sur le disque.']);
  });

  test('take files gone from the disk are shown missing and told once, one or several', async () => {
    const w = world([
      take('t1', 'a', '2026-01-01T10:00:00Z', `${DIR}/t1.wav`),
      take('t2', 'a', '2026-01-01T11:00:00Z', `${DIR}/t2.wav`),
      take('t3', 'b', '2026-01-01T12:00:00Z', `${DIR}/t3.wav`),
    ]);
    w.disk.files.delete(`${DIR}/t1.wav`);
    await w.workspace.tidy();
    expect(w.workspace.missingFiles).toEqual([`${DIR}/t1.wav`]);
    // Found again while the player mixes: only the files not told yet count.
    w.workspace.markMissing([`${DIR}/t1.wav`, `${DIR}/t2.wav`, `${DIR}/t3.wav`]);
    w.workspace.markMissing([`${DIR}/t2.wav`]);
    expect(w.notices.map((n) => n.message)).toEqual([
      'Une prise est introuvable sur ce poste : elle n’est pas lue.',
      '2 prises sont introuvables sur ce poste : elles ne sont pas lues.',
    ]);
    expect(w.workspace.missingFiles).toEqual([`${DIR}/t1.wav`, `${DIR}/t2.wav`, `${DIR}/t3.wav`]);
  });

  test('an orphan take reattached to the current phrase is retained there when it had none', () => {
    const w = world([
      take('t1', 'a', '2026-01-01T10:00:00Z', `${DIR}/t1.wav`),
      take('t9', 'gone', '2026-01-01T09:00:00Z', `${DIR}/t9.wav`),
    ]);
    w.workspace.goTo(1);
    w.workspace.reattach('t9');
    const section = dubbingOf(w.project());
    expect(section.takes.find((t) => t.id === 't9')?.phraseId).toBe('b');
    expect(section.selectedTakeByPhrase).toEqual({ a: 't1', b: 't9' });
    // Onto a phrase that has a retained take: that one stays retained.
    w.workspace.goTo(0);
    w.workspace.reattach('t9');
    expect(dubbingOf(w.project()).selectedTakeByPhrase).toEqual({ a: 't1' });
  });

  test('the take above or below the retained one is retained; the trims are undone', () => {
    const w = world([
      take('t1', 'a', '2026-01-01T10:00:00Z', `${DIR}/t1.wav`),
      take('t2', 'a', '2026-01-01T11:00:00Z', `${DIR}/t2.wav`),
    ]);
    // Newest first: t2 is above t1.
    w.workspace.retainNeighbour(-1);
    expect(dubbingOf(w.project()).selectedTakeByPhrase.a).toBe('t2');
    w.workspace.retainNeighbour(-1);
    expect(dubbingOf(w.project()).selectedTakeByPhrase.a).toBe('t2');
    w.workspace.dragTake('t2', 'trim-start', 1);
    w.workspace.dragTake('t2', 'trim-end', -1);
    const trimmed = dubbingOf(w.project()).takes.find((t) => t.id === 't2');
    expect([trimmed?.trimStart, trimmed?.trimEnd]).toEqual([1, 1]);
    w.workspace.showWholeTake('t2');
    const t2 = dubbingOf(w.project()).takes.find((t) => t.id === 't2');
    expect([t2?.trimStart, t2?.trimEnd]).toEqual([0, 0]);
  });
});

describe('clicks on take rows', () => {
  const plain = { ctrlKey: false, metaKey: false, shiftKey: false };
  const clicks = {
    plain,
    ctrl: { ...plain, ctrlKey: true },
    cmd: { ...plain, metaKey: true },
    shift: { ...plain, shiftKey: true },
  };
  type Click = [keyof typeof clicks, string];
  /** Four takes of phrase "a", listed newest first: t4, t3, t2, t1; t1 is retained. */
  const fourTakes = () =>
    world(
      ['t1', 't2', 't3', 't4'].map((id, i) =>
        take(id, 'a', `2026-01-01T1${i}:00:00Z`, `${DIR}/${id}.wav`),
      ),
    );

  test.each<[string, Click[], string[], string]>([
    ['a plain click retains', [['plain', 't3']], [], 't3'],
    [
      'Ctrl marks without retaining',
      [
        ['ctrl', 't2'],
        ['ctrl', 't4'],
      ],
      ['t2', 't4'],
      't1',
    ],
    [
      'Ctrl twice unmarks',
      [
        ['ctrl', 't2'],
        ['ctrl', 't2'],
      ],
      [],
      't1',
    ],
    ['Cmd marks as Ctrl does', [['cmd', 't3']], ['t3'], 't1'],
    [
      'Shift marks from the last clicked, upwards',
      [
        ['ctrl', 't1'],
        ['shift', 't3'],
      ],
      ['t3', 't2', 't1'],
      't1',
    ],
    [
      'Shift marks from the last clicked, downwards',
      [
        ['plain', 't4'],
        ['shift', 't2'],
      ],
      ['t4', 't3', 't2'],
      't4',
    ],
    ['Shift without a click before marks that take', [['shift', 't2']], ['t2'], 't1'],
    [
      'Shift ranges from the last Shift-click',
      [
        ['ctrl', 't4'],
        ['shift', 't3'],
        ['shift', 't1'],
      ],
      ['t3', 't2', 't1'],
      't1',
    ],
    [
      'a plain click clears the marks',
      [
        ['ctrl', 't2'],
        ['ctrl', 't3'],
        ['plain', 't4'],
      ],
      [],
      't4',
    ],
  ])('%s', (_, sequence, marked, retained) => {
    const w = fourTakes();
    for (const [kind, id] of sequence) {
      const clicked = dubbingOf(w.project()).takes.find((t) => t.id === id)!;
      w.workspace.click(clicked, clicks[kind]);
    }
    expect(w.workspace.markedTakeIds).toEqual(marked);
    expect(dubbingOf(w.project()).selectedTakeByPhrase.a).toBe(retained);
  });

  test('a take clicked on another phrase before does not anchor a Shift range here', () => {
    const w = world([
      take('t1', 'a', '2026-01-01T10:00:00Z', `${DIR}/t1.wav`),
      take('t2', 'a', '2026-01-01T11:00:00Z', `${DIR}/t2.wav`),
      take('t3', 'b', '2026-01-01T12:00:00Z', `${DIR}/t3.wav`),
    ]);
    const byId = (id: string) => dubbingOf(w.project()).takes.find((t) => t.id === id)!;
    w.workspace.goTo(1);
    w.workspace.click(byId('t3'), clicks.ctrl);
    w.workspace.goTo(0);
    w.workspace.click(byId('t1'), clicks.shift);
    expect(w.workspace.markedTakeIds).toEqual(['t1']);
  });

  test.each([
    ['read-only', (w: ReturnType<typeof world>) => w.setReadOnly(true)],
    [
      'while a take is recorded',
      (w: ReturnType<typeof world>) =>
        ((w.recorder as { isRecording: boolean }).isRecording = true),
    ],
  ])('%s, clicks neither retain nor mark', (_, lock) => {
    const w = fourTakes();
    lock(w);
    const [t4, t3] = dubbingOf(w.project()).takes.slice().reverse();
    w.workspace.click(t4, clicks.plain);
    w.workspace.click(t3, clicks.ctrl);
    w.workspace.click(t4, clicks.shift);
    expect(w.workspace.markedTakeIds).toEqual([]);
    expect(dubbingOf(w.project()).selectedTakeByPhrase.a).toBe('t1');
  });
});
