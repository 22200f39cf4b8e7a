import { describe, expect, it, vi } from 'vitest';
import { MEMBERS_RETRY_MS, MembersCache } from './members-cache.svelte';
import type { TeamMember } from './team';

const member = (userId: string): TeamMember => ({
  userId,
  name: userId,
  role: 'editor',
  joinedAt: '',
});

/** A cache whose fetches wait until answered by `answer(id, members | Error)`. */
function setup(counts: Record<string, number> = {}) {
  let time = 0;
  const pending = new Map<
    string,
    { resolve: (m: TeamMember[]) => void; reject: (e: Error) => void }
  >();
  const fetched: string[] = [];
  const saved: [string, number][] = [];
  const log = { error: vi.fn() };
  let saveFails = false;
  const cache = new MembersCache({
    fetch: (id) =>
      new Promise((resolve, reject) => {
        fetched.push(id);
        pending.set(id, { resolve, reject });
      }),
    knownCount: (id) => counts[id],
    saveCount: async (id, count) => {
      if (saveFails) throw new Error('disque plein');
      saved.push([id, count]);
    },
    now: () => time,
    log,
  });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return {
    cache,
    fetched,
    saved,
    log,
    pending,
    failSaves: () => (saveFails = true),
    advance: (ms: number) => (time += ms),
    async answer(id: string, outcome: TeamMember[] | Error) {
      const call = pending.get(id)!;
      pending.delete(id);
      if (outcome instanceof Error) call.reject(outcome);
      else call.resolve(outcome);
      await settle();
    },
  };
}

describe('members cache', () => {
  it('runs at most three fetches at once, each finished one starting the next', async () => {
    const t = setup();
    const ids = Array.from({ length: 10 }, (_, i) => `p${i}`);
    for (const id of ids) t.cache.request(id);
    expect(t.fetched).toEqual(['p0', 'p1', 'p2']);
    await t.answer('p1', [member('a')]);
    expect(t.fetched).toEqual(['p0', 'p1', 'p2', 'p3']);
    await t.answer('p0', new Error('réseau'));
    expect(t.fetched).toHaveLength(5);
    for (const id of ids.slice(2)) await t.answer(id, [member('a')]);
    expect(t.fetched).toEqual(ids);
    expect(t.pending.size).toBe(0);
  });

  it.each([
    ['ready', [member('a')], 0, false],
    ['failed a minute ago', new Error('réseau'), 60_000, false],
    ['failed five minutes ago', new Error('réseau'), MEMBERS_RETRY_MS, true],
  ] as const)('asks again for a project %s: %s', async (_, outcome, later, again) => {
    const t = setup();
    t.cache.request('p');
    await t.answer('p', outcome as TeamMember[] | Error);
    t.advance(later);
    t.cache.request('p');
    expect(t.fetched).toEqual(again ? ['p', 'p'] : ['p']);
  });

  it('asks once for a project already running or queued', () => {
    const t = setup();
    for (const id of ['a', 'b', 'c', 'd', 'a', 'd']) t.cache.request(id);
    expect(t.fetched).toEqual(['a', 'b', 'c']);
    expect(t.cache.entries.get('a')?.status).toBe('loading');
  });

  it('writes only a count that changed, and logs a failed write', async () => {
    const t = setup({ same: 2, other: 1 });
    t.cache.request('same');
    t.cache.request('other');
    await t.answer('same', [member('a'), member('b')]);
    await t.answer('other', [member('a'), member('b'), member('c')]);
    expect(t.saved).toEqual([['other', 3]]);
    t.failSaves();
    t.cache.set('third', [member('a'), member('b')]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(t.log.error).toHaveBeenCalledWith(
      '[members-cache] persist member count failed:',
      expect.any(Error),
    );
    expect(t.cache.entries.get('other')).toEqual({
      members: [member('a'), member('b'), member('c')],
      status: 'ready',
    });
  });

  it('ignores the answers of fetches started before a reset', async () => {
    const t = setup();
    t.cache.request('p');
    t.cache.reset();
    await t.answer('p', [member('a'), member('b')]);
    expect(t.cache.entries.size).toBe(0);
    expect(t.saved).toEqual([]);
    t.cache.request('p');
    expect(t.fetched).toEqual(['p', 'p']);
  });
});
