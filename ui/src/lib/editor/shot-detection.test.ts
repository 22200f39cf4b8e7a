import { describe, expect, it, vi } from 'vitest';
import {
  CANCELLED_STATUS,
  foundText,
  NO_VIDEO_MESSAGE,
  sensitivityLabel,
  ShotDetection,
  shotStatusItem,
  VIDEO_MISSING_MESSAGE,
} from './shot-detection.svelte';
import type { ZezeraProject } from '$lib/document';
import { band, editorOver, type BandSketch } from './test-band';

type Handler = (message: { payload: { progress: number | null; foundCount: number } }) => void;

/** The native side as the detection sees it: `answer` decides how `detect_shots` ends. */
function nativeSide(answer: (args: Record<string, unknown>, emit: Handler) => Promise<unknown>) {
  let handler: Handler | null = null;
  const stop = vi.fn();
  const calls: [string, Record<string, unknown> | undefined][] = [];
  return {
    calls,
    stop,
    invoke: async <T>(command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      return (command === 'detect_shots' ? await answer(args ?? {}, handler!) : null) as T;
    },
    listen: async <T>(_event: string, h: (message: { payload: T }) => void) => {
      handler = h as unknown as Handler;
      return stop;
    },
    videoSource: async (project: ZezeraProject) => ({ videoPath: project.video.source!.path }),
  };
}

const WITH_PLANS: BandSketch = {
  change: (p) => ({
    ...p,
    bookmarks: [{ id: 'm', timecode: 1, timecodeString: '', label: 'Porte', source: 'manual' }],
  }),
};

