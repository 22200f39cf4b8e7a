import { describe, expect, it } from 'vitest';
import { preciseCuts, segmentWords, wantedCuts, type SpokenWord } from './segmentation';

function word(text: string, startMs: number, endMs: number, speakerId = '1'): SpokenWord {
  return { text, startMs, endMs, confidence: 0.9, speakerId };
}

/** `count` words of `length` ms with `gap` ms between them. */
function evenWords(count: number, length: number, gap: number): SpokenWord[] {
  return Array.from({ length: count }, (_, i) =>
    word(`mot${i}`, i * (length + gap), i * (length + gap) + length),
  );
}

describe('segmentWords: phrases', () => {
  it.each([
    {
      name: 'a silence over 400 ms starts a phrase, 400 ms does not',
      words: [word('Bon', 0, 300), word('alors', 700, 1000), word('viens', 1401, 1800)],
      texts: ['Bon alors', 'viens'],
    },
    {
      name: 'a sentence end, even before a closing mark, starts a phrase',
      words: [word('Non.', 0, 300), word('(Oui !)', 350, 700), word('Et', 750, 1000)],
      texts: ['Non.', '(Oui !)', 'Et'],
    },
    {
      name: 'a closing guillemet after the point still ends the sentence',
      words: [word('«\u00a0Viens.»', 0, 500), word('Après', 550, 900)],
      texts: ['«\u00a0Viens.»', 'Après'],
    },
    {
      name: 'a change of speaker starts a phrase',
      words: [word('Salut', 0, 400, '1'), word('toi', 450, 800, '2')],
      texts: ['Salut', 'toi'],
    },
  ])('$name', ({ words, texts }) => {
    expect(segmentWords(words, 'fr', 'phrase', 0.5).map((p) => p.text)).toEqual(texts);
  });

  it('joins Japanese, Chinese and Thai words without spaces, region tags included', () => {
    const words = [word('今日', 0, 300), word('は', 320, 400), word('晴れ', 420, 700)];
    for (const language of ['ja', 'zh-CN', 'th']) {
      const [phrase] = segmentWords(words, language, 'precise', 1);
      expect(phrase.text).toBe('今日は晴れ');
      expect(phrase.segments.map((s) => s.text).join('')).toBe('今日は晴れ');
      expect(phrase.segments.every((s) => !s.text.endsWith(' '))).toBe(true);
    }
  });

  it('lengthens a short phrase to 300 ms, but not into the next phrase of its speaker', () => {
    const phrases = segmentWords(
      [
        word('Oh.', 0, 100, 'a'),
        word('Hein.', 1000, 1100, 'a'),
        word('Quoi', 1200, 1250, 'b'),
        word('Là.', 1280, 1350, 'a'),
      ],
      'fr',
      'phrase',
      0.5,
    );
    expect(phrases.map((p) => [p.speakerId, p.startMs, p.endMs])).toEqual([
      ['a', 0, 300],
      ['a', 1000, 1280], // stopped by "Là." of the same speaker
      ['b', 1200, 1500], // another speaker's phrase does not stop it
      ['a', 1280, 1580],
    ]);
    expect(phrases[0].words[0].endMs).toBe(300);
    expect(phrases[0].segments).toEqual([{ text: 'Oh.', startMs: 0, endMs: 300 }]);
  });
});

describe('segmentWords: precise cut', () => {
  it('aims at 11 cuts with density 1 and at 3 with density 0 for a 6 s phrase', () => {
    expect(wantedCuts(6, 1)).toBe(11);
    expect(wantedCuts(6, 0)).toBe(3);
    expect(wantedCuts(0.5, 0.5)).toBe(0);
    expect(wantedCuts(60, 1)).toBe(12);
    // Twelve 400 ms words with 100 ms pauses: 5.9 s.
    const words = evenWords(12, 400, 100);
    expect(preciseCuts(words, 1)).toHaveLength(11);
    // Three wanted, then the 2.5 s and 7-word limits add theirs.
    const cuts = preciseCuts(words, 0);
    expect(cuts.length).toBeGreaterThanOrEqual(3);
    const bounds = [-1, ...cuts, words.length - 1];
    for (let i = 1; i < bounds.length; i++) {
      const [first, last] = [words[bounds[i - 1] + 1], words[bounds[i]]];
      expect(last.endMs - first.startMs).toBeLessThanOrEqual(2500);
      expect(bounds[i] - bounds[i - 1]).toBeLessThanOrEqual(7);
    }
  });

  it('always cuts pauses over 250 ms and keeps 250 ms on each side of other cuts', () => {
    const words = [
      word('Attends', 0, 400),
      word('un', 420, 500),
      word('peu', 700, 1000), // 200 ms pause: cut only by score
      word('là', 1260, 1400), // 260 ms pause: forced
    ];
    expect(preciseCuts(words, 0)).toContain(2);
    const cuts = preciseCuts(words, 1);
    expect(cuts).toContain(2);
    // Cutting after "un" would leave "peu" 300 ms, after "Attends" fine: both are allowed.
    const [phrase] = segmentWords(words, 'fr', 'precise', 1);
    for (const segment of phrase.segments) {
      expect(segment.endMs - segment.startMs).toBeGreaterThanOrEqual(140);
    }
    expect(phrase.segments.map((s) => s.text).join('')).toBe('Attends un peu là');
    expect(phrase.segments.at(-1)!.text.endsWith(' ')).toBe(false);
    expect(phrase.segments.slice(0, -1).every((s) => s.text.endsWith(' '))).toBe(true);
  });

  it('prefers the boundary after a comma to an even one', () => {
    const words = [
      word('Alors', 0, 500),
      word('bien,', 560, 960),
      word('allons', 1020, 1620),
      word('voir', 1680, 2080),
    ];
    const [phrase] = segmentWords(words, 'fr', 'precise', 0.5);
    expect(phrase.segments).toEqual([
      { text: 'Alors bien, ', startMs: 0, endMs: 960 },
      { text: 'allons voir', startMs: 1020, endMs: 2080 },
    ]);
  });

  it('prefers the boundary next to a drawn-out word', () => {
    const words = [
      word('Écoute,', 0, 500),
      word('je', 560, 640),
      word('pars', 700, 1000),
      word('maintenant', 1060, 1600),
      word('ici', 1660, 2600), // drawn out
      word('ce', 2660, 2760),
      word('soir', 2820, 3100),
    ];
    const [phrase] = segmentWords(words, 'fr', 'precise', 0);
    expect(phrase.segments.map((s) => s.text)).toEqual([
      'Écoute, je pars maintenant ',
      'ici ce soir',
    ]);
  });

  it('cuts segments over 2.5 s or 7 words even when no boundary scores', () => {
    const words = evenWords(10, 200, 10); // 10 words in 2.09 s, no pause worth a cut
    const cuts = preciseCuts(words, 0);
    expect(cuts.length).toBeGreaterThanOrEqual(1);
    const starts = [0, ...cuts.map((c) => c + 1)];
    const ends = [...cuts, words.length - 1];
    starts.forEach((s, i) => expect(ends[i] - s + 1).toBeLessThanOrEqual(7));
  });

  it('splits evenly spoken words at the middle', () => {
    const words = Array.from({ length: 8 }, (_, i) => word('mot', i * 350, i * 350 + 300));
    expect(preciseCuts(words, 0)).toEqual([3]);
  });

  it('keeps a segment it cannot cut without breaking the 250 ms rule', () => {
    const words = evenWords(9, 20, 5); // 9 tiny words: no side can keep 250 ms
    expect(preciseCuts(words, 1)).toEqual([]);
  });
});
