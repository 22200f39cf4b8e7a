import { describe, expect, it } from 'vitest';
import { match } from './workspace';

describe('workspace view matcher', () => {
  it.each([
    ['edit', true],
    ['dubbing', true],
    ['mix', true],
    ['', false],
    ['Edit', false],
    ['mixer', false],
    ['edit ', false],
    ['nope', false],
  ])('%j → %s', (param, accepted) => {
    expect(match(param)).toBe(accepted);
  });
});
