/*
 * The waveform of a take file: its peaks, 200 per second, each the largest |sample| of its slice
 * on the first channel, read straight from the WAV data (integer PCM of 8 to 32 bits or IEEE
 * float), without decoding the whole file into memory first.
 */

export const TAKE_PEAKS_PER_SECOND = 200;

export interface TakePeaks {
  peaks: Float32Array;
  /** Seconds of sound in the file. */
  duration: number;
}

interface WavFormat {
  float: boolean;
  bits: number;
  channels: number;
  sampleRate: number;
}

const ascii = (view: DataView, at: number) =>
  String.fromCharCode(
    view.getUint8(at),
    view.getUint8(at + 1),
    view.getUint8(at + 2),
    view.getUint8(at + 3),
  );

/** The fmt chunk's format, or a French reason it cannot be read. */
function formatOf(view: DataView, at: number, size: number): WavFormat | string {
  if (size < 16) return 'en-tête WAV incomplet';
  let tag = view.getUint16(at, true);
  const channels = view.getUint16(at + 2, true);
  const sampleRate = view.getUint32(at + 4, true);
  const bits = view.getUint16(at + 14, true);
  // WAVE_FORMAT_EXTENSIBLE names the real format in the first two bytes of its sub-format.
  if (tag === 0xfffe && size >= 26) tag = view.getUint16(at + 24, true);
  const float = tag === 3;
  if (!(tag === 1 || float) || channels < 1 || sampleRate < 1)
    return 'format WAV non pris en charge';
  if (float ? bits !== 32 && bits !== 64 : ![8, 16, 24, 32].includes(bits)) {
    return 'format WAV non pris en charge';
  }
  return { float, bits, channels, sampleRate };
}

function sampleReader(view: DataView, format: WavFormat): (at: number) => number {
  if (format.float) {
    return format.bits === 32
      ? (at) => view.getFloat32(at, true)
      : (at) => view.getFloat64(at, true);
  }
  switch (format.bits) {
    case 8:
      return (at) => (view.getUint8(at) - 128) / 128;
    case 16:
      return (at) => view.getInt16(at, true) / 32768;
    case 24:
      return (at) =>
        ((view.getInt8(at + 2) << 16) | (view.getUint8(at + 1) << 8) | view.getUint8(at)) / 8388608;
    default:
      return (at) => view.getInt32(at, true) / 2147483648;
  }
}

/** The peaks of a WAV file's bytes; throws the French reason when they are not a WAV we read. */
export function wavPeaks(bytes: Uint8Array, perSecond = TAKE_PEAKS_PER_SECOND): TakePeaks {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.length < 12 || ascii(view, 0) !== 'RIFF' || ascii(view, 8) !== 'WAVE') {
    throw new Error("ce fichier n'est pas un WAV");
  }
  let format: WavFormat | null = null;
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = ascii(view, at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (id === 'fmt ') {
      const read = formatOf(view, body, Math.min(size, bytes.length - body));
      if (typeof read === 'string') throw new Error(read);
      format = read;
    } else if (id === 'data') {
      if (!format) throw new Error('en-tête WAV incomplet');
      // A recording cut short may announce more data than the file holds.
      return peaksOfData(view, body, Math.min(size, bytes.length - body), format, perSecond);
    }
    at = body + size + (size % 2);
  }
  throw new Error('aucune donnée audio dans ce WAV');
}

function peaksOfData(
  view: DataView,
  from: number,
  size: number,
  format: WavFormat,
  perSecond: number,
): TakePeaks {
  const frameBytes = (format.bits / 8) * format.channels;
  const frames = Math.floor(size / frameBytes);
  const framesPerPeak = format.sampleRate / perSecond;
  const peaks = new Float32Array(Math.ceil(frames / framesPerPeak));
  const read = sampleReader(view, format);
  for (let frame = 0; frame < frames; frame++) {
    const value = Math.abs(read(from + frame * frameBytes));
    const slot = Math.floor(frame / framesPerPeak);
    if (value > peaks[slot]) peaks[slot] = Math.min(1, value);
  }
  return { peaks, duration: frames / format.sampleRate };
}
