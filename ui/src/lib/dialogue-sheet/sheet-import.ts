/*
 * A reviewed dialogue sheet draft checked and added to the project: new or existing roles, one
 * phrase per selected row on a free track.
 */
import { defaultTrack } from '$lib/document';
import type { Phrase, Role, Track, ZezeraProject } from '$lib/document/types';
import { timecodeOf, timeContext } from '$lib/editor/time';
import {
  parseSheetTime,
  roleNameKey,
  rowProblems,
  type DraftRole,
  type DraftRow,
  type SheetDraft,
} from './sheet-table';

export const SHEET_IMPORTED = 'Fiche de dialogue PDF importée';
const MAX_TRACKS = 8;
const MAX_LANES = 8;

export const IMPORT_TEXTS = {
  nothingSelected: 'Sélectionnez au moins une réplique à importer.',
  incomplete: (n: number) => `Corrigez ou excluez les ${n} ligne(s) incomplète(s) sélectionnée(s).`,
  sameNames: 'Des rôles portent le même nom. Renommez-les ou réattribuez leurs répliques.',
  badColour: 'Choisissez une couleur valide pour chaque rôle.',
  overlapping: 'Plus de 8 répliques se chevauchent. Corrigez les timecodes ou excluez des lignes.',
  beyondShared:
    'Cette fiche dépasse la durée du projet partagé. Corrigez les temps ou excluez les lignes qui dépassent avant l’import.',
  chooseExisting: (name: string) =>
    `Choisissez un rôle existant pour « ${name || 'Rôle sans nom'} », ou créez un nouveau rôle.`,
  ambiguous: (name: string) =>
    `Le projet contient plusieurs rôles nommés « ${name} ». Renommez le rôle à importer pour lever cette ambiguïté.`,
  noTrack:
    'Aucune piste disponible pour toutes les répliques (8 pistes maximum). Corrigez les temps, excluez des lignes ou libérez une piste.',
  failed: 'L’import n’a pas pu être ajouté au projet. Vérifiez les lignes et réessayez.',
};

export class SheetImportError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'SheetImportError';
  }
}

const HEX_COLOUR = /^#[0-9A-Fa-f]{6}$/;

/** Every role targets the project role of the same name (none chosen when several), else a new one. */
export function prepareDialogueSheetDraft(
  draft: SheetDraft,
  projectRoles: readonly Role[],
): SheetDraft {
  const roles = draft.roles.map((role): DraftRole => {
    const matches = projectRoles.filter((r) => roleNameKey(r.name) === roleNameKey(role.name));
    const target =
      matches.length === 1
        ? { kind: 'existing' as const, id: matches[0].id }
        : matches.length > 1
          ? { kind: 'existing' as const, id: '' }
          : { kind: 'create' as const };
    return { ...role, enabled: true, target };
  });
  return { ...draft, roles };
}

/** The rows that would be imported: included rows of enabled roles. */
export function selectedRows(draft: SheetDraft): DraftRow[] {
  const enabled = new Set(draft.roles.filter((r) => r.enabled !== false).map((r) => r.id));
  return draft.rows.filter((row) => row.included && enabled.has(row.roleId));
}

interface TimedRow {
  row: DraftRow;
  start: number;
  end: number;
}

function timedRows(rows: readonly DraftRow[]): TimedRow[] {
  return rows
    .map((row) => ({
      row,
      start: parseSheetTime(row.start) ?? 0,
      end: parseSheetTime(row.end) ?? 0,
    }))
    .sort((a, b) => a.start - b.start);
}

/** Lanes needed to lay rows taken by start without overlap. */
function laneCount(rows: readonly TimedRow[]): number {
  const lanes: number[] = [];
  for (const { start, end } of rows) {
    const lane = lanes.findIndex((last) => last <= start);
    if (lane >= 0) lanes[lane] = end;
    else lanes.push(end);
  }
  return lanes.length;
}

/** The blocking messages of the review; empty when the import can run. */
export function validateDialogueSheetImport(
  project: ZezeraProject,
  draft: SheetDraft,
  allowDurationExtension: boolean,
): string[] {
  const rows = selectedRows(draft);
  if (rows.length === 0) return [IMPORT_TEXTS.nothingSelected];
  const messages: string[] = [];
  const incomplete = rows.filter((row) => rowProblems(row, draft.roles).length > 0).length;
  if (incomplete > 0) messages.push(IMPORT_TEXTS.incomplete(incomplete));
  const used = new Set(rows.map((r) => r.roleId));
  const created = draft.roles.filter((r) => used.has(r.id) && r.target?.kind !== 'existing');
  const keys = created.map((r) => roleNameKey(r.name));
  if (new Set(keys).size !== keys.length) messages.push(IMPORT_TEXTS.sameNames);
  if (created.some((r) => !HEX_COLOUR.test(r.color))) messages.push(IMPORT_TEXTS.badColour);
  if (laneCount(timedRows(rows)) >= MAX_LANES) messages.push(IMPORT_TEXTS.overlapping);
  if (messages.length > 0) return messages;
  try {
    applyDialogueSheetImport(project, draft, allowDurationExtension, () => 'dry-run');
  } catch (err) {
    messages.push((err as Error).message || IMPORT_TEXTS.failed);
  }
  return messages;
}

