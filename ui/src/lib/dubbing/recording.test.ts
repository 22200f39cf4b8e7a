import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { DubbingSection, ZezeraProject } from '$lib/document/types';
import type { RecorderOptions, RecorderResult } from './mic-recorder';
import { micFailure } from './mic';
import { Picture, type PictureElement } from './picture';
import { TakeRecorder, WRITE_FAILED, type RecordingPorts } from './recording.svelte';
import { dubbingOf } from './takes';
import { phrase, project } from './testing';

/** A media element whose time the test moves; play and pause fire their events. */
class FakeVideo extends EventTarget implements PictureElement {
  currentTime = 0;
  paused = true;
  async play(): Promise<void> {
    this.paused = false;
    queueMicrotask(() => this.dispatchEvent(new Event('playing')));
  }
  pause(): void {
    if (this.paused) return;
    this.paused = true;
    this.dispatchEvent(new Event('pause'));
  }
  /** Plays on to `time`. */
  reach(time: number): void {
    this.currentTime = time;
    this.dispatchEvent(new Event('timeupdate'));
  }
}

class FakeRecorder {
  options: RecorderOptions | null = null;
  length = 0;
  firstChunkAt: number | null = null;
  async start(_device: string | null, options: RecorderOptions): Promise<void> {
    this.options = options;
  }
  /** `seconds` of a constant level, at 48 kHz, in worklet blocks. */
  feed(seconds: number, level = 0.3): void {
    this.firstChunkAt ??= 1000;
    for (let i = 0; i < (seconds * 48_000) / 128; i++) {
      this.options!.onBlock(new Float32Array(128).fill(level));
      this.length += 128;
    }
  }
  stop(): RecorderResult {
    return {
      length: this.length,
      sampleRate: 48_000,
      firstChunkAt: this.firstChunkAt,
      deviceLost: false,
    };
  }
  cancel(): void {}
}

