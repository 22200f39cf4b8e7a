import { describe, expect, it } from 'vitest';
import { frenchCount } from './numbers';

describe('frenchCount', () => {
  it.each([
    [0, 'réplique', undefined, '0 réplique'],
    [1, 'erreur', undefined, '1 erreur'],
    [2, 'erreur', undefined, '2 erreurs'],
    [1500, 'réplique', undefined, '1\u202f500 répliques'],
    [3, 'travail', 'travaux', '3 travaux'],
  ])('%d %s', (count, one, many, text) => {
    expect(frenchCount(count, one, many)).toBe(text);
  });
});
