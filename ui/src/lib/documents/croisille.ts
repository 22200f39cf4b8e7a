/*
 * The croisillé of a project: the entries (loops, groups of phrases outside every loop, or one
 * range), the roles present in each, the role list with its line counts and the script.
 */
import { formatProjectTimecode, projectFps, projectTimecodeOffset } from '$lib/document';
import type { Phrase, Role, ZezeraProject } from '$lib/document/types';
import type { ExportMode } from '$lib/settings/export-settings';
import { sortedRoles } from '$lib/editor/phrases';
import { plural } from '$lib/dialogue-sheet/sheet-review';

export interface CroisilleScope {
  exportMode: ExportMode;
  selectedLoopIds: readonly string[];
  selectedTrackIds: readonly string[];
  inPoint: number | null;
  outPoint: number | null;
}

export interface CroisilleEntry {
  inPoint: number;
  outPoint: number;
  label: string;
  /** The loop's number; null for a group of phrases outside every loop. */
  number: number | null;
  allowedRoleIds: ReadonlySet<string>;
}

export interface CroisilleSelection {
  entries: CroisilleEntry[];
  allowedRoleIds: ReadonlySet<string>;
  /** Null: every track. */
  allowedTrackIds: ReadonlySet<number> | null;
}

export interface GridRow {
  index: number;
  number: number | null;
  inPoint: number;
  outPoint: number;
  rolesPresent: ReadonlySet<string>;
}

export interface RoleLine {
  role: Role;
  phraseCount: number;
  loopCount: number;
}

export interface ScriptEntry {
  entry: CroisilleEntry;
  phrases: Phrase[];
}

/** Everything both documents draw. */
export interface Croisille {
  projectName: string;
  author: string;
  gridRoles: Role[];
  grid: GridRow[];
  roles: RoleLine[];
  totalLignage: number;
  script: ScriptEntry[];
  timecode: (seconds: number) => string;
  duration: (seconds: number) => string;
  entryName: (entry: CroisilleEntry) => string;
}

const hasText = (p: Phrase) => p.text.trim() !== '';
const overlaps = (p: Phrase, start: number, end: number) => p.endTime > start && p.startTime < end;
const frenchBase = new Intl.Collator('fr', { sensitivity: 'base' });

function bandEnd(project: ZezeraProject): number {
  return Math.max(project.video.source?.duration ?? 0, project.timeline.totalDuration, 1);
}

function sortedLoops(project: ZezeraProject) {
  return project.loops
    .filter((l) => l.endTime > l.startTime)
    .sort((a, b) => a.startTime - b.startTime || a.autoNumber - b.autoNumber);
}

/** The entries and the roles and tracks the scope allows. */
export function croisilleSelection(
  project: ZezeraProject,
  scope: CroisilleScope,
): CroisilleSelection {
  const visible = new Set(project.roles.filter((r) => r.isVisible !== false).map((r) => r.id));
  const spoken = project.phrases.filter((p) => hasText(p) && visible.has(p.roleId));
  if (scope.exportMode === 'loops') {
    const chosen = new Set(scope.selectedLoopIds);
    const entries = sortedLoops(project)
      .filter((l) => chosen.has(l.id))
      .map((loop) => {
        const own = loop.roleIds.filter((id) => visible.has(id));
        const roles =
          loop.roleIds.length > 0
            ? own
            : spoken.filter((p) => overlaps(p, loop.startTime, loop.endTime)).map((p) => p.roleId);
        return {
          inPoint: loop.startTime,
          outPoint: loop.endTime,
          label: loop.label,
          number: loop.autoNumber,
          allowedRoleIds: new Set(roles),
        };
      });
    const allowed = new Set(entries.flatMap((e) => [...e.allowedRoleIds]));
    return { entries, allowedRoleIds: allowed, allowedTrackIds: null };
  }
  const tracks = new Set(scope.selectedTrackIds.map(Number));
  const onTracks = spoken.filter((p) => tracks.has(p.trackId));
  if (scope.exportMode === 'range') {
    const inPoint = scope.inPoint ?? 0;
    const outPoint = scope.outPoint ?? bandEnd(project);
    const allowed = new Set(
      onTracks.filter((p) => overlaps(p, inPoint, outPoint)).map((p) => p.roleId),
    );
    return {
      entries: [{ inPoint, outPoint, label: '', number: 1, allowedRoleIds: allowed }],
      allowedRoleIds: allowed,
      allowedTrackIds: tracks,
    };
  }
  const allowed = new Set(onTracks.map((p) => p.roleId));
  const loops = sortedLoops(project);
  if (loops.length === 0) {
    return {
      entries: [
        { inPoint: 0, outPoint: bandEnd(project), label: '', number: 1, allowedRoleIds: allowed },
      ],
      allowedRoleIds: allowed,
      allowedTrackIds: tracks,
    };
  }
  const entries: CroisilleEntry[] = loops.map((loop) => ({
    inPoint: loop.startTime,
    outPoint: loop.endTime,
    label: loop.label,
    number: loop.autoNumber,
    allowedRoleIds: allowed,
  }));
  // Phrases outside every loop gather before the first loop that starts at or after their end.
  const groups = new Map<number, Phrase[]>();
  for (const phrase of onTracks.filter((p) => allowed.has(p.roleId))) {
    if (loops.some((l) => overlaps(phrase, l.startTime, l.endTime))) continue;
    const next = loops.findIndex((l) => l.startTime >= phrase.endTime);
    const key = next < 0 ? loops.length : next;
    groups.set(key, [...(groups.get(key) ?? []), phrase]);
  }
  for (const phrases of groups.values()) {
    entries.push({
      inPoint: Math.min(...phrases.map((p) => p.startTime)),
      outPoint: Math.max(...phrases.map((p) => p.endTime)),
      label: '',
      number: null,
      allowedRoleIds: allowed,
    });
  }
  entries.sort((a, b) => a.inPoint - b.inPoint);
  return { entries, allowedRoleIds: allowed, allowedTrackIds: tracks };
}

