import { describe, expect, it } from 'vitest';
import {
  bodyPieces,
  insertMention,
  mentionedIds,
  mentionQuery,
  mentionSuggestions,
  sendableBody,
} from './mentions';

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
