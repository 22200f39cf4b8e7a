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

/** A checker of the affix and word files; suggestions are remembered per word. */
export async function loadSpellEngine(aff: Uint8Array, dic: Uint8Array): Promise<SpellEngine> {
  const factory = await loadModule();
  const hunspell = factory.create(
    factory.mountBuffer(aff, 'fr.aff'),
    factory.mountBuffer(dic, 'fr.dic'),
  );
  const suggestions = new Map<string, string[]>();
  return {
    correct: (word) => hunspell.spell(word),
    suggest: (word) => {
      let found = suggestions.get(word);
      if (!found) {
        found = hunspell.suggest(word).slice(0, SUGGESTION_COUNT);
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
