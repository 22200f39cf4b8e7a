/* The application-wide dialogs any page can open: preferences, release notes and about. */
import type { SectionId } from '$lib/preferences/sections';

class AppDialogs {
  /** The preferences' open section, null while closed. */
  preferences: SectionId | null = $state(null);
  /** Set by the menus: the release notes of the running version. */
  whatsNewRequested = $state(false);
  about = $state(false);
  /** The onboarding or the release notes are showing. */
  covering = $state(false);

  /** True while one of these dialogs is open: the page's own keys stay quiet. */
  get anyOpen(): boolean {
    return this.preferences !== null || this.about || this.covering;
  }

  openPreferences(section: SectionId = 'general'): void {
    this.preferences = section;
  }

  closePreferences(): void {
    this.preferences = null;
  }
}

export const appDialogs = new AppDialogs();

/** Ctrl+, (⌘+, on macOS) opens the preferences from any page of the main window. */
export function isPreferencesKey(event: KeyboardEvent): boolean {
  return (event.ctrlKey || event.metaKey) && !event.altKey && event.key === ',';
}
