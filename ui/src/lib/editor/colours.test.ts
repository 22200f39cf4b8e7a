import { describe, expect, it } from 'vitest';
import {
  ColourMemory,
  fromHsv,
  normaliseColour,
  popupStackingOrder,
  readColourList,
  RECENT_COLOURS_KEY,
  SAVED_COLOURS_KEY,
  toHsv,
} from './colours.svelte';

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
  };
}

describe('colour texts', () => {
  it.each([
    [' #ABC ', '#aabbcc'],
    ['8B5CF6', '#8b5cf6'],
    ['#8b5cf6', '#8b5cf6'],
    ['12345', null],
    ['##abc', null],
    ['#ggg', null],
  ])('%j normalises to %j', (text, expected) => {
    expect(normaliseColour(text)).toBe(expected);
  });

  it.each([
    ['#ff0000', { hue: 0, saturation: 1, value: 1 }],
    ['#00ff00', { hue: 120, saturation: 1, value: 1 }],
    ['#000080', { hue: 240, saturation: 1, value: 128 / 255 }],
    ['not a colour', { hue: 0, saturation: 0, value: 0 }],
  ])('%s in HSV', (colour, hsv) => {
    expect(toHsv(colour)).toEqual(hsv);
  });

  it('goes back from HSV, the hue taken modulo 360', () => {
    for (const colour of ['#8b5cf6', '#22c55e', '#ec4899', '#9ca3af']) {
      expect(fromHsv(toHsv(colour))).toBe(colour);
    }
    expect(fromHsv({ hue: 480, saturation: 1, value: 1 })).toBe('#00ff00');
  });

  it.each([
    [null, []],
    ['{not json', []],
    ['{"a":1}', []],
    ['["#ABC", 3, "nope", "#8b5cf6"]', ['#aabbcc', '#8b5cf6']],
  ])('a stored list %j reads as %j', (stored, expected) => {
    expect(readColourList(stored)).toEqual(expected);
  });
});

describe('colour memory', () => {
  it('keeps twelve recent colours, newest first, without repeats', () => {
    const storage = memoryStorage();
    const memory = new ColourMemory(storage);
    for (let i = 0; i < 13; i++) memory.rememberRecent(`#0000${i.toString(16).padStart(2, '0')}`);
    memory.rememberRecent('#000005');
    memory.rememberRecent('nope');
    expect(memory.recent.length).toBe(12);
    expect(memory.recent.slice(0, 2)).toEqual(['#000005', '#00000c']);
    expect(memory.recent).not.toContain('#000000');
    expect(JSON.parse(storage.items.get(RECENT_COLOURS_KEY)!)).toEqual(memory.recent);
  });

  it('saving a colour twice removes it; the last 24 are kept', () => {
    const memory = new ColourMemory(memoryStorage());
    memory.toggleSaved('#abc');
    memory.toggleSaved('#AABBCC');
    expect(memory.saved).toEqual([]);
    for (let i = 0; i < 25; i++) memory.toggleSaved(`#1111${i.toString(16).padStart(2, '0')}`);
    expect(memory.saved.length).toBe(24);
    expect(memory.saved[0]).toBe('#111101');
    memory.removeSaved('#111101');
    expect(memory.saved[0]).toBe('#111102');
  });

  it('starts with no saved colours when the stored value is corrupted', () => {
    const memory = new ColourMemory(memoryStorage({ [SAVED_COLOURS_KEY]: '[oops' }));
    expect(memory.saved).toEqual([]);
  });

  it('keeps working in memory when the storage fails', () => {
    const failing = {
      getItem: () => {
        throw new Error('refusé');
      },
      setItem: () => {
        throw new Error('plein');
      },
    };
    const memory = new ColourMemory(failing);
    memory.rememberRecent('#123456');
    expect(memory.recent).toEqual(['#123456']);
  });
});

describe('picker layering', () => {
  it.each([
    [[], 50],
    [['auto', '10'], 50],
    [['120', 'auto', 7], 121],
  ])('above ancestors %j: %i', (orders, expected) => {
    expect(popupStackingOrder(orders)).toBe(expected);
  });
});
