/* The user's own dictionary: normalised words, unique and sorted. */
import { normaliseWord } from './words';

export function parseDictionary(text: string | null): string[] {
  let value: unknown;
  try {
    value = text === null ? [] : JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return normalisedList(value.filter((item): item is string => typeof item === 'string'));
}

export function normalisedList(words: readonly string[]): string[] {
  return [...new Set(words.map(normaliseWord).filter(Boolean))].sort((a, b) => a.localeCompare(b));
}

/** The list with `word` added; the same list when it is empty or already there. */
export function withWord(words: readonly string[], word: string): readonly string[] {
  const normal = normaliseWord(word);
  if (!normal || words.includes(normal)) return words;
  return normalisedList([...words, normal]);
}

export function withoutWord(words: readonly string[], word: string): readonly string[] {
  const normal = normaliseWord(word);
  return words.includes(normal) ? words.filter((w) => w !== normal) : words;
}

export function withReplacedWord(
  words: readonly string[],
  old: string,
  next: string,
): readonly string[] {
  const normal = normaliseWord(next);
  if (!normal) return words;
  const without = withoutWord(words, old);
  return without === words && words.includes(normal) ? words : withWord(without, normal);
}

/** The group of a word in the dictionary's list: its first letter in capitals, else "#". */
export function letterOf(word: string): string {
  const first = word.charAt(0).toLocaleUpperCase('fr');
  return /\p{Lu}/u.test(first) ? first : '#';
}

/** The words containing `search` (any case), grouped by letter in order. */
export function groupedWords(words: readonly string[], search: string): [string, string[]][] {
  const needle = search.trim().toLowerCase();
  const groups = new Map<string, string[]>();
  for (const word of words) {
    if (needle && !word.includes(needle)) continue;
    const letter = letterOf(word);
    groups.set(letter, [...(groups.get(letter) ?? []), word]);
  }
  return [...groups].sort(([a], [b]) => (a === '#' ? 1 : b === '#' ? -1 : a.localeCompare(b)));
}
