import { describe, expect, test } from 'vitest';
import { listHash, roleNameWords, spellVersion, wordsOfText } from './words';
import {
  grammarIssues,
  grammarDownloadMegabytes,
  grammarPoolSize,
  parseIgnoredRules,
} from './grammar';
import { parseDictionary, withReplacedWord, withWord } from './dictionary';

describe('words of a French text', () => {
  test.each([
    ["l'homme", ['homme']],
    ['l’homme', ['homme']],
    ["aujourd'hui", ["aujourd'hui"]],
    ["jusqu'à demain", ['à', 'demain']],
    ["Qu'est-ce", ['est-ce']],
    ['ONU et TV', ['et']],
    ['A', ['A']],
    ['R2D2 arrive', ['arrive']],
    ['arc-en-ciel', ['arc-en-ciel']],
    ["-bonjour- 'salut'", ['bonjour', 'salut']],
    ['élève Élise', ['élève', 'Élise']],
  ])('%s', (text, words) => {
    expect(wordsOfText(text).map((w) => w.word)).toEqual(words);
  });

  test('offsets point at the word in the text, elision skipped', () => {
    const [word] = wordsOfText("Dis-le à l'ami");
    expect(word).toEqual({ word: 'Dis-le', start: 0, end: 6 });
    const ami = wordsOfText("Dis-le à l'ami").at(-1)!;
    expect("Dis-le à l'ami".slice(ami.start, ami.end)).toBe('ami');
  });
});

describe('role names and versions', () => {
  test('role names split at blanks, hyphens and apostrophes, single letters left out', () => {
    expect([...roleNameWords(['Vieux-Marin', "Jeanne d'Arc", 'Ô'])].sort()).toEqual([
      'arc',
      'jeanne',
      'marin',
      'vieux',
    ]);
  });

  test('the list hash is FNV-1a 32 of the sorted list joined by a space, in base 36', () => {
    // Published FNV-1a vectors: "a" → 0xe40c292c, "foobar" → 0xbf9cf968.
    expect(listHash(['a'])).toBe((0xe40c292c).toString(36));
    expect(listHash(['foobar'])).toBe((0xbf9cf968).toString(36));
    expect(listHash(['b', 'a'])).toBe(listHash(['a', 'b']));
    expect(spellVersion([])).toBe(`fr-dict-3:${(2166136261).toString(36)}`);
  });
});

describe('dictionary and ignored rules files', () => {
  test('the dictionary keeps normalised words, unique and sorted; non-strings are dropped', () => {
    expect(parseDictionary('[" Zoé ", "abc", "ABC", 3, "Éric"]')).toEqual(['abc', 'éric', 'zoé']);
    expect(parseDictionary('{"a":1}')).toEqual([]);
    expect(parseDictionary('not json')).toEqual([]);
    expect(withWord(['abc'], ' Vlastrom ')).toEqual(['abc', 'vlastrom']);
    const same = ['abc'];
    expect(withWord(same, 'ABC')).toBe(same);
    expect(withReplacedWord(['abc', 'def'], 'abc', 'Zed')).toEqual(['def', 'zed']);
  });

  test('ignored rules: items without an id dropped, the id standing for a missing label', () => {
    expect(
      parseIgnoredRules('[{"ruleId":"Z_RULE","label":"Zed"},{"ruleId":"A_RULE"},{"label":"x"}]'),
    ).toEqual([
      { ruleId: 'A_RULE', label: 'A_RULE' },
      { ruleId: 'Z_RULE', label: 'Zed' },
    ]);
    expect(parseIgnoredRules(null)).toEqual([]);
  });
});

describe('LanguageTool answers', () => {
  const text = 'Il va a Paris avec les enfant.';
  const answer = JSON.stringify({
    matches: [
      {
        message: 'Confusion a / à',
        offset: 6,
        length: 1,
        replacements: [1, 2, 3, 4, 5, 6].map((n) => ({ value: `à${n}` })),
        rule: { id: 'A_ACCENT', issueType: 'grammar' },
      },
      {
        message: 'Faute de frappe',
        offset: 23,
        length: 6,
        replacements: [{ value: 'enfants' }],
        rule: { id: 'SPELL', issueType: 'misspelling' },
      },
    ],
  });

  test('matches become issues, spelling ones left to the spell checker', () => {
    expect(grammarIssues(answer, text)).toEqual([
      {
        start: 6,
        end: 7,
        word: 'a',
        suggestions: ['à1', 'à2', 'à3', 'à4', 'à5'],
        message: 'Confusion a / à',
        ruleId: 'A_ACCENT',
      },
    ]);
  });

  test('an answer that is not JSON gives no issue', () => {
    expect(grammarIssues('<html>', text)).toEqual([]);
    expect(grammarIssues('{"matches":5}', text)).toEqual([]);
  });

  test('download size and pool size', () => {
    expect(grammarDownloadMegabytes(0)).toBe(180);
    expect(grammarDownloadMegabytes(182_600_000)).toBe(183);
    expect([undefined, 2, 8, 16, 32].map(grammarPoolSize)).toEqual([2, 2, 4, 6, 6]);
  });
});
