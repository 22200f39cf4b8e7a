import { describe, expect, it } from 'vitest';
import {
  allConflicts,
  conflictsOf,
  effectiveBinding,
  keyString,
  keyStrings,
  SHORTCUTS,
  shortcutSearchText,
  withoutLegacyProjectBindings,
  type KeyPress,
} from './shortcuts';

function press(key: string, code: string, mods: string = ''): KeyPress {
  return {
    key,
    code,
    ctrlKey: mods.includes('c'),
    shiftKey: mods.includes('s'),
    altKey: mods.includes('a'),
    metaKey: mods.includes('m'),
  };
}

describe('the shortcut table', () => {
  it('holds 128 actions in the eight categories, with no default conflict', () => {
    const counts: Record<string, number> = {};
    for (const s of SHORTCUTS) counts[s.category] = (counts[s.category] ?? 0) + 1;
    expect(counts).toEqual({
      Fichier: 6,
      Édition: 54,
      Lecture: 8,
      Navigation: 17,
      Affichage: 10,
      Adaptation: 5,
      Collaboration: 3,
      Doublage: 25,
    });
    expect(new Set(SHORTCUTS.map((s) => s.id)).size).toBe(128);
    expect(allConflicts({}, 'other')).toEqual([]);
    expect(allConflicts({}, 'macos')).toEqual([]);
  });

  it.each([
    ['assignTrack3', 'Alt+"', '⌥+"'],
    ['assignTrack6', 'Alt+-', '⌥+§'],
    ['assignTrack8', 'Alt+_', '⌥+!'],
    ['assignRole10', 'à', 'à'],
    ['dubbing.take8', '_', '!'],
    ['movePrevLarge', '⇧+Alt+←', '⇧+⌥+←'],
    ['nextLoop', 'Ctrl+Alt+→', '⌘+⌥+→'],
    ['zoomIn', 'Ctrl++', '⌘++'],
  ])('%s defaults to %s, %s on macOS', (id, other, macos) => {
    expect(effectiveBinding(id, {}, 'other')).toBe(other);
    expect(effectiveBinding(id, {}, 'macos')).toBe(macos);
  });

  it('finds conflicts only between actions whose scopes meet', () => {
    const user = { undo: 'R' };
    expect(conflictsOf('undo', 'R', user, 'other').map((s) => s.id)).toEqual([
      'openRolePicker',
      'dubbing.record',
    ]);
    expect(conflictsOf('openRolePicker', 'R', {}, 'other').map((s) => s.id)).toEqual([]);
    expect(allConflicts(user, 'other')).toEqual([
      ['undo', 'openRolePicker'],
      ['undo', 'dubbing.record'],
    ]);
  });

  it('drops the old per-project bindings of roles only', () => {
    expect(
      withoutLegacyProjectBindings({
        nextRole: 'X',
        assignRole3: 'Y',
        assignRole10: 'Z',
        save: 'W',
      }),
    ).toEqual({ assignRole10: 'Z', save: 'W' });
  });

  it('searches without accents or case, reading "+" as a space', () => {
    expect(shortcutSearchText('Ctrl+⇧+É')).toBe('ctrl ⇧ e');
  });
});

