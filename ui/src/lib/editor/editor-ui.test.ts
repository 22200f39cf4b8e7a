import { afterEach, describe, expect, it } from 'vitest';
import { EditorUi } from './editor-ui.svelte';
import { phraseLockHooks } from './phrase-locks';

type Step = ['open', string, boolean] | ['close'];

/** The room's lock hooks, recording what the editor asks of them; `held` are another's. */
function recordLocks(held: string[]): string[] {
  const calls: string[] = [];
  phraseLockHooks.refuse = (id) => {
    calls.push(`refuse ${id}`);
    return held.includes(id);
  };
  phraseLockHooks.acquire = (id) => void calls.push(`acquire ${id}`);
  phraseLockHooks.release = (id) => void calls.push(`release ${id}`);
  return calls;
}

/** Runs the steps, each opening in a project read-only or not, or closing the text. */
function run(steps: Step[], held: string[] = []) {
  const calls = recordLocks(held);
  let readOnly = false;
  const ui = new EditorUi(undefined, () => readOnly);
  for (const step of steps) {
    if (step[0] === 'close') {
      ui.closeInline();
    } else {
      readOnly = step[2];
      ui.editPhrase(step[1], 3);
    }
  }
  return { calls, inline: ui.inline };
}

describe("opening a phrase's text on the band", () => {
  afterEach(() => {
    delete phraseLockHooks.refuse;
    delete phraseLockHooks.acquire;
    delete phraseLockHooks.release;
  });

  it.each<[string, Step[], string[], string[], { phraseId: string; readOnly: boolean } | null]>([
    [
      'an editor takes the free phrase',
      [['open', 'a', false]],
      [],
      ['refuse a', 'acquire a'],
      {
        phraseId: 'a',
        readOnly: false,
      },
    ],
    [
      'an editor is refused a phrase another holds',
      [['open', 'a', false]],
      ['a'],
      ['refuse a'],
      null,
    ],
    [
      'a reader opens even a phrase another holds, asking nothing',
      [['open', 'a', true]],
      ['a'],
      [],
      {
        phraseId: 'a',
        readOnly: true,
      },
    ],
    ['a reader closing releases nothing', [['open', 'a', true], ['close']], [], [], null],
    [
      'an editor closing releases the phrase',
      [['open', 'a', false], ['close']],
      [],
      ['refuse a', 'acquire a', 'release a'],
      null,
    ],
    [
      'moving to another phrase releases the first',
      [
        ['open', 'a', false],
        ['open', 'b', false],
      ],
      [],
      ['refuse a', 'acquire a', 'refuse b', 'release a', 'acquire b'],
      { phraseId: 'b', readOnly: false },
    ],
    [
      'reopened once the project turned read-only, the held phrase is let go',
      [['open', 'a', false], ['open', 'a', true], ['close']],
      [],
      ['refuse a', 'acquire a', 'release a'],
      null,
    ],
  ])('%s', (_name, steps, held, expected, inline) => {
    const result = run(steps, held);
    expect(result.calls).toEqual(expected);
    expect(
      result.inline && { phraseId: result.inline.phraseId, readOnly: result.inline.readOnly },
    ).toEqual(inline);
  });

  it('keeps the caret asked for, read-only or not', () => {
    expect(run([['open', 'a', true]]).inline).toEqual({ phraseId: 'a', caret: 3, readOnly: true });
  });
});
