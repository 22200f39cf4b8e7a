/*
 * The preferences dialog's sections and the controls of each: what a control shows of the
 * preferences and what it writes back. Every simple control is described here as data, so the
 * dialog renders them alike and a test can check each mapping.
 */
import type { Preferences, PreferenceKey } from '$lib/settings';
import { UI_SCALES } from '$lib/settings/preferences';
import { frenchFactor, frenchNumber } from '$lib/format/numbers';

export type SectionId =
  | 'general'
  | 'accessibility'
  | 'shortcuts'
  | 'timeline'
  | 'playback'
  | 'audio'
  | 'correction'
  | 'save'
  | 'export'
  | 'cache'
  | 'discord'
  | 'channel';

export interface Section {
  id: SectionId;
  label: string;
  group: 'Application' | 'Édition' | 'Fichiers' | 'Services';
  subtitle?: string;
}

export const SECTIONS: readonly Section[] = [
  {
    id: 'general',
    label: 'Général',
    group: 'Application',
    subtitle: 'HISTORIQUE · ÉDITION · DÉMARRAGE · CONFIDENTIALITÉ · CONFIG · RÉINIT',
  },
  {
    id: 'accessibility',
    label: 'Apparence',
    group: 'Application',
    subtitle: 'Thème, taille et animations',
  },
  { id: 'shortcuts', label: 'Raccourcis', group: 'Application' },
  {
    id: 'timeline',
    label: 'Timeline',
    group: 'Édition',
    subtitle:
      'ZOOM · HAUTEUR · RÉSOLUTION · SNAP · WAVEFORM · BADGES · PLAYHEAD · PISTES · APERÇU VIDÉO',
  },
  { id: 'playback', label: 'Lecture', group: 'Édition', subtitle: 'VOLUME · ROLLS · VITESSES' },
  { id: 'audio', label: 'Audio', group: 'Édition' },
  {
    id: 'correction',
    label: 'Correction',
    group: 'Édition',
    subtitle: 'ORTHOGRAPHE · GRAMMAIRE · DICTIONNAIRE',
  },
  { id: 'save', label: 'Sauvegarde', group: 'Fichiers', subtitle: 'ENREGISTREMENT AUTOMATIQUE' },
  { id: 'export', label: 'Préréglages', group: 'Fichiers' },
  { id: 'cache', label: 'Cache vidéo', group: 'Fichiers' },
  { id: 'discord', label: 'Discord', group: 'Services', subtitle: 'RICH PRESENCE' },
  { id: 'channel', label: 'Mise à jour', group: 'Services', subtitle: 'CANAL' },
];

export const SECTION_GROUPS = ['Application', 'Édition', 'Fichiers', 'Services'] as const;

/** Sections whose controls the studio has today; the others appear as their features land. */
const BUILT: ReadonlySet<SectionId> = new Set<SectionId>([
  'general',
  'accessibility',
  'shortcuts',
  'timeline',
  'playback',
  'correction',
  'save',
  'export',
  'cache',
  'discord',
  'channel',
]);

/**
 * The sections listed in the navigation column, in order; "Audio" only where the native audio
 * engine has output hosts (inside the application shell).
 */
export function listedSections(nativeAudio: boolean): Section[] {
  return SECTIONS.filter(
    (section) => BUILT.has(section.id) || (section.id === 'audio' && nativeAudio),
  );
}

/** A preference change: the key and its new value, checked by the store. */
export type Write = { [K in PreferenceKey]: [K, Preferences[K]] }[PreferenceKey];

interface ControlBase {
  label: string;
  hint?: string;
  /** Greyed out (its value kept) while this holds. */
  disabled?: (prefs: Preferences) => boolean;
}

export interface SwitchControl extends ControlBase {
  kind: 'switch';
  read: (prefs: Preferences) => boolean;
  write: (on: boolean, prefs: Preferences) => Write;
}