describe('key strings', () => {
  it.each([
    // [what, press, platform, expected]
    ['Space', press(' ', 'Space'), 'other', 'Espace'],
    ['Shift+Enter', press('Enter', 'Enter', 's'), 'other', '⇧+Entrée'],
    ['Backspace reads as Suppr', press('Backspace', 'Backspace'), 'other', 'Suppr'],
    ['a letter is upper-cased', press('s', 'KeyS'), 'other', 'S'],
    ['Ctrl+Shift+S', press('S', 'KeyS', 'cs'), 'other', 'Ctrl+⇧+S'],
    ['AZERTY M (code Semicolon) with Alt', press('m', 'Semicolon', 'a'), 'other', 'Alt+M'],
    ['AZERTY A (code KeyQ) with Shift+Alt', press('A', 'KeyQ', 'sa'), 'other', '⇧+Alt+A'],
    ['QWERTY M with Alt', press('m', 'KeyM', 'a'), 'other', 'Alt+M'],
    ['AZERTY & with Alt', press('&', 'Digit1', 'a'), 'other', 'Alt+&'],
    ['AZERTY é alone', press('é', 'Digit2'), 'other', 'é'],
    ['AZERTY "+" is Shift+=', press('+', 'Equal', 'cs'), 'other', 'Ctrl++'],
    ['numpad +', press('+', 'NumpadAdd', 'c'), 'other', 'Ctrl++'],
    ['Ctrl+- on the AZERTY 6 key', press('-', 'Digit6', 'c'), 'other', 'Ctrl+-'],
    ['macOS Option+M gives µ', press('µ', 'Semicolon', 'a'), 'macos', '⌥+M'],
    ['macOS Option+1 on AZERTY', press('Dead', 'Digit1', 'a'), 'macos', null],
    ['macOS Option+& on AZERTY', press('', 'Digit1', 'a'), 'macos', null],
    ['macOS Option+é', press('ë', 'Digit2', 'a'), 'macos', '⌥+é'],
    ['macOS ⌘+⇧+S', press('s', 'KeyS', 'ms'), 'macos', '⌘+⇧+S'],
    ['a modifier alone', press('Shift', 'ShiftLeft', 's'), 'other', null],
    ['Caps Lock', press('CapsLock', 'CapsLock'), 'other', null],
  ] as const)('%s', (_, event, platform, expected) => {
    expect(keyString(event, platform)).toBe(expected);
  });

  it('offers the digit for Ctrl on the AZERTY digit row and Ctrl+= for QWERTY zoom', () => {
    expect(keyStrings(press('&', 'Digit1', 'c'))).toEqual(['Ctrl+&', 'Ctrl+1']);
    expect(keyStrings(press('à', 'Digit0', 'c'))).toEqual(['Ctrl+à', 'Ctrl+0']);
    expect(keyStrings(press('1', 'Digit1', 'c'))).toEqual(['Ctrl+1']);
    expect(keyStrings(press('=', 'Equal', 'c'), 'other', 'qwerty')).toEqual(['Ctrl+=', 'Ctrl++']);
    expect(keyStrings(press('Shift', 'ShiftLeft', 's'))).toEqual([]);
  });

  it('reaches every default of the table from an AZERTY keyboard on Linux', () => {
    // The AZERTY keys that produce each character, unshifted unless noted.
    const azerty: Record<string, [string, string, boolean?]> = {
      '&': ['&', 'Digit1'],
      é: ['é', 'Digit2'],
      '"': ['"', 'Digit3'],
      "'": ["'", 'Digit4'],
      '(': ['(', 'Digit5'],
      '-': ['-', 'Digit6'],
      è: ['è', 'Digit7'],
      _: ['_', 'Digit8'],
      ç: ['ç', 'Digit9'],
      à: ['à', 'Digit0'],
      '0': ['0', 'Digit0', true],
      '1': ['1', 'Digit1', true],
      '2': ['2', 'Digit2', true],
      '3': ['3', 'Digit3', true],
      '4': ['4', 'Digit4', true],
      '+': ['+', 'Equal', true],
      ';': [';', 'Comma'],
      '[': ['[', 'Digit5'],
      ']': [']', 'Minus'],
    };
    const named: Record<string, string> = {
      Espace: ' ',
      Entrée: 'Enter',
      Échap: 'Escape',
      Suppr: 'Delete',
      Home: 'Home',
      End: 'End',
      Tab: 'Tab',
      '↑': 'ArrowUp',
      '↓': 'ArrowDown',
      '←': 'ArrowLeft',
      '→': 'ArrowRight',
    };
    const letterCode = (l: string) =>
      ({ A: 'KeyQ', Z: 'KeyW', Q: 'KeyA', W: 'KeyZ', M: 'Semicolon' })[l] ?? `Key${l}`;
    for (const s of SHORTCUTS) {
      const binding = s.defaults.other;
      const parts = binding === 'Ctrl++' ? ['Ctrl', '+'] : binding.split('+');
      const name = parts.pop()!;
      const mods = `${parts.includes('Ctrl') ? 'c' : ''}${parts.includes('⇧') ? 's' : ''}${parts.includes('Alt') ? 'a' : ''}`;
      let event: KeyPress;
      if (named[name]) event = press(named[name], named[name], mods);
      else if (/^[A-Z]$/.test(name)) {
        event = press(mods.includes('s') ? name : name.toLowerCase(), letterCode(name), mods);
      } else {
        const [key, code, shifted] = azerty[name];
        event = press(key, code, shifted ? `${mods}s` : mods);
      }
      // [ and ] need AltGr on AZERTY, which the browser reports as their characters alone.
      expect(keyStrings(event), `${s.id} (${binding})`).toContain(binding);
    }
  });
});