/** The project role each draft role of the selected rows maps to (created ones get new ids). */
function mappedRoles(
  project: ZezeraProject,
  draft: SheetDraft,
  rows: readonly DraftRow[],
  newId: () => string,
): { roleIds: Map<string, string>; created: Role[] } {
  const roleIds = new Map<string, string>();
  const created: Role[] = [];
  let sortOrder = Math.max(-1, ...project.roles.map((r) => r.sortOrder));
  const used = new Set(rows.map((r) => r.roleId));
  for (const role of draft.roles.filter((r) => used.has(r.id))) {
    const name = role.name.trim().replace(/\s+/g, ' ');
    if (role.target?.kind === 'existing') {
      if (!project.roles.some((r) => r.id === (role.target as { id: string }).id)) {
        throw new SheetImportError(IMPORT_TEXTS.chooseExisting(name));
      }
      roleIds.set(role.id, role.target.id);
      continue;
    }
    if (!role.target) {
      const matches = project.roles.filter((r) => roleNameKey(r.name) === roleNameKey(name));
      if (matches.length > 1) throw new SheetImportError(IMPORT_TEXTS.ambiguous(name));
      if (matches.length === 1) {
        roleIds.set(role.id, matches[0].id);
        continue;
      }
    }
    const made: Role = {
      id: newId(),
      name,
      color: role.color,
      font: 'Sans-serif',
      isVisible: true,
      sortOrder: ++sortOrder,
    };
    created.push(made);
    roleIds.set(role.id, made.id);
  }
  return { roleIds, created };
}

/** Places rows on tracks: reserved ones first, then the one whose next phrase comes earliest. */
function placeOnTracks(
  project: ZezeraProject,
  rows: readonly TimedRow[],
  roleIds: Map<string, string>,
): { tracks: Track[]; trackOf: Map<DraftRow, number> } {
  const tracks = [...project.timeline.tracks];
  const lastPlaced = new Map<number, number>();
  const trackOf = new Map<DraftRow, number>();
  const existing = (trackId: number) =>
    project.phrases.filter((p) => p.trackId === trackId).sort((a, b) => a.startTime - b.startTime);
  for (const timed of rows) {
    const roleId = roleIds.get(timed.row.roleId)!;
    const candidates = tracks
      .filter(
        (t) =>
          !t.isLocked &&
          t.isVisible &&
          (!t.roleId || t.roleId === roleId) &&
          (lastPlaced.get(t.id) ?? -Infinity) <= timed.start,
      )
      .map((t) => ({ t, next: existing(t.id).find((p) => !(p.endTime <= timed.start)) }))
      .filter(({ next }) => !next || next.startTime >= timed.end)
      .sort(
        (a, b) =>
          Number(b.t.roleId === roleId) - Number(a.t.roleId === roleId) ||
          (a.next?.startTime ?? Infinity) - (b.next?.startTime ?? Infinity),
      );
    let track = candidates[0]?.t;
    if (!track) {
      if (tracks.length >= MAX_TRACKS) throw new SheetImportError(IMPORT_TEXTS.noTrack);
      const used = new Set(tracks.map((t) => t.id));
      let id = 0;
      while (used.has(id)) id++;
      track = defaultTrack(id);
      tracks.push(track);
      tracks.sort((a, b) => a.id - b.id);
    }
    lastPlaced.set(track.id, timed.end);
    trackOf.set(timed.row, track.id);
  }
  return { tracks, trackOf };
}

/** The project with the selected rows added as phrases. Throws `SheetImportError`. */
export function applyDialogueSheetImport(
  project: ZezeraProject,
  draft: SheetDraft,
  allowDurationExtension: boolean,
  newId: () => string,
  now: () => Date = () => new Date(),
): ZezeraProject {
  const rows = timedRows(selectedRows(draft));
  if (rows.length === 0) throw new SheetImportError(IMPORT_TEXTS.nothingSelected);
  const latest = Math.max(...rows.map((r) => r.end));
  if (!allowDurationExtension && latest > project.timeline.totalDuration) {
    throw new SheetImportError(IMPORT_TEXTS.beyondShared);
  }
  const { roleIds, created } = mappedRoles(project, draft, selectedRows(draft), newId);
  const { tracks, trackOf } = placeOnTracks(project, rows, roleIds);
  const time = timeContext(project);
  const phrases: Phrase[] = rows.map(({ row, start, end }) => {
    const text = row.text.trim();
    return {
      id: newId(),
      startTime: start,
      endTime: end,
      startTC: timecodeOf(start, time),
      endTC: timecodeOf(end, time),
      text,
      roleId: roleIds.get(row.roleId)!,
      trackId: trackOf.get(row)!,
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
      segments: [{ text, startTime: start, endTime: end }],
    };
  });
  return {
    ...project,
    metadata: { ...project.metadata, updatedAt: now() },
    roles: [...project.roles, ...created],
    timeline: {
      ...project.timeline,
      tracks,
      totalDuration: Math.max(project.timeline.totalDuration, latest),
    },
    phrases: [...project.phrases, ...phrases],
  };
}