export interface ChoiceOption<T> {
  value: T;
  label: string;
  note?: string;
}

export interface ChoiceControl extends ControlBase {
  kind: 'choice';
  options: ChoiceOption<string | number>[];
  read: (prefs: Preferences) => string | number;
  write: (value: string | number, prefs: Preferences) => Write;
}

/** A number shown in the unit the user reads (minutes, percent…), stored in its own. */
export interface NumberControl extends ControlBase {
  kind: 'stepper' | 'slider';
  min: number;
  max: number;
  step: number;
  read: (prefs: Preferences) => number;
  write: (shown: number, prefs: Preferences) => Write;
  format: (shown: number) => string;
}

export type Control = SwitchControl | ChoiceControl | NumberControl;

export interface ControlGroup {
  title: string;
  hint?: string;
  controls: Control[];
}

type KeysOf<T> = { [K in PreferenceKey]: Preferences[K] extends T ? K : never }[PreferenceKey];

function toggle(key: KeysOf<boolean>, label: string, hint?: string): SwitchControl {
  return {
    kind: 'switch',
    label,
    hint,
    read: (prefs) => prefs[key],
    write: (on) => [key, on] as Write,
  };
}

function choice<K extends KeysOf<string> | KeysOf<number>>(
  key: K,
  label: string,
  options: ChoiceOption<Preferences[K]>[],
  hint?: string,
): ChoiceControl {
  return {
    kind: 'choice',
    label,
    hint,
    options: options as ChoiceOption<string | number>[],
    read: (prefs) => prefs[key] as string | number,
    write: (value) => [key, value] as Write,
  };
}

/** `value` rounded to the step's decimals and kept within the range. */
export function snapToRange(value: number, min: number, max: number, step: number): number {
  const scale = 10 ** (String(step).split('.')[1] ?? '').length;
  const rounded = Math.round(value * scale) / scale;
  return Math.min(max, Math.max(min, rounded));
}

function number(
  kind: NumberControl['kind'],
  key: KeysOf<number>,
  label: string,
  range: { min: number; max: number; step: number },
  format: (shown: number) => string,
  scale = 1,
  hint?: string,
): NumberControl {
  return {
    kind,
    label,
    hint,
    ...range,
    format,
    read: (prefs) => snapToRange(prefs[key] / scale, range.min, range.max, range.step),
    write: (shown) => [key, snapToRange(shown, range.min, range.max, range.step) * scale],
  };
}

const percent = (shown: number) => `${Math.round(shown)} %`;
const plain = (shown: number) => frenchNumber(shown, 2, 0);
const seconds = (shown: number) => `${frenchNumber(shown, 1)} s`;

function discordToggle(
  field: 'showElapsed' | 'hideProjectName' | 'showIdle' | 'enabled',
  label: string,
  hint?: string,
): SwitchControl {
  return {
    kind: 'switch',
    label,
    hint,
    read: (prefs) => prefs.discordRichPresence[field],
    write: (on, prefs) => ['discordRichPresence', { ...prefs.discordRichPresence, [field]: on }],
    ...(field !== 'enabled' && { disabled: presenceOff }),
  };
}

const presenceOff = (prefs: Preferences) => !prefs.discordRichPresence.enabled;
const snapOff = (prefs: Preferences) => !prefs.snapEnabled;

export const THEME_OPTIONS: ChoiceOption<Preferences['theme']>[] = [
  { value: 'dark', label: 'Sombre', note: 'par défaut' },
  { value: 'light', label: 'Clair', note: 'fond blanc' },
  { value: 'system', label: 'Système', note: "suit l'ordinateur" },
];

const SCALE_LABELS = ['Normale', 'Grande', 'Très grande', 'Maximale'] as const;
export const SCALE_OPTIONS: ChoiceOption<number>[] = UI_SCALES.map((scale, index) => ({
  value: scale,
  label: SCALE_LABELS[index],
  note: `${Math.round(scale * 100)} %`,
}));

