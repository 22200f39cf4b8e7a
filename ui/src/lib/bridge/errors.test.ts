import { describe, expect, it } from 'vitest';
import { jsonErrorText } from './errors';

/** What this engine's parser says about `text`. */
function parserError(text: string): unknown {
  try {
    JSON.parse(text);
  } catch (err) {
    return err;
  }
  throw new Error(`${text} parses`);
}

describe('JSON failures in French', () => {
  it.each([
    ['this engine, cut short', parserError('{"a": '), "le texte s'arrête avant la fin"],
    [
      'WebKit, cut short',
      new SyntaxError('JSON Parse error: Unexpected EOF'),
      "le texte s'arrête avant la fin",
    ],
    [
      'V8, a stray character',
      new SyntaxError('Unexpected token } in JSON at position 7'),
      'contenu JSON illisible (caractère 7)',
    ],
    [
      'WebKit, a stray word',
      new SyntaxError('JSON Parse error: Unexpected identifier "oui"'),
      'contenu JSON illisible',
    ],
  ])('%s', (_, err, text) => expect(jsonErrorText(err)).toBe(text));

  it('never passes the English text through', () => {
    for (const text of ['{', '{"a" 1}', 'oui', '[1,]']) {
      expect(jsonErrorText(parserError(text))).not.toMatch(/[Uu]nexpected|JSON Parse|token/);
    }
  });
});
