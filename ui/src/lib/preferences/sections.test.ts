import { describe, expect, it } from 'vitest';
import { freshPreferences, withPreference, type Preferences } from '$lib/settings/preferences';
import {
  CONTROL_GROUPS,
  listedSections,
  SHARING_SWITCH,
  shortPath,
  typedNumber,
  stepperText,
  type NumberControl,
  type Control,
  type SectionId,
} from './sections';

const fresh = () => freshPreferences('linux');

function control(section: SectionId, label: string): Control {
  for (const group of Object.values(CONTROL_GROUPS[section] ?? {})) {
    const found = group.controls.find((each) => each.label === label);
    if (found) return found;
  }
  throw new Error(`no control "${label}" in ${section}`);
}

/** What the store keeps after the control writes `shown`. */
function written(c: Control, shown: unknown, prefs: Preferences = fresh()): Preferences {
  const [key, value] = (c.write as (v: unknown, p: Preferences) => [keyof Preferences, never])(
    shown,
    prefs,
  );
  return withPreference(prefs, key, value, 'linux');
}

describe('the preferences controls', () => {
  // section, label, the value the user sets, the preference key, what the store keeps
  it.each([
    ['general', "Taille de l'historique", 0, 'undoHistorySize', 1],
    ['general', "Taille de l'historique", 900, 'undoHistorySize', 500],
    ['general', "Taille de l'historique", 37.6, 'undoHistorySize', 38],
    ['general', "Durée par défaut d'un signe", 0.04, 'defaultSignDurationSec', 0.1],
    ['general', "Durée par défaut d'un signe", 1.26, 'defaultSignDurationSec', 1.3],
    ['general', 'Rouvrir le dernier projet au démarrage', true, 'reopenLastProjectOnStartup', true],
    ['accessibility', "Thème de l'interface", 'light', 'theme', 'light'],
    ['accessibility', "Taille de l'interface", 1.25, 'uiScale', 1.25],
    ['accessibility', 'Réduire les animations', 'on', 'reducedMotionOverride', 'on'],
    ['timeline', 'Inverser le sens', true, 'invertWheelZoom', true],
    ['timeline', 'Hauteur manuelle', 130, 'editorLaneScale', 1.3],
    ['timeline', 'Hauteur manuelle', 260, 'editorLaneScale', 2],
    ['timeline', 'Ajustement fin', 85, 'timelineResolutionFineTune', 0.85],
    ['timeline', 'Aimantation', false, 'snapEnabled', false],
    ['timeline', 'Snap aux images', false, 'snapToFrames', false],
    ['timeline', 'Gain visuel', 2.5, 'waveformGain', 2.5],
    ['timeline', 'Gain visuel', 9, 'waveformGain', 4],
    ['timeline', 'Affichage des badges', 'always', 'editorRoleBadgeMode', 'always'],
    ['timeline', 'Position horizontale', 42, 'editorPlayheadPosition', 42],
    ['timeline', 'Positions courantes', 50, 'editorPlayheadPosition', 50],
    ['timeline', 'Verrouiller la tête de lecture', true, 'editorPlayheadLocked', true],
    ['timeline', 'Afficher les noms de pistes', false, 'editorShowTrackNames', false],
    ['timeline', 'Fond coloré', false, 'showActiveTrackTint', false],
    ['timeline', 'Nouveaux projets en gras', true, 'newProjectsBoldByDefault', true],
    ['timeline', 'La vidéo suit la réplique déplacée', false, 'dragFramePreview', false],
    ['playback', 'Volume par défaut', 64, 'defaultVolume', 64],
    ['playback', 'Pre-roll', 7, 'preRollSec', 5],
    ['playback', 'Post-roll', 0.35, 'postRollSec', 0.4],
    ['save', "Activer l'enregistrement automatique", true, 'userAutoSaveEnabled', true],
    ['save', 'Intervalle', 7, 'userAutoSaveIntervalMs', 420_000],
    ['save', 'Intervalle', 45, 'userAutoSaveIntervalMs', 1_800_000],
    ['save', 'Nombre de versions conservées', 12, 'backupRotationCount', 10],
    ['cache', 'Niveau de qualité', 'low', 'proxyQuality', 'low'],
  ] as const)('%s › %s: %s stores %s = %s', (section, label, shown, key, kept) => {
    const c = control(section, label);
    const after = written(c, shown);
    expect(after[key]).toBe(kept);
    // What the control shows next is what was kept, in the control's unit.
    expect(written(c, c.read(after), after)[key]).toBe(kept);
  });

  it('shows stored values in the unit the user reads', () => {
    const prefs = {
      ...fresh(),
      editorLaneScale: 1.5,
      timelineResolutionFineTune: 0.75,
      userAutoSaveIntervalMs: 600_000,
    };
    expect([
      control('timeline', 'Hauteur manuelle').read(prefs),
      control('timeline', 'Ajustement fin').read(prefs),
      control('save', 'Intervalle').read(prefs),
    ]).toEqual([150, 75, 10]);
  });

  it('writes one Discord field and keeps the others', () => {
    const after = written(control('discord', 'Masquer le nom du projet'), false);
    expect(after.discordRichPresence).toEqual({
      ...fresh().discordRichPresence,
      hideProjectName: false,
    });
    const minimal = written(control('discord', 'Niveau de détail'), 'minimal', after);
    expect(minimal.discordRichPresence.detailLevel).toBe('minimal');
    expect(minimal.discordRichPresence.hideProjectName).toBe(false);
  });

  it('records the consent and when it was given', () => {
    const after = written(SHARING_SWITCH, true);
    expect(after.analyticsConsent.localGranted).toBe(true);
    expect(Date.parse(after.analyticsConsent.decidedAt ?? '')).not.toBeNaN();
    expect(SHARING_SWITCH.read(after)).toBe(true);
  });

  // section, label, the preferences that grey it out, and those that free it
  it.each([
    ['save', 'Intervalle', { userAutoSaveEnabled: false }, { userAutoSaveEnabled: true }],
    ['timeline', 'Hauteur manuelle', { editorLaneAutoFit: true }, { editorLaneAutoFit: false }],
    [
      'timeline',
      'Ajustement fin',
      { timelineResolutionAdapt: false },
      { timelineResolutionAdapt: true },
    ],
    ['timeline', 'Snap aux repères', { snapEnabled: false }, { snapEnabled: true }],
    [
      'discord',
      'Afficher le temps écoulé',
      { discordRichPresence: { ...fresh().discordRichPresence, enabled: false } },
      { discordRichPresence: { ...fresh().discordRichPresence, enabled: true } },
    ],
  ] as const)('%s › %s is greyed out, its value kept', (section, label, off, on) => {
    const c = control(section, label);
    const greyed = { ...fresh(), ...off } as Preferences;
    expect(c.disabled?.(greyed)).toBe(true);
    expect(c.disabled?.({ ...fresh(), ...on } as Preferences)).toBe(false);
    expect(c.read(greyed)).toBe(c.read(fresh()));
  });

  it('reads typed numbers, French decimal comma included, and refuses the rest', () => {
    expect(['12', ' 0,5 ', '1e2', 'abc', '', '  '].map(typedNumber)).toEqual([
      12,
      0.5,
      100,
      null,
      null,
      null,
    ]);
  });

  it.each<[number, number, string]>([
    [0.1, 0.5, '0,5'],
    [0.1, 2, '2'],
    [1, 120, '120'],
    [1, 1500, '1\u202f500'],
  ])('a stepper of step %d shows %d as %s, which reads back as typed', (step, value, text) => {
    const control = { kind: 'stepper', step } as NumberControl;
    expect(stepperText(control, value)).toBe(text);
    expect(typedNumber(stepperText(control, value))).toBe(value);
  });
});

