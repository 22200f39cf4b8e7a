import { describe, expect, test } from 'vitest';
import { monitorHint } from './mic';

describe('the microphone gauge hint', () => {
  test.each([
    [null, 'Parlez : la jauge doit bouger. Prises en WAV mono, 48 kHz.'],
    [48_000, 'Parlez : la jauge doit bouger. Prises en WAV mono, 48 kHz.'],
    [44_100, 'Parlez : la jauge doit bouger. Micro à 44,1 kHz, rééchantillonné à 48 kHz.'],
    [96_000, 'Parlez : la jauge doit bouger. Micro à 96 kHz, rééchantillonné à 48 kHz.'],
  ])('a device at %s Hz', (rate, text) => {
    expect(monitorHint(rate, 48_000)).toBe(text);
  });
});
