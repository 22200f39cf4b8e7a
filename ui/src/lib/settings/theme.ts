import type { Theme } from './preferences';

/** Local-storage key the start page reads before its first paint. */
export const THEME_STORAGE_KEY = 've-theme';

const LIGHT_SCHEME = '(prefers-color-scheme: light)';

/** The theme shown: "system" follows the system's colour scheme. */
export function appliedTheme(theme: Theme, systemIsLight: boolean): 'light' | 'dark' {
  if (theme === 'system') return systemIsLight ? 'light' : 'dark';
  return theme;
}

/** The window's own theme for the choice: light or dark, or null to follow the system. */
export function windowTheme(theme: Theme): 'light' | 'dark' | null {
  return theme === 'system' ? null : theme;
}

/** Keeps the choice for the next start; storage that refuses it is ignored. */
export function rememberTheme(
  theme: Theme,
  storage: Pick<Storage, 'setItem'> = localStorage,
): void {
  try {
    storage.setItem(THEME_STORAGE_KEY, theme);
  } catch (error) {
    console.warn('[preferences] thème non mémorisé :', error);
  }
}

/**
 * Sets the document root's `data-theme` from the choice and, for "system", keeps following the
 * system's scheme. Returns the function that stops following it.
 */
export function followTheme(
  theme: Theme,
  root: HTMLElement = document.documentElement,
  scheme: MediaQueryList = matchMedia(LIGHT_SCHEME),
): () => void {
  const apply = () => root.setAttribute('data-theme', appliedTheme(theme, scheme.matches));
  apply();
  if (theme !== 'system') return () => {};
  scheme.addEventListener('change', apply);
  return () => scheme.removeEventListener('change', apply);
}
