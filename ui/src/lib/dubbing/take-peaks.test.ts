import { describe, expect, test } from 'vitest';
import { wavPeaks } from './take-peaks';

type Encoding = { tag: number; bits: number; extensible?: boolean };

/** A mono or stereo WAV of `samples` (first channel; the second holds their opposite). */
function wav(samples: number[], { tag, bits, extensible }: Encoding, channels = 1, rate = 1000) {
  const bytesPer = bits / 8;
  const data = new DataView(new ArrayBuffer(samples.length * bytesPer * channels));
  samples.forEach((value, frame) => {
    for (let channel = 0; channel < channels; channel++) {
      const v = channel === 0 ? value : -value;
      const at = (frame * channels + channel) * bytesPer;
      if (tag === 3 && bits === 32) data.setFloat32(at, v, true);
      else if (tag === 3) data.setFloat64(at, v, true);
      else if (bits === 8) data.setUint8(at, Math.round(v * 127) + 128);
      else if (bits === 16) data.setInt16(at, Math.round(v * 32767), true);
      else if (bits === 24) {
        const n = Math.round(v * 8388607);
        data.setUint8(at, n & 0xff);
        data.setUint8(at + 1, (n >> 8) & 0xff);
        data.setInt8(at + 2, n >> 16);
      } else data.setInt32(at, Math.round(v * 2147483647), true);
    }
  });
  const fmtSize = extensible ? 40 : 16;
  const chunks: [string, Uint8Array][] = [];
  const fmt = new DataView(new ArrayBuffer(fmtSize));
  fmt.setUint16(0, extensible ? 0xfffe : tag, true);
  fmt.setUint16(2, channels, true);
  fmt.setUint32(4, rate, true);
  fmt.setUint32(8, rate * bytesPer * channels, true);
  fmt.setUint16(12, bytesPer * channels, true);
  fmt.setUint16(14, bits, true);
  if (extensible) fmt.setUint16(24, tag, true);
  chunks.push(['fmt ', new Uint8Array(fmt.buffer)]);
  // A "fact" chunk of odd size, padded, as some writers leave before the data.
  chunks.push(['fact', new Uint8Array([samples.length & 0xff, 0, 0])]);
  chunks.push(['data', new Uint8Array(data.buffer)]);
  const parts: number[] = [...'RIFF'].map((c) => c.charCodeAt(0));
  parts.push(0, 0, 0, 0, ...[...'WAVE'].map((c) => c.charCodeAt(0)));
  for (const [id, body] of chunks) {
    parts.push(...[...id].map((c) => c.charCodeAt(0)));
    parts.push(body.length & 0xff, (body.length >> 8) & 0xff, (body.length >> 16) & 0xff, 0);
    parts.push(...body);
    if (body.length % 2) parts.push(0);
  }
  return new Uint8Array(parts);
}

/** 30 ms at 1 kHz: silence, a 0.5 click at 12 ms, −0.8 at 25 ms. */
const SIGNAL = Array.from({ length: 30 }, (_, i) => (i === 12 ? 0.5 : i === 25 ? -0.8 : 0));

describe('take waveforms read from WAV files', () => {
  test.each<[string, Encoding, number]>([
    ['IEEE float 32', { tag: 3, bits: 32 }, 1],
    ['IEEE float 64', { tag: 3, bits: 64 }, 1],
    ['PCM 16', { tag: 1, bits: 16 }, 2],
    ['PCM 24', { tag: 1, bits: 24 }, 1],
    ['PCM 32', { tag: 1, bits: 32 }, 2],
    ['PCM 8', { tag: 1, bits: 8 }, 1],
    ['extensible float', { tag: 3, bits: 32, extensible: true }, 2],
  ])('%s: one peak per 5 ms slice of the first channel', (_name, encoding, channels) => {
    const { peaks, duration } = wavPeaks(wav(SIGNAL, encoding, channels));
    expect(duration).toBeCloseTo(0.03, 6);
    expect(peaks.length).toBe(6);
    const tolerance = encoding.bits === 8 ? 0.02 : 0.001;
    const expected = [0, 0, 0.5, 0, 0, 0.8];
    peaks.forEach((peak, i) => expect(Math.abs(peak - expected[i])).toBeLessThan(tolerance));
  });

  test('a recording cut short is read as far as it goes', () => {
    const bytes = wav(SIGNAL, { tag: 3, bits: 32 });
    const cut = bytes.slice(0, bytes.length - 4 * 10);
    const { peaks, duration } = wavPeaks(cut);
    expect(duration).toBeCloseTo(0.02, 6);
    expect(Array.from(peaks).map((p) => Math.round(p * 10) / 10)).toEqual([0, 0, 0.5, 0]);
  });

  test.each<[string, Uint8Array, RegExp]>([
    ['not a WAV', new TextEncoder().encode('ID3 not a wav at all'), /n'est pas un WAV/],
    ['A-law', wav(SIGNAL, { tag: 6, bits: 8 }), /non pris en charge/],
    ['no data', wav([], { tag: 3, bits: 32 }).slice(0, 12 + 8 + 16), /aucune donnée/],
  ])('%s is refused with a reason', (_name, bytes, reason) => {
    expect(() => wavPeaks(bytes)).toThrow(reason);
  });
});
