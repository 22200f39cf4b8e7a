import { describe, expect, test } from 'vitest';
import { DEVICE_MISSING_TEXT, playerProblemText } from './player-problem';

describe("a player's problem as the user reads it", () => {
  test.each([
    [{ code: 'deviceMissing', message: 'No such file or directory' }, DEVICE_MISSING_TEXT],
    [
      { code: 'backendFailed', message: 'Le moteur audio est arrêté.' },
      'Le moteur audio est arrêté.',
    ],
    [{ message: 'Lecture de l’image impossible' }, 'Lecture de l’image impossible'],
  ])('%o', (problem, text) => {
    expect(playerProblemText(problem)).toBe(text);
  });
});
