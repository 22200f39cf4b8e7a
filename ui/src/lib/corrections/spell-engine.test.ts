// @vitest-environment node
// The real checker with the French Hunspell dictionary the page serves.
import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, test } from 'vitest';
import { loadSpellEngine, spellingIssues, type SpellEngine } from './spell-engine';

const dictionary = new URL('../../../node_modules/dictionary-fr/', import.meta.url);
let engine: SpellEngine;

beforeAll(async () => {
  engine = await loadSpellEngine(
    readFileSync(new URL('index.aff', dictionary)),
    readFileSync(new URL('index.dic', dictionary)),
  );
});

describe('French spelling', () => {
  test.each([
    ["Il reste l'homme dans la maison.", []],
    ['L’élève est allée à l’école aujourd’hui.', []],
    ['Un arc-en-ciel au-dessus du porte-monnaie.', []],
    ["Qu'est-ce que tu fais là, à cette heure-ci ?", []],
    ["Il reste l'homme dans la maisonn.", ['maisonn']],
    ['Je recoit une lettre de l’ONU.', ['recoit']],
    ['Nous sommes alés au marchée.', ['alés', 'marchée']],
  ])('%s', (text, flagged) => {
    expect(spellingIssues(engine, text, new Set()).map((i) => i.word)).toEqual(flagged);
  });

  test('a flagged word carries its offsets and at most five French suggestions', () => {
    const [issue] = spellingIssues(engine, 'Je recoit', new Set());
    expect(issue).toMatchObject({ start: 3, end: 9, word: 'recoit' });
    expect(issue.suggestions[0]).toBe('reçoit');
    expect(issue.suggestions.length).toBeLessThanOrEqual(5);
  });

  test("words of the user's dictionary are accepted, whatever their case", () => {
    const text = 'Vlastrom parle à Kraz.';
    expect(spellingIssues(engine, text, new Set()).map((i) => i.word)).toEqual([
      'Vlastrom',
      'Kraz',
    ]);
    expect(spellingIssues(engine, text, new Set(['vlastrom', 'kraz']))).toEqual([]);
  });
});

describe('suggestions', () => {
  test.each([
    ['maisonn', 'maison'],
    ['tojours', 'toujours'],
    ['demian', 'demain'],
    ['recoit', 'reçoit'],
    ['aprés', 'après'],
    ['Maisonn', 'Maison'],
  ])('%s → %s first', (word, first) => {
    expect(engine.suggest(word)[0]).toBe(first);
  });

  test("a word with no neighbour one edit away gets Hunspell's own search", () => {
    expect(engine.suggest('biensur')).toContain('bien sur');
  });
});
