/* The words of a French text as the spell checker sees them, normalised words, and the versions
 * that key the corrections cache. */

export interface TextWord {
  word: string;
  /** Offsets in the text, in UTF-16 code units. */
  start: number;
  end: number;
}

/** An issue as the cache keeps it: offsets in the phrase text, the flagged text, suggestions. */
export interface CachedIssue {
  start: number;
  end: number;
  word: string;
  suggestions: string[];
  message?: string;
  ruleId?: string;
}

export type IssueType = 'spelling' | 'grammar';

export interface Issue extends CachedIssue {
  id: string;
  type: IssueType;
}

export function withType(issue: CachedIssue, type: IssueType): Issue {
  return { ...issue, id: `${type}:${issue.start}:${issue.end}`, type };
}

/** Both lists merged, ordered by start, then end. */
export function mergedIssues(a: readonly Issue[], b: readonly Issue[]): Issue[] {
  return [...a, ...b].sort((x, y) => x.start - y.start || x.end - y.end);
}

const APOSTROPHES = "'’ʼ";
// Digits are matched with the letters so that a token holding one ("R2D2", "MP3") is skipped whole.
const WORD = /[\p{L}\p{N}][\p{L}\p{M}\p{N}'’ʼ-]*/gu;
const ELIDED = new Set([
  'l',
  'd',
  'j',
  'n',
  'm',
  't',
  's',
  'c',
  'qu',
  'lorsqu',
  'puisqu',
  'quoiqu',
  'jusqu',
  'presqu',
]);

/** NFC, trimmed, lower case: the form the dictionary and the ignored words keep. */
export function normaliseWord(word: string): string {
  return word.normalize('NFC').trim().toLowerCase();
}

function isTrimmed(char: string): boolean {
  return APOSTROPHES.includes(char) || char === '-';
}

/** Initials and acronyms ("ONU", "TV") are left alone; a lone capital is checked. */
function isAllCapitals(word: string): boolean {
  return word.length > 1 && word === word.toUpperCase() && word !== word.toLowerCase();
}

/**
 * The words to check: runs of letters with their marks, apostrophes and hyphens, without an
 * elided article or pronoun ("l'homme" checks "homme"), trimmed of apostrophes and hyphens at
 * either end; words holding a digit and acronyms are skipped.
 */
export function wordsOfText(text: string): TextWord[] {
  const words: TextWord[] = [];
  for (const match of text.matchAll(WORD)) {
    let word = match[0];
    let start = match.index;
    const apostrophe = [...APOSTROPHES]
      .map((a) => word.indexOf(a))
      .filter((at) => at > 0)
      .sort((x, y) => x - y)[0];
    if (apostrophe !== undefined && ELIDED.has(word.slice(0, apostrophe).toLowerCase())) {
      word = word.slice(apostrophe + 1);
      start += apostrophe + 1;
    }
    while (word && isTrimmed(word[0])) {
      word = word.slice(1);
      start += 1;
    }
    while (word && isTrimmed(word[word.length - 1])) word = word.slice(0, -1);
    if (!word || /\d/.test(word) || isAllCapitals(word)) continue;
    words.push({ word, start, end: start + word.length });
  }
  return words;
}

/** The word as the dictionary spells it: typographic apostrophes become plain ones. */
export function dictionaryForm(word: string): string {
  return word.replace(/[’ʼ]/g, "'");
}

/** The words of the roles' names, never flagged: split at blanks, hyphens and apostrophes. */
export function roleNameWords(names: readonly string[]): Set<string> {
  const words = new Set<string>();
  for (const name of names) {
    for (const part of name.split(/[\s\-'‘’ʼ]+/u)) {
      const word = normaliseWord(part);
      if (word.length > 1) words.add(word);
    }
  }
  return words;
}

/** FNV-1a (32 bits) of the list sorted and joined by one space, over its UTF-16 units, base 36. */
export function listHash(items: readonly string[]): string {
  const text = [...items].sort().join(' ');
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(36);
}

export const SPELL_VERSION_PREFIX = 'fr-dict-3';
export const GRAMMAR_VERSION_PREFIX = 'lt6.6-jre17-fr1';

export function spellVersion(customWords: readonly string[]): string {
  return `${SPELL_VERSION_PREFIX}:${listHash(customWords)}`;
}

export function grammarVersion(ignoredRuleIds: readonly string[]): string {
  return `${GRAMMAR_VERSION_PREFIX}:${listHash(ignoredRuleIds)}`;
}
