/* Version order, channels, and which release notes a user gets to read. */

export type EntryType = 'feature' | 'improvement' | 'fix';

export interface ReleaseEntry {
  type: EntryType;
  title: string;
  description: string;
  /** Only in the beta's own notes, not in the stable release gathered from it. */
  betaOnly?: boolean;
}

export interface Release {
  version: string;
  /** ISO date. */
  date: string;
  /** The entries; a release marked `fromBetas` takes them from its betas. */
  sections?: ReleaseEntry[];
  fromBetas?: boolean;
}

export type Channel = 'stable' | 'beta';

export function channelOf(version: string): Channel {
  return version.includes('-beta') ? 'beta' : 'stable';
}

function coreNumbers(core: string): number[] {
  const parts = core.split('.');
  return [0, 1, 2].map((i) => {
    const n = Number(parts[i]);
    return Number.isFinite(n) && parts[i] !== '' ? n : 0;
  });
}

const isNumeric = (id: string) => /^\d+$/.test(id);

function compareIdentifiers(a: string, b: string): number {
  if (isNumeric(a) && isNumeric(b)) return Math.sign(Number(a) - Number(b));
  if (isNumeric(a) !== isNumeric(b)) return isNumeric(a) ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

/** Negative, zero or positive as `a` is older, the same or newer than `b`. */
export function compareVersions(a: string, b: string): number {
  const split = (version: string) => {
    const plain = version.split('+')[0];
    const dash = plain.indexOf('-');
    return dash < 0 ? [plain, null] : [plain.slice(0, dash), plain.slice(dash + 1)];
  };
  const [coreA, preA] = split(a);
  const [coreB, preB] = split(b);
  const numbersA = coreNumbers(coreA!);
  const numbersB = coreNumbers(coreB!);
  for (let i = 0; i < 3; i++) {
    if (numbersA[i] !== numbersB[i]) return Math.sign(numbersA[i] - numbersB[i]);
  }
  if (preA === null || preB === null) return preA === preB ? 0 : preA === null ? 1 : -1;
  const idsA = preA.split('.');
  const idsB = preB.split('.');
  for (let i = 0; i < Math.min(idsA.length, idsB.length); i++) {
    const order = compareIdentifiers(idsA[i], idsB[i]);
    if (order !== 0) return order;
  }
  return Math.sign(idsA.length - idsB.length);
}

const TYPE_ORDER: EntryType[] = ['feature', 'improvement', 'fix'];

/** The entries of a release; a `fromBetas` release gathers those of its betas, by type. */
export function releaseEntries(release: Release, all: readonly Release[]): ReleaseEntry[] {
  if (!release.fromBetas) return release.sections ?? [];
  const beta = new RegExp(`^${release.version.replace(/\./g, '\\.')}-beta\\.(\\d+)$`);
  const betas = all
    .map((each) => ({ each, n: Number(beta.exec(each.version)?.[1] ?? NaN) }))
    .filter(({ n }) => Number.isInteger(n))
    .sort((x, y) => x.n - y.n);
  const entries = betas.flatMap(({ each }) => (each.sections ?? []).filter((e) => !e.betaOnly));
  return TYPE_ORDER.flatMap((type) => entries.filter((entry) => entry.type === type));
}

/**
 * The releases to show after an update: the running version's channel, newer than `lastSeen`
 * and not newer than `running`, newest first.
 */
export function releasesSince(
  releases: readonly Release[],
  lastSeen: string,
  running: string,
): Release[] {
  const channel = channelOf(running);
  return releases
    .filter(
      (release) =>
        channelOf(release.version) === channel &&
        compareVersions(release.version, lastSeen) > 0 &&
        compareVersions(release.version, running) <= 0,
    )
    .sort((a, b) => compareVersions(b.version, a.version));
}

/** The next `count` releases of `version`'s channel older than the oldest shown. */
export function olderReleases(
  releases: readonly Release[],
  oldestShown: string,
  count: number,
): Release[] {
  const channel = channelOf(oldestShown);
  return releases
    .filter(
      (release) =>
        channelOf(release.version) === channel && compareVersions(release.version, oldestShown) < 0,
    )
    .sort((a, b) => compareVersions(b.version, a.version))
    .slice(0, count);
}

export type WhatsNewDecision =
  { show: false; record: boolean } | { show: true; releases: Release[] };

/** What a start does with the release notes, given the last version the user saw. */
export function whatsNewOnStart(
  releases: readonly Release[],
  lastSeen: string | null,
  running: string,
): WhatsNewDecision {
  if (lastSeen === null) return { show: false, record: true };
  if (lastSeen === running) return { show: false, record: false };
  const list = releasesSince(releases, lastSeen, running);
  return list.length > 0 ? { show: true, releases: list } : { show: false, record: true };
}

/** A date in French long form; the raw text when it is not a date. */
export function longDate(iso: string): string {
  const date = new Date(`${iso}T00:00:00`);
  if (!/^\d{4}-\d{2}-\d{2}$/.test(iso) || Number.isNaN(date.getTime())) return iso;
  return new Intl.DateTimeFormat('fr-FR', { dateStyle: 'long' }).format(date);
}
