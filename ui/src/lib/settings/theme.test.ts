import { afterEach, describe, expect, it, vi } from 'vitest';
import { appliedTheme, followTheme, rememberTheme, THEME_STORAGE_KEY, windowTheme } from './theme';
import type { Theme } from './preferences';

/** A colour-scheme query whose answer the test changes. */
class SchemeQuery extends EventTarget {
  constructor(public matches: boolean) {
    super();
  }

  change(matches: boolean): void {
    this.matches = matches;
    this.dispatchEvent(new Event('change'));
  }
}

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('theme', () => {
  it.each<[Theme, boolean, string]>([
    ['dark', true, 'dark'],
    ['light', false, 'light'],
    ['system', true, 'light'],
    ['system', false, 'dark'],
  ])('%s with a light system %s shows %s', (theme, systemIsLight, shown) => {
    expect(appliedTheme(theme, systemIsLight)).toBe(shown);
  });

  it('gives the window light or dark, and nothing to follow the system', () => {
    expect([windowTheme('light'), windowTheme('dark'), windowTheme('system')]).toEqual([
      'light',
      'dark',
      null,
    ]);
  });

  it('keeps the choice under ve-theme for the next start', () => {
    rememberTheme('system');
    expect([THEME_STORAGE_KEY, localStorage.getItem('ve-theme')]).toEqual(['ve-theme', 'system']);
  });

  it('ignores storage that refuses the write', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const refusing = {
      setItem: () => {
        throw new Error('quota');
      },
    };
    expect(() => rememberTheme('light', refusing)).not.toThrow();
  });

  it('follows the system scheme for "system" until stopped', () => {
    const root = document.createElement('html');
    const scheme = new SchemeQuery(false);
    const stop = followTheme('system', root, scheme as unknown as MediaQueryList);
    expect(root.getAttribute('data-theme')).toBe('dark');
    scheme.change(true);
    expect(root.getAttribute('data-theme')).toBe('light');
    stop();
    scheme.change(false);
    expect(root.getAttribute('data-theme')).toBe('light');
  });

  it('does not follow the system for a fixed choice', () => {
    const root = document.createElement('html');
    const scheme = new SchemeQuery(true);
    followTheme('dark', root, scheme as unknown as MediaQueryList);
    scheme.change(false);
    scheme.change(true);
    expect(root.getAttribute('data-theme')).toBe('dark');
  });
});
