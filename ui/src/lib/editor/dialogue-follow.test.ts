import { describe, expect, it } from 'vitest';
import { band, editorOver } from './test-band';
import { DialogueFollow, underPlayhead } from './dialogue-follow';

const { editor } = editorOver(
  band({
    phrases: [
      { id: 'a', span: [0, 4] },
      { id: 'b', span: [2, 3] },
      { id: 'c', span: [2, 5] },
      { id: 'd', span: [6, 7] },
    ],
  }),
);
const phrases = editor.project!.phrases;
const find = (id: string) => phrases.find((p) => p.id === id)!;

describe('the Dialogues tab following playback', () => {
  it.each([
    // time, rows under the playhead, target
    [1, ['a'], 'a'],
    [2.5, ['a', 'b', 'c'], 'b'],
    [3, ['a', 'c'], 'c'],
    [5, [], null],
    [6, ['d'], 'd'],
  ])('at %d s: %j, the list follows %s', (time, ids, target) => {
    const under = underPlayhead(phrases, time);
    expect([...under.ids].sort()).toEqual(ids);
    expect(under.target?.id ?? null).toBe(target);
  });

  it('waits 1.5 s after the user scrolled, ignores its own scrolls, never goes back', () => {
    const follow = new DialogueFollow();
    expect(follow.shouldScroll(find('a'), 0)).toBe(true);
    follow.scrolling(find('a'), 0, true);
    // The smooth scroll's own events do not hold the list.
    follow.scrolled(500);
    expect(follow.shouldScroll(find('c'), 600)).toBe(true);
    follow.scrolling(find('c'), 600, false);
    follow.scrolled(700);
    expect(follow.shouldScroll(find('d'), 1000)).toBe(false);
    expect(follow.shouldScroll(find('d'), 2200)).toBe(true);
    // An earlier line is not scrolled back to, until playback starts again.
    expect(follow.shouldScroll(find('a'), 3000)).toBe(false);
    follow.reset();
    expect(follow.shouldScroll(find('a'), 3000)).toBe(true);
    follow.clicked(6);
    expect(follow.shouldScroll(find('c'), 3000)).toBe(false);
  });
});
