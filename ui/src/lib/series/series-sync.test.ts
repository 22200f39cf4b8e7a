import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createProject, type Role, type ZezeraProject } from '$lib/document';
import { MemoryFileSystem } from '$lib/files/memory-file-system';
import type { ProjectRecord } from '$lib/projects';
import { testRecord } from '$lib/projects/test-records';
import { SeriesStore } from './series-store';
import { SeriesSync } from './series-sync.svelte';
import type { Series } from './series';

const role = (id: string, name: string): Role => ({
  id,
  name,
  color: '#123456',
  font: 'Arial',
  isVisible: true,
  sortOrder: 0,
});

function row(extra: Partial<ProjectRecord> = {}): ProjectRecord {
  return testRecord('ep', new Date(0), { seriesId: 'saga', ...extra });
}

/** An episode whose phrases use the given role ids. */
function episode(roles: Role[], used: string[]): ZezeraProject {
  const project = createProject({ name: 'Épisode' });
  return {
    ...project,
    roles,
    phrases: used.map((roleId, at) => ({
      id: `p${at}`,
      startTime: at,
      endTime: at + 1,
      startTC: '',
      endTC: '',
      text: '',
      roleId,
      trackId: 0,
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
      segments: [{ text: '', startTime: at, endTime: at + 1 }],
    })),
  };
}

describe('series of the open episode', () => {
  let fs: MemoryFileSystem;
  let store: SeriesStore;
  let sync: SeriesSync;
  let saga: Series;

  beforeEach(async () => {
    vi.useFakeTimers();
    fs = new MemoryFileSystem();
    store = new SeriesStore({ fs, newId: () => 'saga' });
    saga = await store.write({ ...(await store.create('Saga')), roles: [role('marc', 'Marc')] });
    sync = new SeriesSync({ store });
  });
  afterEach(() => vi.useRealTimers());

  const written = async () => (await store.read('saga'))!;

  it('opens with the series cast and keeps the roles only this episode uses', async () => {
    const document = episode(
      [role('marc', 'Marc (ancien)'), role('lea', 'Léa'), role('unused', 'Personne')],
      ['marc', 'lea'],
    );
    const opened = await sync.prepare(row(), document);
    expect(opened.roles.map((r) => r.name)).toEqual(['Marc', 'Léa']);
    expect(opened.metadata.seriesId).toBe('saga');
    expect(sync.episode).toEqual({
      seriesId: 'saga',
      seriesName: 'Saga',
      missing: false,
      retainedRoleIds: ['lea'],
    });
    sync.changed(opened);
    await vi.advanceTimersByTimeAsync(1000);
    expect((await written()).roles.map((r) => r.name)).toEqual(['Marc']);
  });

  it('writes a renamed role about 800 ms after the last change, once per distinct cast', async () => {
    const opened = await sync.prepare(row(), episode([role('marc', 'Marc')], ['marc']));
    const write = vi.spyOn(store, 'write');
    const renamed = { ...opened, roles: [{ ...opened.roles[0], name: 'Marco' }] };
    sync.changed(renamed);
    await vi.advanceTimersByTimeAsync(500);
    sync.changed(renamed);
    await vi.advanceTimersByTimeAsync(799);
    expect(write).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect((await written()).roles.map((r) => r.name)).toEqual(['Marco']);
    sync.changed({ ...renamed });
    await vi.advanceTimersByTimeAsync(1000);
    expect(write).toHaveBeenCalledTimes(1);
  });

  it('writes a pending change at once when the project closes', async () => {
    const opened = await sync.prepare(row(), episode([role('marc', 'Marc')], ['marc']));
    sync.changed({ ...opened, customSigns: [{ code: 'R', label: 'rire' }] });
    await sync.stop();
    expect((await written()).customSigns).toEqual([{ code: 'R', label: 'rire' }]);
    expect(sync.episode).toBeNull();
  });

  it('retries a failed write at the next change', async () => {
    const opened = await sync.prepare(row(), episode([role('marc', 'Marc')], ['marc']));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fs.failOn = (kind) => kind === 'write';
    const renamed = { ...opened, roles: [{ ...opened.roles[0], name: 'Marco' }] };
    sync.changed(renamed);
    await vi.advanceTimersByTimeAsync(800);
    fs.failOn = () => false;
    sync.changed({ ...renamed });
    await vi.advanceTimersByTimeAsync(800);
    expect((await written()).roles[0].name).toBe('Marco');
  });

  it('opens with its own cast when the series file is gone', async () => {
    await store.remove('saga');
    const document = episode([role('x', 'X')], ['x']);
    const opened = await sync.prepare(row(), document);
    expect(opened.roles).toEqual(document.roles);
    expect(sync.episode?.missing).toBe(true);
  });

  it.each<[string, Partial<ProjectRecord>]>([
    ['a cloud project', { isCloud: true }],
    ['a row without series', { seriesId: undefined }],
  ])('drops a stale series from %s', async (_, extra) => {
    const document = episode([role('x', 'X')], ['x']);
    const stale = {
      ...document,
      metadata: { ...document.metadata, seriesId: 'saga' },
      ui: { ...document.ui, hiddenRoleIds: ['x'] },
    };
    const opened = await sync.prepare(row(extra), stale);
    expect(opened.metadata.seriesId).toBeUndefined();
    expect(opened.ui.hiddenRoleIds).toBeUndefined();
    expect(sync.episode).toBeNull();
  });

  it('lets a newer opening win', async () => {
    const first = sync.prepare(row(), episode([], []));
    const second = sync.prepare(row({ seriesId: undefined }), episode([], []));
    await expect(first).rejects.toThrow();
    await expect(second).resolves.toBeDefined();
    expect(sync.episode).toBeNull();
  });
});
