/*
 * The waveform of a take file: its peaks, 200 per second, each the largest |sample| of its slice
 * on the first channel. The native side reads the WAV block by block and answers only the
 * peaks, so a long take never crosses the bridge nor sits in the page whole.
 */
import { invoke } from '$lib/bridge';
import { peaksFromBase64 } from '$lib/band/waveform-tiles';

export const TAKE_PEAKS_PER_SECOND = 200;

/** What `get_take_peaks` answers: little-endian 32-bit float peaks, and the file's seconds. */
interface TakePeaksAnswer {
  peaksB64: string;
  duration: number;
}

/** The peaks of the take file at `filePath`; rejects with the French reason it cannot be read. */
export async function readTakePeaks(filePath: string): Promise<Float32Array> {
  const answer = await invoke<TakePeaksAnswer>('get_take_peaks', {
    filePath,
    peaksPerSec: TAKE_PEAKS_PER_SECOND,
  });
  return peaksFromBase64(answer.peaksB64);
}
