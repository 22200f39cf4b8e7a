import { describe, expect, it } from 'vitest';
import {
  bodyPieces,
  insertMention,
  mentionedIds,
  mentionQuery,
  mentionSuggestions,
  sendableBody,
} from './mentions';
import { memberColours, memberHash, PhraseLocks, receivedSummon } from './presence';

const MEMBERS = [
  { userId: 'me', name: 'Ana' },
  { userId: 'm', name: 'Marie' },
  { userId: 'mc', name: 'Marie-Claire' },
  { userId: 'z', name: 'Zoé Dupont' },
];

describe('mentions', () => {
  it.each([
    ['@Marie-Claire, tu relis ?', ['mc']],
    ['@Marie tu relis ?', ['m']],
    ['@Mariette', []],
    ['@Marie2', []],
    ['@Marie et @Marie-Claire', ['m', 'mc']],
    ['@Zoé Dupont.', ['z']],
    ['@Ana (moi)', []],
    ['mail@Marie', ['m']],
    ['sans mention', []],
  ])('%j mentions %j', (body, ids) => {
    expect(mentionedIds(body, MEMBERS, 'me')).toEqual(ids);
  });

  it('cuts a body into plain text and mention pieces', () => {
    expect(bodyPieces('Vu @Marie-Claire !', MEMBERS)).toEqual([
      { text: 'Vu ' },
      { mention: MEMBERS[2], text: '@Marie-Claire' },
      { text: ' !' },
    ]);
  });

  it.each([
    ['x'.repeat(4000), true],
    ['x'.repeat(4001), false],
    [`  ${'x'.repeat(4000)}  `, true],
    ['    ', false],
    ['', false],
  ])('body of %#: sendable %s', (body, ok) => {
    expect(sendableBody(body)).toBe(ok);
  });

  it.each([
    ['Salut @Ma', { at: 6, query: 'Ma' }],
    ['@', { at: 0, query: '' }],
    ['@Zoé Du', { at: 0, query: 'Zoé Du' }],
    ['@Zoé Du Po', null],
    ['@ Zoé', null],
    ['a@Ma', null],
    ['@Zoé\tDu', null],
    ['rien', null],
  ])('query before the caret in %j: %j', (text, expected) => {
    expect(mentionQuery(text)).toEqual(expected);
  });

  it('suggests other members by name without case or accents, six at most', () => {
    expect(mentionSuggestions('zoe', MEMBERS, 'me').shown.map((m) => m.userId)).toEqual(['z']);
    expect(mentionSuggestions('', MEMBERS, 'me').shown).toHaveLength(3);
    const many = Array.from({ length: 9 }, (_, i) => ({ userId: `u${i}`, name: `Luc ${i}` }));
    expect(mentionSuggestions('luc', many, null)).toMatchObject({
      more: '+3 autres, précisez le nom',
    });
    expect(mentionSuggestions('luc', many.slice(0, 7), null).more).toBe(
      '+1 autre, précisez le nom',
    );
  });

  it('inserts the chosen name and puts the caret after the space', () => {
    expect(insertMention('Salut @Ma la suite', 9, 6, 'Marie')).toEqual({
      text: 'Salut @Marie  la suite',
      caret: 13,
    });
  });
});

describe('presence', () => {
  it('gives different colours to colliding ids in a room of twelve at most', () => {
    const ids: string[] = [];
    for (let i = 0; ids.length < 2; i++)
      if (memberHash(`u${i}`) === memberHash('u0') && !ids.includes(`u${i}`)) ids.push(`u${i}`);
    const colours = memberColours(ids);
    expect(new Set(colours.values()).size).toBe(2);
    const thirteen = Array.from({ length: 13 }, (_, i) => `id${i}`);
    const crowded = memberColours(thirteen);
    expect([...crowded.values()].every((c) => /^oklch\(0\.62 0\.15 \d+\)$/.test(c))).toBe(true);
    expect(crowded.get('id0')).toBe(
      `oklch(0.62 0.15 ${[0, 30, 60, 90, 120, 150, 180, 210, 240, 270, 310, 330][memberHash('id0')]})`,
    );
  });

  it('refuses edits of phrases another member holds, and allows my own', () => {
    const locks = new PhraseLocks();
    locks.replace([
      { phraseId: 'a', userId: 'ben', name: 'Ben' },
      { phraseId: 'b', userId: 'me', name: 'Ana' },
    ]);
    expect(locks.editRefusal('a', 'me')).toBe('Ben édite cette réplique.');
    expect(locks.editRefusal('b', 'me')).toBeNull();
    expect(locks.lockedByMe('b', 'me')).toBe(true);
    expect(locks.editRefusal('c', 'me')).toBeNull();
    expect(locks.moveRefusal(['c', 'b', 'a'], 'me')).toBe(
      'Ben édite une réplique à déplacer. Réessayez une fois son édition terminée.',
    );
    locks.replace([]);
    expect(locks.editRefusal('a', 'me')).toBeNull();
  });

  it.each([
    [
      { from: { userId: 'ben', name: 'Ben' }, t: 12.5 },
      { userId: 'ben', name: 'Ben', t: 12.5 },
    ],
    [
      { from: { userId: 'ben', name: 'Ben' }, t: 0 },
      { userId: 'ben', name: 'Ben', t: 0 },
    ],
    [{ from: { userId: 'ben', name: 'Ben' }, t: -1 }, null],
    [{ from: { userId: 'ben', name: 'Ben' }, t: '3' }, null],
    [{ from: { userId: 'ben', name: 'Ben' }, t: Infinity }, null],
    [{ from: { userId: 'me', name: 'Ana' }, t: 3 }, null],
    [{ from: { userId: 'ben' }, t: 3 }, null],
  ])('summon %j → %j', (message, expected) => {
    expect(receivedSummon(message, 'me')).toEqual(expected);
  });
});
