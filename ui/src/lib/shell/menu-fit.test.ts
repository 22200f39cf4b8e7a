import { describe, expect, it } from 'vitest';
import { menuRoom } from './menu-fit';

describe('menuRoom', () => {
  // A menu opened 2rem under a button, in a 720 px window.
  it.each([
    ['fits below', { top: 100, anchorTop: 70 }, 300, { up: false, maxHeight: 612 }],
    [
      'scrolls below when below has more room',
      { top: 350, anchorTop: 320 },
      520,
      { up: false, maxHeight: 362 },
    ],
    [
      'opens upwards when above has more room',
      { top: 560, anchorTop: 530 },
      400,
      { up: true, maxHeight: 522 },
    ],
    [
      'stays below when it fits, however much room above',
      { top: 560, anchorTop: 530 },
      140,
      { up: false, maxHeight: 152 },
    ],
    [
      'opens upwards from a button at the bottom',
      { top: 700, anchorTop: 670 },
      300,
      { up: true, maxHeight: 662 },
    ],
  ])('%s', (_, place, height, expected) => {
    expect(menuRoom(place, height, 720)).toEqual(expected);
  });
});
