/* The French spell checker: Hunspell (compiled to WebAssembly) with the French Hunspell
 * dictionary, and the spelling issues of one text. Runs in the spelling worker. */
// The CommonJS build: its ES build calls a module namespace, which bundlers refuse.
import { loadModule } from 'hunspell-asm/dist/cjs/index.js';
import { dictionaryForm, normaliseWord, wordsOfText, type CachedIssue } from './words';

export const SUGGESTION_COUNT = 5;

export interface SpellEngine {
  correct(word: string): boolean;
  suggest(word: string): string[];
}

/** The lower-case letters of the affix file's TRY line, most frequent first. */
export function tryLetters(aff: string): string[] {
  const line = /^TRY\s+(\S+)/m.exec(aff)?.[1] ?? 'esaitnrulodcpmvqfbghjxyz';
  return [...new Set([...line].filter((c) => c !== c.toUpperCase()))];
}

/** The letters of a word without their accents and cedillas. */
function bare(word: string): string {
  return word.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

/**
 * The dictionary's words one edit away from `word` (a letter removed, added, replaced or two
 * swapped), those that differ only by accents first: the usual typing slips, found with a few
 * hundred look-ups where the full suggestion search takes a few hundred milliseconds.
 */
export function nearWords(
  word: string,
  letters: readonly string[],
  correct: (w: string) => boolean,
): string[] {
  const edits = new Set<string>();
  const chars = [...word];
  for (let i = 0; i <= chars.length; i++) {
    const head = chars.slice(0, i).join('');
    const tail = chars.slice(i);
    if (tail.length) edits.add(head + tail.slice(1).join(''));
    if (tail.length > 1) edits.add(head + tail[1] + tail[0] + tail.slice(2).join(''));
    for (const letter of letters) {
      edits.add(head + letter + tail.join(''));
      if (tail.length) edits.add(head + letter + tail.slice(1).join(''));
    }
  }
  edits.delete(word);
  const found = [...edits].filter((candidate) => correct(candidate));
  const accentsOnly = (candidate: string) => (bare(candidate) === bare(word) ? 0 : 1);
  return found.sort((a, b) => accentsOnly(a) - accentsOnly(b));
}

/**
 * A checker of the affix and word files. Suggestions are the words one edit away, else
 * Hunspell's own search; they are remembered per word.
 */
export async function loadSpellEngine(aff: Uint8Array, dic: Uint8Array): Promise<SpellEngine> {
  const factory = await loadModule();
  const hunspell = factory.create(
    factory.mountBuffer(aff, 'fr.aff'),
    factory.mountBuffer(dic, 'fr.dic'),
  );
  const letters = tryLetters(new TextDecoder().decode(aff.subarray(0, 4096)));
  const correct = (word: string) => hunspell.spell(word);
  const suggestions = new Map<string, string[]>();
  return {
    correct,
    suggest: (word) => {
      let found = suggestions.get(word);
      if (!found) {
        const near = nearWords(word, letters, correct);
        found = (near.length ? near : hunspell.suggest(word)).slice(0, SUGGESTION_COUNT);
        suggestions.set(word, found);
      }
      return found;
    },
  };
}

/** The words of `text` that are neither in `known` (normalised) nor in the dictionary. */
export function spellingIssues(
  engine: SpellEngine,
  text: string,
  known: ReadonlySet<string>,
): CachedIssue[] {
  const issues: CachedIssue[] = [];
  for (const { word, start, end } of wordsOfText(text)) {
    if (known.has(normaliseWord(word))) continue;
    const form = dictionaryForm(word);
    if (engine.correct(form)) continue;
    issues.push({ start, end, word, suggestions: engine.suggest(form) });
  }
  return issues;
}