/** The open project, the disk and the calls, as the recorder's ports see them. */
function world(
  phrases = [phrase('a', 10, 12), phrase('b', 13, 15)],
  overrides: Partial<RecordingPorts> = {},
) {
  const video = new FakeVideo();
  const recorder = new FakeRecorder();
  const projects: Record<string, ZezeraProject> = {
    p1: project('p1', phrases),
    p2: project('p2', []),
  };
  const state = { open: 'p1' as string | null, generation: 1, failWrites: 0 };
  const written: { takeId: string; keep: number[][] }[] = [];
  const discarded: string[] = [];
  let ids = 0;
  const ports: RecordingPorts = {
    project: () => (state.open ? projects[state.open] : null),
    generation: () => state.generation,
    readOnly: () => false,
    updateDubbing: (change: (section: DubbingSection) => DubbingSection) => {
      const open = projects[state.open!];
      projects[state.open!] = { ...open, dubbing: change(dubbingOf(open)) };
    },
    settings: () => ({ preRoll: 2, postRoll: 2, latency: 0.05 }),
    picture: () => picture,
    prepareCapture: async () => () => {},
    newRecorder: () => recorder,
    micDevice: async () => null,
    micFailure: (error) => micFailure(error, null),
    sendChunk: async () => 0,
    writeTakeWav: async (args) => {
      if (state.failWrites > 0) {
        state.failWrites--;
        throw 'No space left on device';
      }
      written.push({ takeId: args.takeId, keep: args.keep.map((r) => [...r]) });
      return `/rec/${args.projectId}/${args.takeId}.wav`;
    },
    discardCapture: async (_project, capture) => void discarded.push(capture),
    newId: () => `id-${++ids}`,
    now: () => new Date('2026-12-18T03:00:00Z'),
    captureBlocked: () => false,
    ...overrides,
  };
  let now = 1120;
  const picture = new Picture(video, () => now);
  return {
    video,
    recorder,
    projects,
    state,
    written,
    discarded,
    takes: (id = 'p1') => dubbingOf(projects[id]).takes,
    rec: new TakeRecorder(ports),
    setNow: (value: number) => (now = value),
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('recording an "adr" take', () => {
  test('the take is placed at its anchor and cut from the capture without the stall', async () => {
    const w = world();
    const recording = w.rec.recordAdrTake(w.projects.p1.phrases[0]);
    await settle();
    // Picture started at page 1120 ms at 8.000 s; the first block came at 1000 ms.
    expect(w.video.currentTime).toBe(8);
    w.recorder.feed(1);
    w.video.dispatchEvent(new Event('waiting'));
    w.setNow(1620);
    w.video.dispatchEvent(new Event('playing'));
    w.recorder.feed(5);
    w.video.reach(14);
    await recording;

    const [take] = w.takes();
    expect(take).toMatchObject({ phraseId: 'a', source: 'adr', offset: 0, gain: 1 });
    expect(take.anchorTime).toBeCloseTo(7.93, 9);
    // The stall from 1120 ms to 1620 ms is 0.5 s of the recording from 0.12 s on.
    expect(w.written[0].keep).toEqual([
      [0, 5760],
      [29760, 288000],
    ]);
    expect(take.duration).toBeCloseTo(5.5, 9);
    expect(w.rec.notice).toContain('La vidéo a calé 0,5 s');
    expect(dubbingOf(w.projects.p1).selectedTakeByPhrase.a).toBe(take.id);
    expect(w.discarded).toHaveLength(1);
    expect(w.rec.isRecording).toBe(false);
  });

  test('pausing the picture by hand drops the take and its capture', async () => {
    const w = world();
    const recording = w.rec.recordAdrTake(w.projects.p1.phrases[0]);
    await settle();
    w.recorder.feed(1);
    w.video.currentTime = 9;
    w.video.pause();
    await recording;
    expect(w.takes()).toEqual([]);
    expect(w.discarded).toHaveLength(1);
  });

  test.each([
    { at: 11.5, action: 'cancel', takes: 0 },
    { at: 12.4, action: 'finish', takes: 1 },
  ])('the stop control at $at s, phrase ending at 12 s: $action', async ({ at, action, takes }) => {
    const w = world();
    const recording = w.rec.recordAdrTake(w.projects.p1.phrases[0]);
    await settle();
    expect(w.rec.stopAction()).toBe('cancel');
    w.recorder.feed(at - 8);
    w.video.reach(at);
    expect(w.rec.stopAction()).toBe(action);
    w.rec.stop();
    await recording;
    expect(w.video.paused).toBe(true);
    expect(w.takes()).toHaveLength(takes);
    expect(w.rec.isRecording).toBe(false);
    // Kept, the take ends where the picture was stopped; the picture goes back to the phrase.
    if (takes) expect(w.takes()[0].duration).toBeCloseTo(at - 8, 2);
    expect(w.video.currentTime).toBe(10);
  });

  test('nothing captured: the no-signal failure, no take', async () => {
    const w = world();
    const recording = w.rec.recordAdrTake(w.projects.p1.phrases[0]);
    await settle();
    w.video.reach(14);
    await recording;
    expect(w.takes()).toEqual([]);
    expect(w.rec.micFailure?.kind).toBe('no-signal');
  });
});

describe('starting a take', () => {
  test('the microphone opens while the player still settles its plan', async () => {
    let settled!: (release: () => void) => void;
    const w = world(undefined, {
      prepareCapture: () => new Promise((resolve) => (settled = resolve)),
    });
    const recording = w.rec.recordAdrTake(w.projects.p1.phrases[0]);
    await settle();
    expect(w.recorder.options).not.toBeNull();
    expect(w.video.paused).toBe(true);
    settled(() => {});
    await settle();
    expect(w.video.paused).toBe(false);
    w.recorder.feed(6);
    w.video.reach(14);
    await recording;
    expect(w.takes()).toHaveLength(1);
  });

  test('none starts while a dictation holds the microphone', async () => {
    const start = vi.fn();
    const w = world(undefined, { captureBlocked: () => true });
    w.recorder.start = start;
    await w.rec.recordAdrTake(w.projects.p1.phrases[0]);
    await w.rec.recordContinuousTake(w.projects.p1.phrases[0], 8);
    expect(start).not.toHaveBeenCalled();
    expect(w.rec.isRecording).toBe(false);
    expect(w.video.paused).toBe(true);
  });

  const micRefused = () => Promise.reject(new DOMException('refusé', 'NotAllowedError'));
  const playerRefused = () => Promise.reject(new Error('Sortie audio en préparation'));
  test.each([
    {
      what: 'the microphone',
      micDevice: micRefused,
      released: 1,
      failure: 'permission',
      notice: null,
    },
    {
      what: 'the player',
      prepareCapture: playerRefused,
      released: 0,
      failure: undefined,
      notice: 'Sortie audio en préparation',
    },
  ])('a start refused by $what releases what was taken and records nothing', async (row) => {
    const release = vi.fn();
    const cancel = vi.fn();
    const w = world(undefined, {
      prepareCapture: row.prepareCapture ?? (async () => release),
      ...(row.micDevice ? { micDevice: row.micDevice } : {}),
    });
    w.recorder.cancel = cancel;
    await w.rec.recordAdrTake(w.projects.p1.phrases[0]);
    expect(release).toHaveBeenCalledTimes(row.released);
    expect(cancel).toHaveBeenCalled();
    expect(w.video.paused).toBe(true);
    expect(w.rec.micFailure?.kind).toBe(row.failure);
    expect(w.rec.notice).toBe(row.notice);
    expect(w.takes()).toEqual([]);
    expect(w.discarded).toHaveLength(1);
    expect(w.rec.isRecording).toBe(false);
  });
});

describe('a continuous take', () => {
  test.each([
    { failWrites: 0, recorded: 2 },
    { failWrites: 1, recorded: 0 },
  ])(
    'is cut into one take per phrase, each at its place, stopping on its own (failed writes: $failWrites)',
    async ({ failWrites, recorded }) => {
      const w = world();
      w.state.failWrites = failWrites;
      // The picture starts as the first block arrives.
      w.setNow(1000);
      const recording = w.rec.recordContinuousTake(w.projects.p1.phrases[0], 8);
      await settle();
      w.recorder.feed(9.25);
      w.video.reach(17.25);
      await recording;
      // The summary counts the takes written: those waiting for "Réessayer" are not recorded yet.
      expect(w.rec.takeSummary).toEqual({ recorded, issues: [] });
      if (failWrites) await w.rec.retryPendingTakes();
      const takes = w.takes();
      expect(takes.map((t) => [t.phraseId, t.anchorTime, t.trimStart, t.trimEnd])).toEqual([
        ['a', 8.05, undefined, 1.5],
        ['b', 11.05, 1.5, undefined],
      ]);
      expect(w.written.map((write) => write.keep)).toEqual([[[0, 288000]], [[144000, 432000]]]);
    },
  );
});

describe('a picture that stalls for good', () => {
  test.each([
    {
      kind: 'adr',
      record: (w: ReturnType<typeof world>) => w.rec.recordAdrTake(w.projects.p1.phrases[0]),
    },
    {
      kind: 'continuous',
      record: (w: ReturnType<typeof world>) =>
        w.rec.recordContinuousTake(w.projects.p1.phrases[0], 8),
    },
  ])('ends the $kind take 10 s into the stall, keeping what came before it', async ({ record }) => {
    vi.useFakeTimers();
    try {
      const w = world();
      w.setNow(1000);
      const recording = record(w);
      await vi.advanceTimersByTimeAsync(0);
      w.recorder.feed(4);
      w.video.reach(12);
      // The sound waits for a picture that never comes back; the microphone records on.
      w.setNow(5000);
      w.video.dispatchEvent(new Event('waiting'));
      w.recorder.feed(10);
      await vi.advanceTimersByTimeAsync(9_900);
      expect(w.rec.isRecording).toBe(true);
      w.setNow(15_000);
      await vi.advanceTimersByTimeAsync(100);
      await recording;
      expect(w.video.paused).toBe(true);
      expect(w.rec.isRecording).toBe(false);
      expect(w.takes().map((t) => t.phraseId)).toEqual(['a']);
      // The recording holds the 4 s before the stall; the 10 s of frozen picture are cut out.
      expect(w.written[0].keep).toEqual([[0, 4 * 48_000]]);
      expect(w.rec.notice).toContain('La vidéo a calé 10,0 s');
    } finally {
      vi.useRealTimers();
    }
  });

  test('a stall the picture comes back from within 10 s leaves the take recording', async () => {
    vi.useFakeTimers();
    try {
      const w = world();
      const recording = w.rec.recordAdrTake(w.projects.p1.phrases[0]);
      await vi.advanceTimersByTimeAsync(0);
      w.recorder.feed(2);
      w.video.dispatchEvent(new Event('waiting'));
      await vi.advanceTimersByTimeAsync(9_000);
      w.video.dispatchEvent(new Event('playing'));
      await vi.advanceTimersByTimeAsync(9_000);
      w.video.dispatchEvent(new Event('waiting'));
      await vi.advanceTimersByTimeAsync(9_000);
      expect(w.rec.isRecording).toBe(true);
      w.video.dispatchEvent(new Event('playing'));
      w.recorder.feed(4);
      w.video.reach(14);
      await recording;
      expect(w.takes()).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('a take that could not be written', () => {
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  /** Records a take of the first phrase, its write failing as `w.state.failWrites` says. */
  async function recordUnwritten(w: ReturnType<typeof world>): Promise<void> {
    const recording = w.rec.recordAdrTake(w.projects.p1.phrases[0]);
    await settle();
    w.recorder.feed(6);
    w.video.reach(14);
    await recording;
  }

  test('is reported, kept through a project switch and written by "Réessayer"', async () => {
    const w = world();
    w.state.failWrites = 1;
    await recordUnwritten(w);
    expect(w.rec.notice).toBe(WRITE_FAILED);
    expect(w.rec.pendingHere).toHaveLength(1);
    expect(w.discarded).toEqual([]);

    // Another project, then back.
    w.rec.reset();
    w.state.open = 'p2';
    w.state.generation++;
    expect(w.rec.pendingHere).toEqual([]);
    await w.rec.retryPendingTakes();
    expect(w.takes('p2')).toEqual([]);
    w.rec.reset();
    w.state.open = 'p1';
    w.state.generation++;
    expect(w.rec.pendingHere).toHaveLength(1);

    await w.rec.retryPendingTakes();
    expect(w.takes()).toHaveLength(1);
    expect(w.rec.pending).toEqual([]);
    expect(w.discarded).toHaveLength(1);
  });

  test('keeps its failure told while "Réessayer" is refused, and clears it once written', async () => {
    const w = world();
    w.state.failWrites = 2;
    await recordUnwritten(w);
    await w.rec.retryPendingTakes();
    expect(w.rec.notice).toBe(WRITE_FAILED);
    expect(w.takes()).toEqual([]);
    await w.rec.retryPendingTakes();
    expect(w.takes()).toHaveLength(1);
    expect(w.rec.notice).toBeNull();
  });

  test('waits while the project is read-only, and is written once it may be changed again', async () => {
    let readOnly = false;
    const w = world(undefined, { readOnly: () => readOnly });
    w.state.failWrites = 1;
    await recordUnwritten(w);
    readOnly = true;
    await w.rec.retryPendingTakes();
    expect(w.written).toEqual([]);
    expect(w.takes()).toEqual([]);
    expect(w.rec.pendingHere).toHaveLength(1);
    readOnly = false;
    await w.rec.retryPendingTakes();
    expect(w.takes()).toHaveLength(1);
  });
});
