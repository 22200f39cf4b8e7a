import { describe, expect, it } from 'vitest';
import { effectiveBinding } from '$lib/editor';
import { draftHasConflicts } from './shortcut-draft';

describe('the shortcuts draft', () => {
  const taken = effectiveBinding('save', {}, 'other');

  it.each([
    ['the defaults', {}, false],
    ['a free key', { addBookmark: 'Ctrl+Alt+Shift+F12' }, false],
    ["another action's key", { addBookmark: taken }, true],
    ['two rebound actions on one key', { addBookmark: 'K', addLoop: 'K' }, true],
  ])('%s: conflicts %s', (_, draft, conflicts) => {
    expect(draftHasConflicts(draft, 'other')).toBe(conflicts);
  });
});
