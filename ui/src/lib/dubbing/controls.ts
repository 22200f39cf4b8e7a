/*
 * Which controls of the dubbing workspace a person may use now. A read-only project is only
 * listened to and walked through; while a take is recorded the project and the take's settings
 * stay as they were, and the record control is there to stop it.
 */

export interface ControlContext {
  readOnly: boolean;
  recording: boolean;
  countingIn: boolean;
  /** The queue has a current phrase. */
  hasPhrase: boolean;
  /** Continuous mode, the cursor on the last phrase and the picture past it. */
  noPhraseAhead: boolean;
  /** Another capture of the microphone runs (a dictation). */
  captureBlocked: boolean;
}

export interface DubbingControls {
  /** Records; stops the take while recording; interrupts the count-in. */
  record: boolean;
  retake: boolean;
  /**
   * Everything that changes the project: retaining, marking, gain, offset, trims, renaming,
   * deleting and reattaching takes, and the microphone latency.
   */
  edit: boolean;
  /** The mode, the rolls and the count-in: a take keeps those it started with. */
  takeSettings: boolean;
}

export function dubbingControls(context: ControlContext): DubbingControls {
  const { readOnly, recording, countingIn, hasPhrase, noPhraseAhead, captureBlocked } = context;
  const mayStart = !readOnly && hasPhrase && !captureBlocked;
  return {
    record: recording || countingIn || (mayStart && !noPhraseAhead),
    retake: !recording && mayStart,
    edit: !readOnly && !recording,
    takeSettings: !recording,
  };
}
