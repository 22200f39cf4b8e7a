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
