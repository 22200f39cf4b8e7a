/* The onboarding's steps for each mode, and what its ending records. */
import type { AnalyticsConsent, FirstRunMode } from '$lib/settings';

export type OnboardingStep = 'welcome' | 'accessibility' | 'startup' | 'folders' | 'analytics';

/** The version of this onboarding, recorded once it is completed. */
export const ONBOARDING_VERSION = 1;

export function onboardingSteps(mode: FirstRunMode): OnboardingStep[] {
  if (mode === 'full') return ['welcome', 'accessibility', 'startup', 'folders', 'analytics'];
  return mode === 'consent-only' ? ['analytics'] : [];
}

/** The small line above the title. */
export function onboardingEyebrow(mode: FirstRunMode, index: number, count: number): string {
  return mode === 'full' ? `Premiers réglages · ${index + 1}/${count}` : 'Nouveauté';
}

export const STEP_TEXTS: Record<OnboardingStep, { title: string; description: string }> = {
  welcome: {
    title: 'Bienvenue dans Velmiran',
    description:
      'Quatre réglages rapides pour démarrer. Tout reste modifiable dans les Préférences.',
  },
  accessibility: {
    title: 'À votre taille',
    description:
      "L'effet est appliqué immédiatement : choisissez ce qui est confortable à l'écran.",
  },
  startup: {
    title: 'Au démarrage',
    description: 'Reprenez là où vous étiez, et laissez Velmiran enregistrer pour vous.',
  },
  folders: {
    title: 'Vos dossiers',
    description:
      "Facultatif : sans choix de votre part, tout reste dans le dossier de l'application.",
  },
  analytics: {
    title: 'Vos données',
    description: "Avec votre accord, Velmiran partage des données d'usage anonymes.",
  },
};

export const COMING_STEPS = [
  ['02', 'Votre confort visuel'],
  ['03', 'Le démarrage et la sauvegarde'],
  ['04', 'Vos dossiers de travail'],
  ['05', "Vos données d'usage"],
] as const;

export const MOTION_OPTIONS = [
  { value: 'auto', label: 'Auto', note: 'système' },
  { value: 'on', label: 'Réduites', note: 'essentiel' },
  { value: 'off', label: 'Complètes', note: 'tout' },
] as const;

/** The consent an answer records. */
export function answeredConsent(
  consent: AnalyticsConsent,
  granted: boolean,
  now: Date,
): AnalyticsConsent {
  return { ...consent, localGranted: granted, decidedAt: now.toISOString() };
}

/** The analytics event name of a mode's completion. */
export function completedMode(mode: FirstRunMode): 'full' | 'consent_only' {
  return mode === 'full' ? 'full' : 'consent_only';
}
