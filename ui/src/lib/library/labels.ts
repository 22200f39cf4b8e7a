import type { LibraryView } from '$lib/settings';
import { frenchNumber } from '$lib/format/numbers';
import { VIDEO_EXTENSIONS } from '$lib/playback/video-intake';

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

function plural(count: number, word: string): string {
  return `${count} ${word}${count > 1 ? 's' : ''}`;
}

function startOfDay(time: Date): number {
  return new Date(time.getFullYear(), time.getMonth(), time.getDate()).getTime();
}

/** Whole calendar days between the two local dates. */
function calendarDays(then: Date, now: Date): number {
  return Math.round((startOfDay(now) - startOfDay(then)) / DAY);
}

function frenchDate(then: Date, now: Date, options: Intl.DateTimeFormatOptions): string {
  const withYear = then.getFullYear() !== now.getFullYear();
  return new Intl.DateTimeFormat('fr-FR', {
    ...options,
    ...(withYear ? { year: 'numeric' } : {}),
  }).format(then);
}

/** When a project was last opened, as its card says it. */
export function cardOpenedLabel(then: Date, now: Date): string {
  const elapsed = now.getTime() - then.getTime();
  if (elapsed < 0) return 'Dans le futur';
  if (elapsed < MINUTE) return "À l'instant";
  if (elapsed < HOUR) return `Il y a ${plural(Math.floor(elapsed / MINUTE), 'minute')}`;
  const days = calendarDays(then, now);
  if (elapsed < DAY && days === 0) return `Il y a ${plural(Math.floor(elapsed / HOUR), 'heure')}`;
  if (days === 0) return "Aujourd'hui";
  if (days === 1) return 'Hier';
  if (days <= 7) return `Il y a ${plural(days, 'jour')}`;
  return frenchDate(then, now, { day: 'numeric', month: 'short' });
}

/** When a project was last opened, as its list row says it. */
export function rowOpenedLabel(then: Date, now: Date): string {
  const elapsed = Math.max(0, now.getTime() - then.getTime());
  if (elapsed < MINUTE) return "À l'instant";
  if (elapsed < HOUR) return `${Math.floor(elapsed / MINUTE)} min`;
  const days = calendarDays(then, now);
  if (elapsed < DAY && days === 0) return `${Math.floor(elapsed / HOUR)} h`;
  if (days === 0) return "Aujourd'hui";
  if (days === 1) return 'Hier';
  if (days <= 6) return new Intl.DateTimeFormat('fr-FR', { weekday: 'short' }).format(then);
  return frenchDate(then, now, { month: 'short', day: 'numeric' });
}

/** The letters of a project without picture. */
export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  if (words.length === 1) return [...words[0]].slice(0, 2).join('').toUpperCase();
  return ([...words[0]][0] + [...words[1]][0]).toUpperCase();
}

/** The hue of a project without picture: djb2 over the name, in 32-bit integers. */
export function nameHue(name: string): number {
  let hash = 5381;
  for (let at = 0; at < name.length; at++) hash = (Math.imul(hash, 33) + name.charCodeAt(at)) | 0;
  return Math.abs(hash) % 360;
}

export interface EmptyState {
  title: string;
  text?: string;
  /** The button that resets the filters or creates a first project. */
  action?: 'reset-filters' | 'create';
}

export interface EmptyContext {
  hasProjects: boolean;
  insideSeries: boolean;
  view: LibraryView;
  search: string;
  /** Labels of the chosen status and workspace filters, when chosen. */
  statusLabel: string | null;
  workspaceLabel: string | null;
}

const VIEW_EMPTY: Partial<Record<LibraryView, EmptyState>> = {
  recent: { title: 'Aucun projet ouvert ces 7 derniers jours.' },
  local: {
    title: 'Aucun projet sur cet appareil.',
    text: 'Créez un projet, ou importez un DETX ou une archive depuis « Ouvrir / importer ».',
  },
  cloud: {
    title: 'Aucun projet dans le cloud.',
    text: "Choisissez Mettre dans le cloud dans l'onglet Équipe d'un projet.",
  },
  collab: {
    title: 'Aucun projet collaboratif.',
    text: "Invitez une personne depuis l'onglet Équipe d'un projet cloud.",
  },
  'collab-mine': {
    title: 'Aucun projet collaboratif.',
    text: "Invitez une personne depuis l'onglet Équipe d'un projet cloud.",
  },
  'collab-shared': { title: 'Personne ne vous a encore partagé de projet.' },
};

/** What the library says when it shows nothing. */
export function emptyState(context: EmptyContext): EmptyState {
  if (!context.hasProjects && !context.insideSeries) {
    return {
      title: 'Aucun projet pour le moment',
      text: "Vous n'avez pas encore créé de projet. Commencez par créer votre premier projet de bande zezera.",
      action: 'create',
    };
  }
  const search = context.search.trim();
  const criteria = [
    search ? `Recherche : « ${search} »` : null,
    context.statusLabel,
    context.workspaceLabel,
  ].filter((part): part is string => part !== null);
  if (criteria.length > 0 || context.insideSeries) {
    return {
      title: context.insideSeries ? 'Aucun épisode ne correspond' : 'Aucun projet ne correspond',
      text: criteria.join(' · '),
      action: criteria.length > 0 ? 'reset-filters' : undefined,
    };
  }
  return VIEW_EMPTY[context.view] ?? { title: 'Aucun projet ne correspond' };
}

/**
 * Where a project's file lies, for cards whose name another listed project shares: its folder
 * and file name ("Films/Épisode 1.zezera").
 */
export function projectPlace(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).slice(-2).join('/');
}

/** The names (compared in lower case) that more than one of the projects carries. */
export function sharedNames(projects: readonly { name: string }[]): Set<string> {
  const seen = new Set<string>();
  const shared = new Set<string>();
  for (const { name } of projects) {
    const key = name.trim().toLocaleLowerCase('fr');
    if (seen.has(key)) shared.add(key);
    seen.add(key);
  }
  return shared;
}

/** A file size as the properties show it: B, KB or MB with one decimal. */
export function propertiesSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${frenchNumber(bytes / 1024, 1)} KB`;
  return `${frenchNumber(bytes / (1024 * 1024), 1)} MB`;
}

function counted(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

/** One backup's line: phrases, roles and duration as minutes and two-digit seconds. */
export function versionSummary(summary: {
  nbCues: number;
  nbRoles: number;
  durationSec: number;
}): string {
  const seconds = Math.max(0, Math.floor(summary.durationSec || 0));
  const duration = `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
  return [counted(summary.nbCues, 'réplique'), counted(summary.nbRoles, 'rôle'), duration].join(
    ' · ',
  );
}

/**
 * The card's tag for a project without a picture: "Audio seul" when its media is a sound file;
 * none when it has no media at all, or a video whose picture is not made yet.
 */
export function mediaTag(videoPath: string): string | null {
  if (!videoPath) return null;
  const extension = (videoPath.split('.').pop() ?? '').toLowerCase();
  return VIDEO_EXTENSIONS.includes(extension) ? null : 'Audio seul';
}
