import { describe, expect, test } from 'vitest';
import { dubbingControls, type ControlContext } from './controls';

const idle: ControlContext = {
  readOnly: false,
  recording: false,
  countingIn: false,
  hasPhrase: true,
  noPhraseAhead: false,
  captureBlocked: false,
};

describe('the dubbing controls offered', () => {
  test.each([
    [
      'a writable project, idle',
      {},
      { record: true, retake: true, edit: true, takeSettings: true },
    ],
    [
      'read-only',
      { readOnly: true },
      { record: false, retake: false, edit: false, takeSettings: true },
    ],
    // A take or a count-in started before the project became read-only can still be stopped.
    [
      'read-only while recording',
      { readOnly: true, recording: true },
      { record: true, retake: false, edit: false, takeSettings: false },
    ],
    [
      'read-only while counting in',
      { readOnly: true, countingIn: true },
      { record: true, retake: false, edit: false, takeSettings: true },
    ],
    [
      'recording',
      { recording: true },
      { record: true, retake: false, edit: false, takeSettings: false },
    ],
    [
      'no current phrase',
      { hasPhrase: false },
      { record: false, retake: false, edit: true, takeSettings: true },
    ],
    // "Plus de réplique après ce point": retaking the current phrase still makes sense.
    [
      'no phrase ahead',
      { noPhraseAhead: true },
      { record: false, retake: true, edit: true, takeSettings: true },
    ],
    [
      'no phrase ahead, counting in',
      { noPhraseAhead: true, countingIn: true },
      { record: true, retake: true, edit: true, takeSettings: true },
    ],
    // A dictation holds the microphone: no take starts, one already running can be stopped.
    [
      'during a dictation',
      { captureBlocked: true },
      { record: false, retake: false, edit: true, takeSettings: true },
    ],
    [
      'during a dictation, counting in',
      { captureBlocked: true, countingIn: true },
      { record: true, retake: false, edit: true, takeSettings: true },
    ],
  ] as const)('%s', (_, change, expected) => {
    expect(dubbingControls({ ...idle, ...change })).toEqual(expected);
  });
});