describe('the navigation column', () => {
  const BUILT = [
    'Application/Général',
    'Application/Apparence',
    'Application/Raccourcis',
    'Édition/Timeline',
    'Édition/Lecture',
    'Édition/Correction',
    'Fichiers/Sauvegarde',
    'Fichiers/Préréglages',
    'Fichiers/Cache vidéo',
    'Services/Discord',
    'Services/Mise à jour',
  ];
  const listed = (nativeAudio: boolean) =>
    listedSections(nativeAudio).map((section) => `${section.group}/${section.label}`);

  it('lists the built sections in order under their groups', () => {
    expect(listed(false)).toEqual(BUILT);
  });

  it('lists "Audio" after "Lecture" only where the native engine plays', () => {
    expect(listed(true)).toEqual([...BUILT.slice(0, 5), 'Édition/Audio', ...BUILT.slice(5)]);
  });
});

describe('folder paths', () => {
  it('shows a long path as its last 55 characters after "…"', () => {
    const long = `/home/comedienne/${'doublage/'.repeat(8)}projets`;
    const shown = shortPath(long);
    expect(shown).toHaveLength(56);
    expect(shown.startsWith('…')).toBe(true);
    expect(long.endsWith(shown.slice(1))).toBe(true);
    expect(shortPath('/home/moi/Projets')).toBe('/home/moi/Projets');
  });
});
