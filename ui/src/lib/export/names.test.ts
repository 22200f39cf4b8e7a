import { describe, expect, it } from 'vitest';
import { predictedFileName } from './names';

describe('the file an export will write', () => {
  it.each([
    ['whole', '.mp4', 'film.mp4'],
    ['range', '.srt', 'film-plage.srt'],
    [null, '.detx', 'film.detx'],
    ['loops', '.wav', null],
  ])('%s scope, %s: %s', (mode, ending, name) =>
    expect(predictedFileName('film', mode, ending)).toBe(name),
  );
});
