import type { CustomSign, Role, RoleCategory, Track, ZezeraProject } from '$lib/document';
import { isRecord } from '$lib/document/records';

export const SERIES_VERSION = '1.0.0';

export interface TrackTemplate {
  name: string;
  height: number;
  roleId?: string;
  nameIsCustom?: boolean;
  colorIsCustom?: boolean;
  color?: string;
}

export interface SeriesDefaults {
  startTimecodeOffset?: number;
  appliedPresetId?: string;
  previewTimelineBgColor?: string;
  forceBoldAll?: boolean;
}

/** A series: episodes sharing one cast, kept in "series/<id>.json". */
export interface Series {
  version: string;
  id: string;
  name: string;
  createdAt: string;
  updatedAt: string;
  roles: Role[];
  customSigns: CustomSign[];
  roleCategories?: RoleCategory[];
  trackTemplate?: TrackTemplate[];
  defaults?: SeriesDefaults;
}

function withoutRepeatedIds<T extends { id: string }>(items: readonly T[]): T[] {
  const seen = new Set<string>();
  return items.filter((item) => !seen.has(item.id) && seen.add(item.id));
}

/** The series a parsed file holds, or null when it is not one. */
export function parseSeries(value: unknown): Series | null {
  if (!isRecord(value)) return null;
  const { id, name, version, roles, customSigns, roleCategories } = value;
  if (typeof id !== 'string' || typeof name !== 'string' || typeof version !== 'string') {
    return null;
  }
  if (!Array.isArray(roles) || !Array.isArray(customSigns)) return null;
  const series = { ...value, roles: withoutRepeatedIds(roles as Role[]) } as unknown as Series;
  if (Array.isArray(roleCategories)) {
    series.roleCategories = withoutRepeatedIds(roleCategories as RoleCategory[]);
  }
  return series;
}

export interface Cast {
  roles: readonly Role[];
  customSigns: readonly CustomSign[];
  roleCategories?: readonly RoleCategory[];
}

/** A text that changes exactly when the cast does. */
export function castFingerprint(cast: Cast): string {
  return JSON.stringify([
    cast.roles.map((r) => [
      r.id,
      r.name,
      r.color,
      r.font,
      r.avatar ?? null,
      r.isVisible,
      r.sortOrder,
      r.categoryId ?? null,
      r.performer ?? null,
      r.lineRate ?? null,
    ]),
    cast.customSigns.map((s) => [s.code, s.label ?? null]),
    (cast.roleCategories ?? []).map((c) => [c.id, c.name, c.sortOrder]),
  ]);
}

export function newSeries(id: string, name: string, now: Date): Series {
  const stamp = now.toISOString();
  return {
    version: SERIES_VERSION,
    id,
    name: name.trim(),
    createdAt: stamp,
    updatedAt: stamp,
    roles: [],
    customSigns: [],
  };
}

function templateOf(track: Track): TrackTemplate {
  const { name, height, roleId, nameIsCustom, colorIsCustom, color } = track;
  return { name, height, roleId, nameIsCustom, colorIsCustom, color };
}

function defaultsOf(project: ZezeraProject): SeriesDefaults {
  return {
    startTimecodeOffset: project.timeline.startTimecodeOffset,
    appliedPresetId: project.export.appliedPresetId,
    previewTimelineBgColor: project.export.previewTimelineBgColor,
    forceBoldAll: project.export.forceBoldAll,
  };
}

/** An empty series takes the project's cast, tracks and defaults. */
export function seedSeries(series: Series, project: ZezeraProject): Series {
  return {
    ...series,
    roles: structuredClone(project.roles),
    customSigns: structuredClone(project.customSigns),
    roleCategories: structuredClone(project.roleCategories ?? []),
    trackTemplate: project.timeline.tracks.map(templateOf),
    defaults: defaultsOf(project),
  };
}

const sameName = (a: string, b: string) =>
  a.trim().toLocaleLowerCase('fr') === b.trim().toLocaleLowerCase('fr');

export interface MergeResult {
  series: Series;
  /** Project role id → series role id, for the roles the series already had by name. */
  roleMap: Map<string, string>;
  categoryMap: Map<string, string>;
}

