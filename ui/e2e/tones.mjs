// Reading tones out of a 48 kHz recording, for the end-to-end tests and the playback benchmarks.

/** Power of `frequency` in `samples[from, from + length)` of a 48 kHz recording (Goertzel). */
export function tonePower(samples, from, length, frequency) {
  const k = 2 * Math.cos((2 * Math.PI * frequency) / 48_000);
  let s1 = 0;
  let s2 = 0;
  for (let i = from; i < from + length; i++) {
    const s = samples[i] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / (length * length);
}