/** The phrases of an entry: with text, on an allowed track, of an allowed role, by start then track. */
function entryPhrases(
  project: ZezeraProject,
  selection: CroisilleSelection,
  entry: CroisilleEntry,
): Phrase[] {
  return project.phrases
    .filter(
      (p) =>
        hasText(p) &&
        (!selection.allowedTrackIds || selection.allowedTrackIds.has(p.trackId)) &&
        entry.allowedRoleIds.has(p.roleId) &&
        overlaps(p, entry.inPoint, entry.outPoint),
    )
    .sort((a, b) => a.startTime - b.startTime || a.trackId - b.trackId);
}

export function croisille(project: ZezeraProject, scope: CroisilleScope): Croisille {
  const selection = croisilleSelection(project, scope);
  const fps = projectFps(project);
  const offset = projectTimecodeOffset(project);
  const perEntry = selection.entries.map((entry) => entryPhrases(project, selection, entry));
  const included = new Set(perEntry.flat());
  const visibleAllowed = project.roles.filter(
    (r) => r.isVisible !== false && selection.allowedRoleIds.has(r.id),
  );
  const grid = selection.entries.map((entry, index) => ({
    index,
    number: entry.number,
    inPoint: entry.inPoint,
    outPoint: entry.outPoint,
    rolesPresent: new Set(perEntry[index].map((p) => p.roleId)),
  }));
  const roles = [...visibleAllowed]
    .sort((a, b) => frenchBase.compare(a.name, b.name))
    .map((role) => ({
      role,
      phraseCount: [...included].filter((p) => p.roleId === role.id).length,
      loopCount: grid.filter((row) => row.number !== null && row.rolesPresent.has(role.id)).length,
    }));
  return {
    projectName: project.metadata.name,
    author: project.metadata.author?.trim() ?? '',
    gridRoles: sortedRoles(visibleAllowed),
    grid,
    roles,
    totalLignage: roles.reduce((sum, r) => sum + r.phraseCount, 0),
    script: selection.entries
      .map((entry, i) => ({ entry, phrases: perEntry[i] }))
      .filter((e) => e.phrases.length > 0),
    timecode: (s) => formatProjectTimecode(s, offset, fps),
    duration: (s) => formatProjectTimecode(s, 0, fps),
    entryName: (entry) => (entry.number === null ? 'Hors boucle' : `Boucle ${entry.number}`),
  };
}

/** "{n} répliques · {m} rôles": what the document will hold. */
export function croisilleCountText(c: Croisille): string {
  const n = c.totalLignage;
  const m = c.roles.length;
  return `${n} ${plural(n, 'réplique', 'répliques')} · ${m} ${plural(m, 'rôle', 'rôles')}`;
}

/** True when the document would hold at least one phrase. */
export function hasIncludedPhrases(c: Croisille): boolean {
  return c.script.length > 0;
}

const RESERVED = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$/i;

/** A name every file system accepts, or "" when nothing is left of it. */
export function fileSafeName(name: string): string {
  const safe = name
    .normalize('NFC')
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u001f\u007f"<>:/\\|?*]/g, '-')
    .replace(/\s+/g, ' ')
    .replace(/-+(?:\s*-+)*/g, (run) => (run.includes(' ') ? '-' : run))
    .replace(/^[\s.-]+|[\s.-]+$/g, '');
  return RESERVED.test(safe) ? `${safe}_` : safe;
}
