/*
 * A 2D context for tests: records every call and property write in order, and measures text
 * with simple metrics (advance 0.55 × font size per character, ascent 0.8 and descent 0.2 of
 * the size), counting the measurements.
 */
import type { BandContext } from '../frame';
import type { TextBox } from '../text-layout';

export type Recorded = { op: string; args: unknown[] };

/** Font size in pixels of a CSS font string. */
export function fontSize(font: string): number {
  const match = /([\d.]+)px/.exec(font);
  return match ? Number(match[1]) : 10;
}

export function fakeTextBox(font: string, text: string): TextBox {
  const size = fontSize(font);
  const width = Array.from(text).length * size * 0.55;
  return {
    width,
    actualBoundingBoxLeft: 0,
    actualBoundingBoxRight: width,
    actualBoundingBoxAscent: size * 0.8,
    actualBoundingBoxDescent: size * 0.2,
  };
}

const PROPERTIES = [
  'fillStyle',
  'strokeStyle',
  'lineWidth',
  'lineCap',
  'globalAlpha',
  'font',
  'textBaseline',
  'textAlign',
] as const;

export class RecordingContext {
  readonly calls: Recorded[] = [];
  measureCount = 0;
  readonly #state: Record<string, unknown> = {
    fillStyle: '#000',
    strokeStyle: '#000',
    lineWidth: 1,
    lineCap: 'butt',
    globalAlpha: 1,
    font: '10px sans-serif',
    textBaseline: 'alphabetic',
    textAlign: 'start',
  };

  /** The context as the painters see it. */
  get ctx(): BandContext {
    return this as unknown as BandContext;
  }

  constructor() {
    for (const name of PROPERTIES) {
      Object.defineProperty(this, name, {
        get: () => this.#state[name],
        set: (value: unknown) => {
          this.#state[name] = value;
          this.calls.push({ op: `${name}=`, args: [value] });
        },
      });
    }
    const methods = [
      'save',
      'restore',
      'setTransform',
      'clearRect',
      'fillRect',
      'beginPath',
      'closePath',
      'moveTo',
      'lineTo',
      'arcTo',
      'rect',
      'fill',
      'stroke',
      'clip',
      'fillText',
      'drawImage',
    ];
    for (const op of methods) {
      Object.defineProperty(this, op, {
        value: (...args: unknown[]) => {
          this.calls.push({ op, args });
        },
      });
    }
  }

  measureText(text: string): TextBox {
    this.measureCount++;
    return fakeTextBox(this.#state.font as string, text);
  }

  /** The recorded operations' names, in order. */
  ops(): string[] {
    return this.calls.map((call) => call.op);
  }

  count(op: string): number {
    return this.calls.filter((call) => call.op === op).length;
  }

  clear(): void {
    this.calls.length = 0;
    this.measureCount = 0;
  }
}
