/* The video cache section's texts: sizes, the heading, the confirmations and the size limit. */
import { frenchNumber } from '$lib/format/numbers';

export interface ProxyCacheEntry {
  sourceKey: string;
  sourcePath: string;
  proxyPath: string;
  sizeBytes: number;
  /** Seconds since the Unix epoch; 0 when unknown. */
  lastUsed: number;
  projectIds: string[];
}

export const GIB = 1_073_741_824;
const MIB = 1_048_576;
const KIB = 1024;

/** "0 B", else GB with two decimals from 1 GB, whole MB from 1 MB, else whole KB. */
export function cacheSize(bytes: number): string {
  if (bytes <= 0) return '0 B';
  if (bytes >= GIB) return `${frenchNumber(bytes / GIB, 2)} GB`;
  if (bytes >= MIB) return `${frenchNumber(bytes / MIB)} MB`;
  return `${frenchNumber(bytes / KIB)} KB`;
}

const plural = (n: number) => (n > 1 ? 's' : '');

export function totalSize(entries: readonly ProxyCacheEntry[]): number {
  return entries.reduce((sum, entry) => sum + entry.sizeBytes, 0);
}

export function cacheHeading(entries: readonly ProxyCacheEntry[]): string {
  if (entries.length === 0) return 'AUCUN PROXY EN CACHE';
  const count = entries.length;
  return `${count} PROXY${plural(count).toUpperCase()} · ${cacheSize(totalSize(entries))} UTILISÉS`;
}

export function projectCount(entry: ProxyCacheEntry): string {
  const n = entry.projectIds.length;
  return `${n} projet${plural(n)}`;
}

/** The file name of a path, whichever the separator. */
export function fileName(path: string): string {
  return path.split(/[\\/]/).pop() || path;
}

/** Day, short month, hour and minute; "-" when unknown. */
export function lastUse(seconds: number): string {
  if (!seconds) return '-';
  return new Intl.DateTimeFormat('fr-FR', {
    day: 'numeric',
    month: 'short',
    hour: '2-digit',
    minute: '2-digit',
  }).format(new Date(seconds * 1000));
}

export function deleteOneText(entry: ProxyCacheEntry): string {
  return `Le proxy de ${fileName(entry.sourcePath)} sera supprimé. Le projet associé devra re-transcoder à la prochaine ouverture.`;
}

export function purgeText(entries: readonly ProxyCacheEntry[]): string {
  const n = entries.length;
  return `Les ${n} proxy${plural(n)} en cache seront supprimés (${cacheSize(totalSize(entries))}). Les projets associés devront re-transcoder à la prochaine ouverture.`;
}

/** The limit shown, in whole GB, at least 1. */
export function limitGb(bytes: number): number {
  return Math.max(1, Math.round(bytes / GIB));
}

/** The bytes of a typed limit, or null when it is not a whole number of GB of at least 1. */
export function typedLimitBytes(text: string): number | null {
  const gb = Number(text.trim().replace(',', '.'));
  if (text.trim() === '' || !Number.isFinite(gb) || gb < 1) return null;
  return Math.floor(gb) * GIB;
}

/** The used share of the limit, in percent, at most 100. */
export function usedPercent(used: number, limit: number): number {
  return limit > 0 ? Math.min(100, (used / limit) * 100) : 0;
}
