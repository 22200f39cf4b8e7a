import { describe, expect, it } from 'vitest';
import { createProject, type Role, type ZezeraProject } from '$lib/document';
import { MemoryFileSystem } from '$lib/files/memory-file-system';
import {
  applySeries,
  attachProject,
  castFingerprint,
  newSeries,
  parseSeries,
  type Series,
} from './series';
import { SeriesStore } from './series-store';

const NOW = new Date('2026-03-01T10:00:00.000Z');

function role(id: string, name: string, extra: Partial<Role> = {}): Role {
  return { id, name, color: '#ff0000', font: 'Arial', isVisible: true, sortOrder: 0, ...extra };
}

function episode(roles: Role[], extra: Partial<ZezeraProject> = {}): ZezeraProject {
  const project = createProject({ name: 'Épisode', now: () => NOW });
  const phrase = (id: string, roleId: string) => ({
    id,
    startTime: 0,
    endTime: 1,
    startTC: '',
    endTC: '',
    text: id,
    roleId,
    trackId: 0,
    formatting: { isBold: false, isItalic: false, hasUnderline: false },
    segments: [{ text: id, startTime: 0, endTime: 1 }],
  });
  return {
    ...project,
    roles,
    phrases: roles.map((r, at) => phrase(`p${at}`, r.id)),
    ...extra,
  };
}

const series = (extra: Partial<Series> = {}): Series => ({
  ...newSeries('s1', ' Saga ', NOW),
  ...extra,
});

describe('series files', () => {
  it.each<[string, unknown, boolean]>([
    ['a complete file', { id: 'a', name: 'n', version: '1.0.0', roles: [], customSigns: [] }, true],
    ['no id', { name: 'n', version: '1.0.0', roles: [], customSigns: [] }, false],
    [
      'roles not a list',
      { id: 'a', name: 'n', version: '1.0.0', roles: {}, customSigns: [] },
      false,
    ],
    ['no signs', { id: 'a', name: 'n', version: '1.0.0', roles: [] }, false],
    ['not an object', ['a'], false],
  ])('%s is accepted: %s', (_, value, accepted) => {
    expect(parseSeries(value) !== null).toBe(accepted);
  });

  it('drops repeated role and category ids, keeping the first', () => {
    const parsed = parseSeries({
      ...series(),
      roles: [role('r', 'A'), role('r', 'B')],
      roleCategories: [
        { id: 'c', name: 'X', sortOrder: 0 },
        { id: 'c', name: 'Y', sortOrder: 1 },
      ],
    });
    expect(parsed?.roles.map((r) => r.name)).toEqual(['A']);
    expect(parsed?.roleCategories?.map((c) => c.name)).toEqual(['X']);
  });

  it('trims the name of a new series', () => {
    expect(series().name).toBe('Saga');
  });

  it('lists readable series by French name, skipping broken files, and removes them', async () => {
    const fs = new MemoryFileSystem(() => NOW.getTime());
    let id = 0;
    const store = new SeriesStore({ fs, now: () => NOW, newId: () => `id${++id}` });
    await store.create('Zorro');
    await store.create('Écho');
    await fs.writeText('$APPDATA/series/broken.json', '{ not json');
    expect((await store.list()).map((s) => s.name)).toEqual(['Écho', 'Zorro']);
    const written = JSON.parse(await fs.readText('$APPDATA/series/id1.json'));
    expect(written).toMatchObject({ version: '1.0.0', id: 'id1', name: 'Zorro', roles: [] });
    expect(await fs.readText('$APPDATA/series/id1.json')).toContain('\n  "version"');
    await store.remove('id1');
    expect(await store.read('id1')).toBeNull();
    await expect(store.read('../escape')).resolves.toBeNull();
    await expect(store.remove('../escape')).rejects.toThrow('Identifiant de série invalide');
  });
});

describe('cast fingerprint', () => {
  const base = { roles: [role('a', 'Marc')], customSigns: [{ code: 'X' }], roleCategories: [] };

  it.each<[string, object]>([
    ['a renamed role', { roles: [role('a', 'Marco')] }],
    ['a new performer', { roles: [role('a', 'Marc', { performer: 'Jean' })] }],
    ['a sign label', { customSigns: [{ code: 'X', label: 'rire' }] }],
    ['a category', { roleCategories: [{ id: 'c', name: 'Rôles', sortOrder: 0 }] }],
  ])('changes with %s', (_, change) => {
    expect(castFingerprint({ ...base, ...change })).not.toBe(castFingerprint(base));
  });

  it('ignores what is not part of the cast', () => {
    const other = { ...base, roles: [{ ...role('a', 'Marc'), extra: 1 } as Role] };
    expect(castFingerprint(other)).toBe(castFingerprint(base));
  });
});