export const SHARING_SWITCH: SwitchControl = {
  kind: 'switch',
  label: "Partage de données d'usage",
  read: (prefs) => prefs.analyticsConsent.localGranted === true,
  write: (on, prefs) => [
    'analyticsConsent',
    { ...prefs.analyticsConsent, localGranted: on, decidedAt: new Date().toISOString() },
  ],
};

/** The groups of simple controls of each section; custom rows are placed by the section. */
export const CONTROL_GROUPS: Partial<Record<SectionId, Record<string, ControlGroup>>> = {
  general: {
    history: {
      title: "Historique d'annulation",
      controls: [
        number(
          'stepper',
          'undoHistorySize',
          "Taille de l'historique",
          { min: 1, max: 500, step: 1 },
          plain,
          1,
          "Nombre maximal d'actions annulables",
        ),
      ],
    },
    editing: {
      title: 'Édition',
      controls: [
        number(
          'stepper',
          'defaultSignDurationSec',
          "Durée par défaut d'un signe",
          { min: 0.1, max: 5, step: 0.1 },
          seconds,
          1,
          'Longueur (en secondes) des signes insérés depuis la palette de la timeline',
        ),
      ],
    },
    startup: {
      title: 'Démarrage',
      controls: [
        toggle(
          'reopenLastProjectOnStartup',
          'Rouvrir le dernier projet au démarrage',
          "Ouvre automatiquement l'éditeur sur votre dernier projet utilisé.",
        ),
      ],
    },
    privacy: { title: 'Confidentialité', controls: [SHARING_SWITCH] },
  },
  accessibility: {
    appearance: {
      title: 'Thème',
      controls: [
        choice(
          'theme',
          "Thème de l'interface",
          THEME_OPTIONS,
          '« Système » suit le réglage clair ou sombre de votre ordinateur.',
        ),
        choice('uiScale', "Taille de l'interface", SCALE_OPTIONS),
        choice('reducedMotionOverride', 'Réduire les animations', [
          { value: 'auto', label: 'Auto', note: 'système' },
          { value: 'on', label: 'Activé', note: 'réduites' },
          { value: 'off', label: 'Désactivé', note: 'complètes' },
        ]),
      ],
    },
  },
  timeline: {
    wheel: {
      title: 'Zoom molette',
      controls: [
        toggle(
          'invertWheelZoom',
          'Inverser le sens',
          "Si activé, scroll vers le haut zoome arrière (au lieu d'avant).",
        ),
      ],
    },
    lanes: {
      title: 'Hauteur des lignes',
      controls: [
        toggle(
          'editorLaneAutoFit',
          'Ajuster automatiquement à la hauteur',
          "La hauteur des lignes s'adapte à l'espace disponible de la timeline.",
        ),
        {
          ...number(
            'slider',
            'editorLaneScale',
            'Hauteur manuelle',
            { min: 50, max: 200, step: 10 },
            percent,
            0.01,
          ),
          disabled: (prefs) => prefs.editorLaneAutoFit,
        },
      ],
    },
    resolution: {
      title: 'Adaptation à la résolution',
      controls: [
        toggle(
          'timelineResolutionAdapt',
          'Adapter la timeline à la résolution',
          'Garde une taille de travail cohérente sur les écrans haute résolution (4K).',
        ),
        {
          ...number(
            'slider',
            'timelineResolutionFineTune',
            'Ajustement fin',
            { min: 70, max: 150, step: 5 },
            percent,
            0.01,
            "Corrige l'échelle calculée si le rendu vous paraît trop grand ou trop petit.",
          ),
          disabled: (prefs) => !prefs.timelineResolutionAdapt,
        },
      ],
    },
    snap: {
      title: 'Snap',
      hint: "Maintenez Alt pendant un déplacement pour ignorer l'aimantation le temps de ce geste.",
      controls: [
        toggle(
          'snapEnabled',
          'Aimantation',
          "Aligne ce que vous déplacez sur le curseur de lecture et sur les sources cochées ci-dessous. Le bouton aimant de la barre d'outils bascule ce réglage.",
        ),
        { ...toggle('snapToCues', 'Snap aux répliques voisines'), disabled: snapOff },
        { ...toggle('snapToBookmarks', 'Snap aux repères'), disabled: snapOff },
        {
          ...toggle(
            'snapToFrames',
            'Snap aux images',
            'Aligne sur les images de la vidéo, selon la cadence du projet.',
          ),
          disabled: snapOff,
        },
      ],
    },
    waveform: {
      title: 'Waveform',
      controls: [
        number(
          'slider',
          'waveformGain',
          'Gain visuel',
          { min: 0.25, max: 4, step: 0.05 },
          (gain) => frenchFactor(gain, 2, 2),
          1,
          "Multiplie l'amplitude affichée. La saturation est clampée à ±1.",
        ),
      ],
    },
    badges: {
      title: 'Badges de rôle',
      controls: [
        choice(
          'editorRoleBadgeMode',
          'Affichage des badges',
          [
            { value: 'smart', label: 'Intelligent', note: 'aux changements' },
            { value: 'always', label: 'À chaque réplique', note: 'toujours' },
          ],
          'Intelligent : au changement de rôle ou après un silence. À chaque réplique : un badge devant chacune.',
        ),
      ],
    },
    playhead: {
      title: 'Playhead',
      controls: [
        toggle(
          'editorPlayheadLocked',
          'Verrouiller la tête de lecture',
          "La tête reste à la même position à l'écran, même en pause. La bande défile sous elle pour éviter le saut au lancement de la lecture.",
        ),
        number(
          'slider',
          'editorPlayheadPosition',
          'Position horizontale',
          { min: 0, max: 100, step: 1 },
          percent,
        ),
        choice('editorPlayheadPosition', 'Positions courantes', [
          { value: 17, label: 'Début', note: '17 %' },
          { value: 50, label: 'Centré', note: '50 %' },
        ]),
      ],
    },
    tracks: {
      title: 'Pistes',
      controls: [
        toggle(
          'editorShowTrackNames',
          'Afficher les noms de pistes',
          "Masqués, les pistes se gèrent depuis le bouton « Pistes » de la barre d'outils.",
        ),
        toggle('showActiveTrackTint', 'Fond coloré', 'Teinte la piste active.'),
      ],
    },
    text: {
      title: 'Texte des bandes',
      controls: [
        toggle(
          'newProjectsBoldByDefault',
          'Nouveaux projets en gras',
          'Les projets créés ensuite commencent avec tout le texte en gras ; les projets existants ne changent pas.',
        ),
      ],
    },
    preview: {
      title: 'Aperçu vidéo',
      controls: [
        toggle(
          'dragFramePreview',
          'La vidéo suit la réplique déplacée',
          "Vidéo en pause, l'aperçu montre l'image du bord que vous déplacez.",
        ),
      ],
    },
  },
  playback: {
    volume: {
      title: 'Volume',
      controls: [
        number(
          'slider',
          'defaultVolume',
          'Volume par défaut',
          { min: 0, max: 100, step: 1 },
          percent,
          1,
          'Appliqué aux nouveaux projets et aux projets sans volume mémorisé.',
        ),
      ],
    },
    rolls: {
      title: 'Lecture réplique (Shift+Espace)',
      controls: [
        number(
          'stepper',
          'preRollSec',
          'Pre-roll',
          { min: 0, max: 5, step: 0.1 },
          seconds,
          1,
          'Secondes de lecture avant le début de la réplique.',
        ),
        number(
          'stepper',
          'postRollSec',
          'Post-roll',
          { min: 0, max: 5, step: 0.1 },
          seconds,
          1,
          'Secondes de lecture après la fin de la réplique, avant pause auto.',
        ),
      ],
    },
  },
  save: {
    auto: {
      title: 'Enregistrement automatique',
      hint: 'Une copie de secours est gardée toutes les 30 secondes quel que soit ce réglage ; activé, il enregistre aussi vos dernières modifications avant de fermer ou de changer de projet.',
      controls: [
        toggle(
          'userAutoSaveEnabled',
          "Activer l'enregistrement automatique",
          'Sauvegarde périodiquement votre projet dans le fichier .zezera.',
        ),
        {
          ...number(
            'stepper',
            'userAutoSaveIntervalMs',
            'Intervalle',
            { min: 1, max: 30, step: 1 },
            (minutes) => `${minutes} min`,
            60_000,
          ),
          disabled: (prefs) => !prefs.userAutoSaveEnabled,
        },
      ],
    },
    versions: {
      title: 'Historique des versions',
      controls: [
        number(
          'stepper',
          'backupRotationCount',
          'Nombre de versions conservées',
          { min: 1, max: 10, step: 1 },
          plain,
          1,
          'Les versions se retrouvent dans « Versions précédentes… ».',
        ),
      ],
    },
  },
  cache: {
    quality: {
      title: 'Qualité du proxy',
      controls: [
        choice('proxyQuality', 'Niveau de qualité', [
          { value: 'low', label: 'Basse', note: '540p' },
          { value: 'medium', label: 'Moyenne', note: '720p' },
          { value: 'high', label: 'Élevée', note: '1080p' },
        ]),
      ],
    },
  },
  discord: {
    presence: {
      title: 'Rich Presence',
      controls: [
        discordToggle('enabled', 'Activer la Discord Rich Presence'),
        {
          kind: 'choice',
          label: 'Niveau de détail',
          options: [
            { value: 'full', label: 'Complet', note: 'projet, répliques, rôles' },
            { value: 'minimal', label: 'Sobre', note: 'projet seul' },
          ],
          read: (prefs) => prefs.discordRichPresence.detailLevel,
          write: (value, prefs) => [
            'discordRichPresence',
            { ...prefs.discordRichPresence, detailLevel: value as 'full' | 'minimal' },
          ],
          disabled: presenceOff,
        },
        discordToggle('showElapsed', 'Afficher le temps écoulé'),
        discordToggle(
          'hideProjectName',
          'Masquer le nom du projet',
          'Affiche « Édite un projet » au lieu du titre.',
        ),
        discordToggle(
          'showIdle',
          'Afficher le statut au repos',
          "Affiche « Dans les menus » quand aucun projet n'est ouvert ; sinon la présence est masquée hors édition.",
        ),
      ],
    },
  },
};

export const PROXY_QUALITY_TEXTS: Record<Preferences['proxyQuality'], string> = {
  low: 'Transcode environ 3× plus rapide, fichiers les plus petits. Qualité visiblement réduite mais suffisante pour le calage zezera.',
  medium:
    'Équilibre entre vitesse, taille et qualité. Recommandé pour les machines portables ou les sources HD.',
  high: 'Meilleure qualité visuelle. Plus lent à transcoder, fichiers plus volumineux.',
};

/**
 * The number a typed text gives, or null when it is not a number (the control then shows its
 * value again).
 */
export function typedNumber(text: string): number | null {
  const value = Number(text.replace(/[\s\u00a0\u202f]/g, '').replace(',', '.'));
  return text.trim() !== '' && Number.isFinite(value) ? value : null;
}

/** What a stepper's field shows of `value`: French form, with the decimals of its step. */
export function stepperText(control: NumberControl, value: number): string {
  const decimals = (String(control.step).split('.')[1] ?? '').length;
  return frenchNumber(value, decimals, 0);
}

/** A folder path as the save section shows it: "…" and its last 55 characters when longer. */
export function shortPath(path: string): string {
  return path.length > 56 ? `…${path.slice(-55)}` : path;
}