describe('shot detection', () => {
  it('sends the clamped threshold, shows progress and applies the found times', async () => {
    const native = nativeSide(async (_args, emit) => {
      emit({ payload: { progress: 0.5, foundCount: 2 } });
      return [2.5, 7];
    });
    const { editor } = editorOver(band(WITH_PLANS));
    const detection = new ShotDetection(editor, { ...native, notice: vi.fn() });
    const run = detection.detect(2);
    expect(await run).toBe(true);
    expect(native.calls[0]).toEqual([
      'detect_shots',
      { videoPath: '/films/essai.mp4', threshold: 0.95, durationSeconds: 60 },
    ]);
    expect([detection.progress, detection.foundCount, detection.running]).toEqual([0.5, 2, false]);
    expect(editor.project!.bookmarks.map((b) => [b.timecode, b.source])).toEqual([
      [1, 'manual'],
      [2.5, 'auto'],
      [7, 'auto'],
    ]);
    expect(native.stop).toHaveBeenCalled();
  });

  it('reports "cancelled" as Annulé and changes nothing', async () => {
    const native = nativeSide(async () => {
      throw 'cancelled';
    });
    const { editor } = editorOver(band(WITH_PLANS));
    const detection = new ShotDetection(editor, { ...native, notice: vi.fn() });
    expect(await detection.detect(0.3)).toBe(false);
    expect(detection.status).toBe(CANCELLED_STATUS);
    expect(editor.history.canUndo).toBe(false);
  });

  it('until the native side has it, the failure text is shown as it comes', async () => {
    const text = 'Fonction non disponible dans cette version : detect_shots';
    const native = nativeSide(async () => {
      throw new Error(text);
    });
    const { editor } = editorOver(band());
    const detection = new ShotDetection(editor, { ...native, notice: vi.fn() });
    await detection.detect(0.3);
    expect(detection.status).toBe(text);
  });

  it('drops the result when another project was opened meanwhile', async () => {
    let finish: (times: number[]) => void = () => {};
    const native = nativeSide(() => new Promise((resolve) => (finish = resolve)));
    const { editor, session } = editorOver(band(WITH_PLANS));
    const detection = new ShotDetection(editor, { ...native, notice: vi.fn() });
    const run = detection.detect(0.3);
    await new Promise((settled) => setTimeout(settled, 0));
    await detection.cancel();
    session.install(band(), { userPath: null, workingCopy: null });
    finish([3]);
    expect(await run).toBe(false);
    expect(detection.status).toBe(CANCELLED_STATUS);
    expect(native.calls.map(([command]) => command)).toEqual([
      'detect_shots',
      'cancel_shot_detection',
    ]);
    expect(editor.project!.bookmarks).toEqual([]);
  });

  it.each([
    [
      'no video',
      band({ change: (p) => ({ ...p, video: { ...p.video, source: undefined } }) }),
      {},
      NO_VIDEO_MESSAGE,
    ],
    [
      'its video neither here nor online',
      band(),
      { videoSource: async () => null },
      VIDEO_MISSING_MESSAGE,
    ],
  ])('refuses with %s', async (_case, doc, ports, message) => {
    const native = nativeSide(async () => []);
    const notice = vi.fn();
    const { editor } = editorOver(doc);
    const detection = new ShotDetection(editor, { ...native, notice, ...ports });
    expect(await detection.detect(0.3)).toBe(false);
    expect(notice).toHaveBeenCalledWith(message);
    expect(native.calls).toEqual([]);
  });

  it('reads the picture where its source says, with the token of an online one', async () => {
    const native = nativeSide(async () => []);
    const { editor } = editorOver(band());
    const detection = new ShotDetection(editor, {
      ...native,
      notice: vi.fn(),
      videoSource: async () => ({ videoPath: 'https://cloud/v.m3u8', bearerToken: 'jeton' }),
    });
    await detection.detect(0.01);
    expect(native.calls[0][1]).toMatchObject({
      videoPath: 'https://cloud/v.m3u8',
      threshold: 0.05,
      bearerToken: 'jeton',
    });
  });

  it('is cancelled while its source is looked for, and a second run waits for the first', async () => {
    let found: (source: { videoPath: string }) => void = () => {};
    const native = nativeSide(async () => []);
    const { editor } = editorOver(band());
    const detection = new ShotDetection(editor, {
      ...native,
      notice: vi.fn(),
      videoSource: () => new Promise((resolve) => (found = resolve)),
    });
    const run = detection.detect(0.3);
    expect(await detection.detect(0.3)).toBe(false);
    await detection.cancel();
    found({ videoPath: '/films/essai.mp4' });
    expect(await run).toBe(false);
    expect([detection.status, detection.running]).toEqual([CANCELLED_STATUS, false]);
    expect(native.calls.map(([command]) => command)).toEqual(['cancel_shot_detection']);
  });

  it.each([
    [0.2, 'Basse (0,20)'],
    [0.3, 'Moyenne (0,30)'],
    [0.45, 'Élevée (0,45)'],
  ])('sensitivity %f reads %s', (threshold, label) => {
    expect(sensitivityLabel(threshold)).toBe(label);
  });

  it('counts plans found in French', () => {
    expect([foundText(1), foundText(3)]).toEqual(['1 plan trouvé', '3 plans trouvés']);
  });
});

describe('shot detection status item', () => {
  const chip = (detection: ShotDetection) => {
    const item = shotStatusItem(detection);
    return item && [item.id, item.label, item.progress, item.tone, item.active];
  };
  it.each<[string, () => Promise<unknown>, unknown]>([
    ['found its plans', async () => [3], null],
    ['was cancelled', () => Promise.reject('cancelled'), null],
    [
      'failed',
      () => Promise.reject(new Error('Flux illisible')),
      ['shot', 'Détection des plans', null, 'error', false],
    ],
  ])('shows its rounded percent while running, then after it %s', async (_, end, after) => {
    let during: unknown = null;
    const native = nativeSide(async (_args, emit) => {
      emit({ payload: { progress: 0.456, foundCount: 1 } });
      during = chip(detection);
      return end();
    });
    const { editor } = editorOver(band());
    const detection = new ShotDetection(editor, { ...native, notice: vi.fn() });
    expect(chip(detection), 'never run').toBeNull();
    await detection.detect(0.3);
    expect(during).toEqual(['shot', 'Détection des plans', 46, 'progress', true]);
    expect(chip(detection)).toEqual(after);
  });
});