describe('attaching a project', () => {
  it('seeds an empty series with the cast, tracks and defaults of its first project', () => {
    const project = episode([role('r1', 'Marc')], {});
    project.timeline.tracks = [
      { id: 0, name: 'Piste A', height: 80, isVisible: true, isLocked: false, roleId: 'r1' },
    ];
    project.timeline.startTimecodeOffset = 3600;
    project.customSigns = [{ code: 'R', label: 'rire' }];
    const { series: seeded, project: attached } = attachProject(series(), project);
    expect(seeded.roles).toEqual(project.roles);
    expect(seeded.roles).not.toBe(project.roles);
    expect(seeded.customSigns).toEqual([{ code: 'R', label: 'rire' }]);
    expect(seeded.trackTemplate).toEqual([
      {
        name: 'Piste A',
        height: 80,
        roleId: 'r1',
        nameIsCustom: undefined,
        colorIsCustom: undefined,
        color: undefined,
      },
    ]);
    expect(seeded.defaults?.startTimecodeOffset).toBe(3600);
    expect(attached.metadata.seriesId).toBe('s1');
  });

  it('maps a role of the same name to the series role and drops the project own', () => {
    const existing = series({ roles: [role('series-marc', 'Marc')] });
    const project = episode([
      role('own-marc', ' MARC ', { performer: 'Jean' }),
      role('own-lea', 'Léa'),
    ]);
    project.loops = [
      {
        id: 'l',
        autoNumber: 1,
        label: '',
        startTime: 0,
        endTime: 1,
        startTC: '',
        endTC: '',
        roleIds: ['own-marc'],
      },
    ];
    const { series: merged, project: attached } = attachProject(existing, project);
    expect(merged.roles.map((r) => [r.id, r.name, r.performer])).toEqual([
      ['series-marc', 'Marc', 'Jean'],
      ['own-lea', 'Léa', undefined],
    ]);
    expect(attached.phrases.map((p) => p.roleId)).toEqual(['series-marc', 'own-lea']);
    expect(attached.loops[0].roleIds).toEqual(['series-marc']);
    expect(attached.roles.map((r) => r.id)).toEqual(['series-marc', 'own-lea']);
    expect(attached.metadata.seriesId).toBe('s1');
  });

  it('maps categories by name and keeps signs by code', () => {
    const existing = series({
      roles: [role('m', 'Marc')],
      roleCategories: [{ id: 'sc', name: 'Principaux', sortOrder: 0 }],
      customSigns: [{ code: 'R' }],
    });
    const project = episode([role('n', 'Nina', { categoryId: 'pc' })], {
      roleCategories: [{ id: 'pc', name: 'principaux', sortOrder: 3 }],
      customSigns: [{ code: 'R', label: 'autre' }, { code: 'T' }],
    });
    const { series: merged } = attachProject(existing, project);
    expect(merged.roleCategories?.map((c) => c.id)).toEqual(['sc']);
    expect(merged.roles.find((r) => r.id === 'n')?.categoryId).toBe('sc');
    expect(merged.customSigns).toEqual([{ code: 'R' }, { code: 'T' }]);
  });

  it('gives a new episode the template tracks and the defaults the series defines', () => {
    const withTemplate = series({
      roles: [role('m', 'Marc')],
      trackTemplate: [
        { name: 'Un', height: 60 },
        { name: 'Deux', height: 90, roleId: 'm' },
      ],
      defaults: { forceBoldAll: true, startTimecodeOffset: 36000 },
    });
    const applied = applySeries(createProject({ name: 'E2', now: () => NOW }), withTemplate);
    expect(applied.timeline.tracks).toEqual([
      { name: 'Un', height: 60, id: 0, isVisible: true, isLocked: false },
      { name: 'Deux', height: 90, roleId: 'm', id: 1, isVisible: true, isLocked: false },
    ]);
    expect(applied.export.forceBoldAll).toBe(true);
    expect(applied.export.appliedPresetId).toBeUndefined();
    expect(applied.timeline.startTimecodeOffset).toBe(36000);
    expect(applied.roles).toEqual(withTemplate.roles);
  });
});
