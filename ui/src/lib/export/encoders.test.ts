import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeRuntime, uninstallRuntime } from '$lib/bridge/fake-runtime';

import { encoderChoiceLabel, OFFERED_ENCODERS, offeredChoice } from './encoders';

afterEach(() => uninstallRuntime());

// Importing the module afresh takes a while on a loaded machine.
const IMPORT_MS = 30_000;

/** A fresh module: the detection is kept for the whole run of the program. */
async function freshEncoders() {
  vi.resetModules();
  return import('./encoders');
}

describe('encoder detection', () => {
  it(
    'asks once; every caller shares the answer',
    async () => {
      const shell = new FakeRuntime().install();
      const answer = { videotoolbox: false, nvenc: false, amf: false, qsv: false, software: true };
      shell.answer('detect_video_encoders', () => answer);
      const { detectEncoders } = await freshEncoders();
      const [first, second] = await Promise.all([detectEncoders(), detectEncoders()]);
      expect([first, second]).toEqual([answer, answer]);
      await detectEncoders();
      expect(shell.calls.filter((c) => c.command === 'detect_video_encoders')).toHaveLength(1);
    },
    IMPORT_MS,
  );

  it.each([
    ['the failure says why', 'ffmpeg introuvable', 'ffmpeg introuvable'],
    ['a failure without a word', '', 'Detection des encodeurs video impossible.'],
  ])(
    '%s',
    async (_, thrown, message) => {
      const shell = new FakeRuntime().install();
      shell.answer('detect_video_encoders', () => {
        throw thrown;
      });
      const { detectEncoders } = await freshEncoders();
      await expect(detectEncoders()).rejects.toThrow(message);
    },
    IMPORT_MS,
  );

  it(
    'asks again after a failure: one made before FFmpeg was ready does not stay',
    async () => {
      const shell = new FakeRuntime().install();
      const answer = { videotoolbox: false, nvenc: true, amf: false, qsv: false, software: true };
      let ready = false;
      shell.answer('detect_video_encoders', () => {
        if (!ready) throw 'FFmpeg pas encore prêt';
        return answer;
      });
      const { detectEncoders } = await freshEncoders();
      await expect(detectEncoders()).rejects.toThrow('FFmpeg pas encore prêt');
      ready = true;
      await expect(detectEncoders()).resolves.toEqual(answer);
    },
    IMPORT_MS,
  );
});

describe('the encoder list', () => {
  const here = { videotoolbox: false, nvenc: false, amf: false, qsv: true, software: true };

  it("offers this system's encoders, those the detection did not find marked unavailable", () => {
    expect(OFFERED_ENCODERS.map((id) => encoderChoiceLabel(id, here))).toEqual([
      'Auto (Quick Sync)',
      'NVENC (indisponible)',
      'AMF (indisponible)',
      'Intel Quick Sync',
      'Logiciel (CPU)',
    ]);
    expect(OFFERED_ENCODERS.map((id) => encoderChoiceLabel(id, null))).toEqual([
      'Auto (recommandé)',
      'NVIDIA NVENC',
      'AMD AMF',
      'Intel Quick Sync',
      'Logiciel (CPU)',
    ]);
  });

  it.each([
    ['an offered encoder stays', 'qsv', 'qsv'],
    ["another system's encoder reads as auto", 'videotoolbox', 'auto'],
    ['an unknown name reads as auto', 'h264_magic', 'auto'],
  ])('%s', (_, stored, choice) => {
    expect(offeredChoice(stored)).toBe(choice);
  });
});
