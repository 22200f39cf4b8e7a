/**
 * What keeps a take from starting: another capture of the microphone in progress (a dictation
 * onto the band). Each registers a test of whether it is running; a take starts only while none
 * is. The tests read reactive state, so a view that shows the record control follows them.
 */
const blockers = new Set<() => boolean>();

/** Registers `running`; returns the removal. */
export function addCaptureBlocker(running: () => boolean): () => void {
  blockers.add(running);
  return () => void blockers.delete(running);
}

export function captureBlocked(): boolean {
  for (const running of blockers) if (running()) return true;
  return false;
}