/** Adds the project's cast to the series; roles and categories of the same name are mapped. */
export function mergeCast(series: Series, project: ZezeraProject): MergeResult {
  const categories = [...(series.roleCategories ?? [])];
  const categoryMap = new Map<string, string>();
  for (const category of project.roleCategories ?? []) {
    if (categories.some((own) => own.id === category.id)) continue;
    const named = categories.find((own) => sameName(own.name, category.name));
    if (named) categoryMap.set(category.id, named.id);
    else categories.push(structuredClone(category));
  }
  const roles = series.roles.map((role) => ({ ...role }));
  const roleMap = new Map<string, string>();
  for (const role of project.roles) {
    if (roles.some((own) => own.id === role.id)) continue;
    const named = roles.find((own) => sameName(own.name, role.name));
    if (named) {
      roleMap.set(role.id, named.id);
      if (!named.performer && role.performer) named.performer = role.performer;
      continue;
    }
    const categoryId = role.categoryId && (categoryMap.get(role.categoryId) ?? role.categoryId);
    roles.push({ ...structuredClone(role), ...(categoryId ? { categoryId } : {}) });
  }
  const signs = [...series.customSigns];
  for (const sign of project.customSigns) {
    if (!signs.some((own) => own.code === sign.code)) signs.push({ ...sign });
  }
  return {
    series: { ...series, roles, customSigns: signs, roleCategories: categories },
    roleMap,
    categoryMap,
  };
}

/** The project with its roles and categories renamed by the maps; mapped roles are dropped. */
export function remapProject(
  project: ZezeraProject,
  roleMap: ReadonlyMap<string, string>,
  categoryMap: ReadonlyMap<string, string>,
): ZezeraProject {
  const role = (id: string) => roleMap.get(id) ?? id;
  return {
    ...project,
    phrases: project.phrases.map((phrase) => ({ ...phrase, roleId: role(phrase.roleId) })),
    timeline: {
      ...project.timeline,
      tracks: project.timeline.tracks.map((track) =>
        track.roleId ? { ...track, roleId: role(track.roleId) } : track,
      ),
    },
    loops: project.loops.map((loop) => ({ ...loop, roleIds: loop.roleIds.map(role) })),
    roles: project.roles
      .filter((own) => !roleMap.has(own.id))
      .map((own) =>
        own.categoryId && categoryMap.has(own.categoryId)
          ? { ...own, categoryId: categoryMap.get(own.categoryId) }
          : own,
      ),
  };
}

/** The series' cast, template tracks, defaults and id, given to a project. */
export function applySeries(project: ZezeraProject, series: Series): ZezeraProject {
  const template = series.trackTemplate ?? [];
  const defaults = series.defaults ?? {};
  const definedOnly = <T extends object>(value: T): Partial<T> =>
    Object.fromEntries(Object.entries(value).filter(([, v]) => v !== undefined)) as Partial<T>;
  const { startTimecodeOffset, ...exportDefaults } = defaults;
  return {
    ...project,
    metadata: { ...project.metadata, seriesId: series.id },
    roles: structuredClone(series.roles),
    customSigns: structuredClone(series.customSigns),
    roleCategories: structuredClone(series.roleCategories ?? []),
    timeline: {
      ...project.timeline,
      ...(template.length > 0 && {
        tracks: template.map((track, id) => ({
          ...definedOnly(track),
          name: track.name,
          height: track.height,
          id,
          isVisible: true,
          isLocked: false,
        })),
      }),
      ...definedOnly({ startTimecodeOffset }),
    },
    export: { ...project.export, ...definedOnly(exportDefaults) },
  };
}

export interface AttachResult {
  series: Series;
  project: ZezeraProject;
}

/**
 * Attaching a project: an empty series is seeded from it, otherwise its cast is merged in and
 * the project rewritten with the series' ids; either way the project then carries the series.
 */
export function attachProject(series: Series, project: ZezeraProject): AttachResult {
  if (series.roles.length === 0) {
    const seeded = seedSeries(series, project);
    return {
      series: seeded,
      project: { ...project, metadata: { ...project.metadata, seriesId: series.id } },
    };
  }
  const merged = mergeCast(series, project);
  const remapped = remapProject(project, merged.roleMap, merged.categoryMap);
  return { series: merged.series, project: applySeries(remapped, merged.series) };
}
