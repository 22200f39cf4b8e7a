import { describe, expect, it } from 'vitest';
import { createProject, ProjectCache, type ZezeraProject } from './index';

const doc = (name: string): ZezeraProject => createProject({ name });

describe('ProjectCache', () => {
  it('hands out copies: edits of the handed-out document never reach the cache', () => {
    const cache = new ProjectCache();
    cache.remember('p1', '/a.zezera', doc('A'), 100);
    const first = cache.lookup('p1', '/a.zezera', 100)!;
    first.metadata.name = 'changé';
    first.phrases.push({} as never);
    const second = cache.lookup('p1', '/a.zezera', 100)!;
    expect(second.metadata.name).toBe('A');
    expect(second.phrases).toEqual([]);
    expect(second).not.toBe(first);
    expect(second.metadata.createdAt).toBeInstanceOf(Date);
  });

  it('stores a copy: later edits of the remembered document never reach the cache', () => {
    const cache = new ProjectCache();
    const open = doc('A');
    cache.remember('p1', '/a.zezera', open, 100);
    open.metadata.name = 'modifié sans enregistrer';
    expect(cache.lookup('p1', '/a.zezera', 100)!.metadata.name).toBe('A');
  });

  it.each([
    { why: 'same file and time', path: '/a.zezera', mtime: 100, hit: true },
    { why: 'file changed on disk', path: '/a.zezera', mtime: 101, hit: false },
    { why: 'file cannot be examined', path: '/a.zezera', mtime: null, hit: false },
    { why: 'another file', path: '/b.zezera', mtime: 100, hit: false },
  ])('$why: hit $hit, entry kept $hit', ({ path, mtime, hit }) => {
    const cache = new ProjectCache();
    cache.remember('p1', '/a.zezera', doc('A'), 100);
    expect(cache.lookup('p1', path, mtime) !== null).toBe(hit);
    expect(cache.holds('p1', '/a.zezera', 100)).toBe(hit);
    expect(cache.size).toBe(hit ? 1 : 0);
  });

  it('keeps five entries and evicts the least recently used', () => {
    const cache = new ProjectCache();
    for (const id of ['p1', 'p2', 'p3', 'p4', 'p5']) cache.remember(id, `/${id}`, doc(id), 1);
    expect(cache.lookup('p1', '/p1', 1)).not.toBeNull();
    cache.remember('p6', '/p6', doc('p6'), 1);
    expect(cache.size).toBe(5);
    expect(cache.holds('p2', '/p2', 1)).toBe(false);
    for (const id of ['p1', 'p3', 'p4', 'p5', 'p6'])
      expect(cache.holds(id, `/${id}`, 1)).toBe(true);
  });

  it('remembering a cached project replaces it without evicting another', () => {
    const cache = new ProjectCache(2);
    cache.remember('p1', '/p1', doc('old'), 1);
    cache.remember('p2', '/p2', doc('p2'), 1);
    cache.remember('p1', '/p1', doc('new'), 2);
    expect(cache.size).toBe(2);
    expect(cache.lookup('p1', '/p1', 2)!.metadata.name).toBe('new');
    expect(cache.holds('p2', '/p2', 1)).toBe(true);
  });

  it('holds() does not change which entry is evicted', () => {
    const cache = new ProjectCache(2);
    cache.remember('p1', '/p1', doc('p1'), 1);
    cache.remember('p2', '/p2', doc('p2'), 1);
    cache.holds('p1', '/p1', 1);
    cache.remember('p3', '/p3', doc('p3'), 1);
    expect([cache.holds('p1', '/p1', 1), cache.holds('p2', '/p2', 1)]).toEqual([false, true]);
  });

  it('drop removes the entry', () => {
    const cache = new ProjectCache();
    cache.remember('p1', '/p1', doc('p1'), 1);
    cache.drop('p1');
    expect(cache.lookup('p1', '/p1', 1)).toBeNull();
  });
});
