import { describe, expect, it, vi } from 'vitest';
import { CloudThumbnails, type ThumbnailPorts } from './thumbnails.svelte';

function setUp(overrides: Partial<ThumbnailPorts> = {}) {
  const calls: string[] = [];
  const local = new Set(['own-with-picture']);
  const log = { warn: vi.fn() };
  const thumbnails = new CloudThumbnails({
    download: async (id) => {
      calls.push(`download ${id}`);
      return { ok: true, changed: id !== 'unchanged' };
    },
    upload: async (id) => void calls.push(`upload ${id}`),
    online: async () => false,
    hasLocal: async (id) => local.has(id),
    log,
    ...overrides,
  });
  return { thumbnails, calls, log };
}

describe('CloudThumbnails', () => {
  it('the library downloads for members always, for owners only without a picture, once', async () => {
    const { thumbnails, calls } = setUp();
    const projects = [
      { id: 'shared', role: 'viewer' as const },
      { id: 'own-with-picture', role: 'owner' as const },
      { id: 'own-without', role: null },
      { id: 'unchanged', role: 'editor' as const },
    ];
    await thumbnails.listed(projects);
    await thumbnails.listed(projects);
    expect(calls.sort()).toEqual(['download own-without', 'download shared', 'download unchanged']);
    expect(thumbnails.revision).toEqual({ shared: 1, 'own-without': 1 });
  });

  it('opening hands the picture over: a member downloads, an owner uploads only when none is online', async () => {
    const { thumbnails, calls } = setUp();
    await thumbnails.opened('shared', 'editor');
    await thumbnails.opened('mine', 'owner');
    expect(calls).toEqual(['download shared', 'upload mine']);
    for (const online of [true, null]) {
      const other = setUp({ online: async () => online });
      await other.thumbnails.opened('mine', 'owner');
      expect(other.calls).toEqual([]);
    }
  });

  it.each<[string, 'owner' | 'editor' | null, number | null, string[]]>([
    ["an owner's new picture goes online", 'owner', 10_000, ['upload p']],
    ['one written within the slack of a coarse clock too', 'owner', 8_500, ['upload p']],
    ['one of an unknown time too', 'owner', null, ['upload p']],
    ['an unchanged picture stays', 'owner', 5_000, []],
    ['a member never sends one', 'editor', 10_000, []],
    ['nor does a project not in the cloud', null, 10_000, []],
  ])('a thumbnail made in the editor: %s', async (_, role, written, expected) => {
    const { thumbnails, calls } = setUp();
    await thumbnails.made('p', role, written, 10_000);
    expect(calls).toEqual(expected);
  });

  it('runs one hand-off per project at a time, and only logs failures', async () => {
    let finish = () => {};
    const { thumbnails, calls, log } = setUp({
      download: async (id) => {
        calls.push(`download ${id}`);
        await new Promise<void>((resolve) => (finish = resolve));
        throw new Error('hors ligne');
      },
    });
    const first = thumbnails.opened('shared', 'viewer');
    const second = thumbnails.opened('shared', 'viewer');
    expect(second).toBe(first);
    await Promise.resolve();
    finish();
    await first;
    expect(calls).toEqual(['download shared']);
    expect(log.warn).toHaveBeenCalledWith(
      '[cloud-thumbnail] téléchargement de la vignette échoué (best-effort):',
      expect.any(Error),
    );
    expect(thumbnails.revision).toEqual({});
  });
});
