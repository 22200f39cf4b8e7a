import { describe, expect, it } from 'vitest';
import { ProfileCache } from './profiles.svelte';

const BASE = 'http://127.0.0.1:9000';

describe('profile cache', () => {
  it('keeps the name it knows when an update has none, and the picture when an update has none', () => {
    const cache = new ProfileCache();
    cache.base = BASE;
    cache.remember([{ userId: 'u1', name: 'Ana Roy', avatarUrl: '/avatars/u1.svg' }]);
    cache.remember([{ userId: 'u1', name: '' }]);
    expect(cache.name('u1')).toBe('Ana Roy');
    expect(cache.image('u1')).toBe(`${BASE}/avatars/u1.svg`);
    cache.remember([{ userId: 'u1', name: 'Ana R.', avatarUrl: 'https://cdn.example/a.png' }]);
    expect(cache.name('u1')).toBe('Ana R.');
    expect(cache.image('u1')).toBe('https://cdn.example/a.png');
  });

  it.each([
    ['/avatars/u1.svg', BASE, `${BASE}/avatars/u1.svg`],
    ['/avatars/u1.svg', '', undefined],
    ['HTTPS://cdn.example/a.png', BASE, 'HTTPS://cdn.example/a.png'],
    ['data:image/png;base64,AAAA', BASE, undefined],
    ['avatars/u1.svg', BASE, undefined],
  ])('shows the picture %s with the base %j as %s', (avatarUrl, base, shown) => {
    const cache = new ProfileCache();
    cache.base = base;
    cache.remember([{ userId: 'u1', name: 'Ana', avatarUrl }]);
    expect(cache.image('u1')).toBe(shown);
  });

  it('ignores people without id, knows nobody it was not told of, and forgets all at sign-out', () => {
    const cache = new ProfileCache();
    cache.remember([
      { userId: '', name: 'Personne' },
      { userId: 'u2', name: 'Ben Sy' },
    ]);
    expect(cache.name('')).toBeUndefined();
    expect(cache.name('u3')).toBeUndefined();
    expect(cache.name('u2')).toBe('Ben Sy');
    cache.clear();
    expect(cache.name('u2')).toBeUndefined();
  });
});
