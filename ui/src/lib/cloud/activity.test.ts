import { describe, expect, it, vi } from 'vitest';
import { ActionError } from './action-call';
import {
  activityRows,
  amountText,
  describeGesture,
  groupEntries,
  lastVisitText,
  LAST_SEEN_KEY,
  mergeEntries,
  parseActivityPage,
  raiseMark,
  rowMatches,
  withLiveEntries,
  type ActivityEntry,
  type GesturePart,
} from './activity';
import { ActivityStore, type ActivityPorts } from './activity-store.svelte';
import type { SharedContent } from './operations';

let nextSeq = 1;
function entry(extra: Partial<ActivityEntry> = {}): ActivityEntry {
  const seq = extra.seq ?? nextSeq++;
  return {
    seq,
    opId: `op-${seq}`,
    authorId: 'u-ana',
    authorName: 'Ana',
    entity: 'phrase',
    action: 'upsert',
    entityKey: 'p1',
    at: seq * 1000,
    ...extra,
  };
}

const phrase = (extra: Record<string, unknown> = {}) => ({
  id: 'p1',
  text: 'Bonjour',
  startTime: 1,
  endTime: 3,
  trackId: 0,
  roleId: 'r1',
  ...extra,
});

const content = (extra: Partial<SharedContent> = {}): SharedContent => ({
  phrases: [phrase()] as unknown as SharedContent['phrases'],
  roles: [
    { id: 'r1', name: 'MARC' },
    { id: 'r2', name: 'JULIE' },
  ] as unknown as SharedContent['roles'],
  bookmarks: [],
  customSigns: [],
  meta: { name: 'Épisode' },
  ...extra,
});

const rowsOf = (entries: ActivityEntry[], doc = content(), fps: number | null = 25) =>
  activityRows(entries, { content: doc, fps, memberName: () => undefined });

describe('reading pages of the log', () => {
  it('keeps valid plain and gesture items, counting gesture parts when no count is given', () => {
    const page = parseActivityPage(
      {
        nextBefore: 7,
        ops: [
          { seq: 'x', authorId: 'u', entity: 'phrase', action: 'upsert' },
          { seq: 8, authorId: 'u', entity: 'phrase' },
          {
            seq: 9,
            authorId: 'u',
            entity: 'role',
            action: 'delete',
            entityKey: 'r1',
            createdAt: '2026-01-01T10:00:00Z',
          },
          {
            kind: 'gesture',
            seq: 12,
            seqFirst: 10,
            authorId: 'u',
            gestureId: 'g',
            breakdown: [
              { entity: 'phrase', action: 'upsert', n: 2, created: true },
              { entity: 'role', action: 'upsert', n: 1 },
            ],
          },
          { kind: 'gesture', seq: 13, seqFirst: 13, authorId: 'u', breakdown: [] },
        ],
      },
      42,
    );
    expect(page?.nextBefore).toBe(7);
    expect(page?.ops.map((op) => op.seq)).toEqual([9, 12]);
    expect(page?.ops[0]).toMatchObject({ at: Date.parse('2026-01-01T10:00:00Z'), opId: '' });
    expect(page?.ops[1]).toMatchObject({
      entity: 'phrase',
      at: 42,
      gesture: { seqFirst: 10, count: 3 },
    });
    expect(parseActivityPage({ ops: 'nope' }, 0)).toBeNull();
  });

  it('merges one entry per seq: gestures and named entries win, gesture members go', () => {
    const gesture = entry({
      seq: 12,
      gestureId: 'g',
      opId: '',
      gesture: { seqFirst: 10, count: 3, parts: [] },
    });
    const merged = mergeEntries(
      [
        entry({ seq: 10, gestureId: 'g' }),
        entry({ seq: 11, gestureId: 'g' }),
        entry({ seq: 13, authorName: undefined }),
      ],
      [gesture, entry({ seq: 13 }), entry({ seq: 9 })],
    );
    expect(merged.map((e) => [e.seq, e.authorName ?? null, Boolean(e.gesture)])).toEqual([
      [9, 'Ana', false],
      [12, 'Ana', true],
      [13, 'Ana', false],
    ]);
  });

  it('caps live additions without cutting a gesture', () => {
    const held = [
      entry({ seq: 1 }),
      entry({ seq: 2, gestureId: 'g' }),
      entry({ seq: 3, gestureId: 'g' }),
    ];
    const { entries, trimmedFrom } = withLiveEntries(held, [entry({ seq: 4 })], 2);
    expect(entries.map((e) => e.seq)).toEqual([2, 3, 4]);
    expect(trimmedFrom).toBe(2);
    expect(withLiveEntries(held, [entry({ seq: 4 })], 10).trimmedFrom).toBeNull();
  });
});

describe('grouping and describing', () => {
  it('two consecutive edits of one phrase by one author are one group ×2', () => {
    const groups = groupEntries([
      entry({ seq: 1, data: phrase() }),
      entry({ seq: 2, data: phrase({ text: 'Salut' }) }),
      entry({ seq: 3, data: phrase({ text: 'Salut !' }), authorId: 'u-ben' }),
    ]);
    expect(groups.map((g) => [g.count, g.seqFirst, g.seqLast])).toEqual([
      [2, 1, 2],
      [1, 3, 3],
    ]);
  });

  it('plain members of one gesture collect their parts and touched keys', () => {
    const [group] = groupEntries([
      entry({ seq: 1, gestureId: 'g', entityKey: 'a', created: true, data: phrase() }),
      entry({ seq: 2, gestureId: 'g', entityKey: 'b', created: true }),
      entry({ seq: 3, gestureId: 'g', entity: 'role', entityKey: 'r1' }),
    ]);
    expect(group).toMatchObject({ count: 3, seqFirst: 1, seqLast: 3 });
    expect(group.entityKey).toBeUndefined();
    expect(group.data).toBeUndefined();
    expect(group.touchedKeys).toEqual(['phrase:a', 'phrase:b', 'role:r1']);
    expect(group.parts).toEqual([
      { entity: 'phrase', action: 'upsert', created: true, n: 2 },
      { entity: 'role', action: 'upsert', created: false, n: 1 },
    ]);
  });

  const parts = (...list: [string, string, boolean, number][]): GesturePart[] =>
    list.map(([entity, action, created, n]) => ({ entity, action, created, n }));

  it.each([
    [parts(), 'a modifié des éléments', 'edit'],
    [
      parts(['role', 'upsert', false, 1], ['phrase', 'upsert', true, 3]),
      'a ajouté 3 répliques et modifié 1 rôle',
      'add',
    ],
    [
      parts(['phrase', 'delete', false, 2], ['bookmark', 'delete', false, 1]),
      'a supprimé 2 répliques et 1 repère',
      'delete',
    ],
    [
      parts(
        ['phrase', 'upsert', false, 4],
        ['meta', 'set', false, 2],
        ['loop', 'delete', false, 1],
      ),
      "a modifié 4 répliques, changé le nom du projet et d'autres éléments",
      'edit',
    ],
  ])('gesture %#: %s', (list, text, kind) => {
    expect(describeGesture(list)).toMatchObject({ text, kind });
  });

  it.each([
    [2 / 25, 25, true, '+2 i'],
    [-0.04, 25, true, '-1 i'],
    [0.5, 23.976, false, '12 i'],
    [0.123, null, true, '+0,12 s'],
    [0.001, 25, true, null],
  ])('amount of %s s at %s fps (signed %s) reads %s', (seconds, fps, signed, text) => {
    expect(amountText(seconds, fps, signed)).toBe(text);
  });

  it.each([
    {
      name: 'a first touch is an addition',
      entries: [entry({ seq: 1, data: phrase() })],
      full: 'Ajout: a ajouté la réplique « Bonjour »',
    },
    {
      name: 'a rewrite',
      entries: [
        entry({ seq: 1, data: phrase() }),
        entry({ seq: 2, data: phrase({ text: 'Salut' }), authorId: 'u-ben' }),
      ],
      full: 'Réécriture: a réécrit la réplique « Salut »',
    },
    {
      name: 'a phrase moved 2 frames later at 25 fps',
      entries: [
        entry({ seq: 1, data: phrase() }),
        entry({ seq: 2, authorId: 'u-ben', data: phrase({ startTime: 1.08, endTime: 3.08 }) }),
      ],
      full: 'Décalage: a décalé la réplique « Bonjour » de +2 i',
    },
    {
      name: 'a shorter phrase',
      entries: [
        entry({ seq: 1, data: phrase() }),
        entry({ seq: 2, authorId: 'u-ben', data: phrase({ endTime: 2.96 }) }),
      ],
      full: 'Durée modifiée: a raccourci la réplique « Bonjour » de 1 i',
    },
    {
      name: 'a track change',
      entries: [
        entry({ seq: 1, data: phrase() }),
        entry({ seq: 2, authorId: 'u-ben', data: phrase({ trackId: 1 }) }),
      ],
      full: 'Changement de piste: a déplacé la réplique « Bonjour » sur la piste 2',
    },
    {
      name: 'a role given',
      entries: [
        entry({ seq: 1, data: phrase() }),
        entry({ seq: 2, authorId: 'u-ben', data: phrase({ roleId: 'r2' }) }),
      ],
      full: 'Rôle attribué: a attribué le rôle « JULIE » à la réplique « Bonjour »',
    },
    {
      name: 'a deletion',
      entries: [entry({ seq: 1, action: 'delete', entityKey: 'gone' })],
      full: 'Suppression: a supprimé la réplique',
    },
    {
      name: 'a project rename',
      entries: [
        entry({ seq: 1, entity: 'meta', action: 'set', entityKey: undefined, data: { name: 'A' } }),
        entry({
          seq: 2,
          entity: 'meta',
          action: 'set',
          entityKey: undefined,
          authorId: 'u-ben',
          data: { name: 'B' },
        }),
      ],
      full: 'Renommage: a changé le nom du projet de « A » à « B »',
    },
    {
      name: 'a band shift',
      entries: [
        entry({
          seq: 1,
          entity: 'zezeraShift',
          action: 'set',
          entityKey: undefined,
          data: { offsetSec: 1.23456, fps: 25 },
        }),
      ],
      full: 'Décalage: a décalé la bande zezera de +1.235 s',
    },
    {
      name: 'a start timecode change',
      entries: [
        entry({ seq: 1, entity: 'startTimecode', action: 'set', entityKey: undefined, data: 0 }),
        entry({
          seq: 2,
          entity: 'startTimecode',
          action: 'set',
          entityKey: undefined,
          authorId: 'u-ben',
          data: 3600,
        }),
      ],
      full: 'Réglage: a changé le timecode de début de 00:00:00:00 à 01:00:00:00',
    },
  ])('$name', ({ entries, full }) => {
    const [row] = rowsOf(entries);
    expect(`${row.title}: ${row.full}`).toBe(full);
    if (row.phrase) expect(row.full.replace(` « ${row.subject} »`, '')).toBe(row.text);
  });

  it('a long subject is cut to 40 characters; a phrase deleted since is marked', () => {
    const long = 'x'.repeat(45);
    const [row] = rowsOf([entry({ seq: 1, entityKey: 'other', data: phrase({ text: long }) })]);
    expect(row.subject).toBe(`${'x'.repeat(40)}…`);
    expect(row.phrase).toBe('deleted');
  });

  it('a change made since by someone else makes the earlier one not revertible', () => {
    const rows = rowsOf([
      entry({ seq: 1, data: phrase() }),
      entry({ seq: 2, authorId: 'u-ben', data: phrase({ text: 'Salut' }) }),
    ]);
    expect(rows.map((r) => [r.group.seqLast, r.revertible])).toEqual([
      [2, true],
      [1, false],
    ]);
  });

  it('searches author, text and subject without accents or case, and filters by kind', () => {
    const rows = rowsOf([
      entry({ seq: 1, data: phrase({ text: 'Été' }) }),
      entry({ seq: 2, action: 'delete', entityKey: 'p9', authorName: 'Bérénice' }),
    ]);
    const match = (search: string, filter: 'all' | 'add' | 'edit' | 'delete') =>
      rows.filter((r) => rowMatches(r, search, filter)).map((r) => r.group.seqLast);
    expect(match('ete', 'all')).toEqual([1]);
    expect(match('BERENICE', 'all')).toEqual([2]);
    expect(match('', 'delete')).toEqual([2]);
    expect(match('', 'add')).toEqual([1]);
    expect(match('', 'edit')).toEqual([]);
  });
});

describe('the last visit', () => {
  it('summarises per author, other entities once as settings', () => {
    const text = lastVisitText(
      [
        entry({ authorId: 'u-ben', authorName: 'Ben' }),
        entry({ authorId: 'u-ben', authorName: 'Ben' }),
        entry({ authorId: 'u-ben', entity: 'role' }),
        entry({ authorId: 'u-ben', entity: 'bookmark' }),
        entry({ authorId: 'u-ben', entity: 'sign' }),
        entry({ authorId: 'u-ben', entity: 'sign' }),
        entry({ authorId: 'u-ben', entity: 'meta' }),
        entry({ authorId: 'u-ben', entity: 'track' }),
        entry({ authorId: 'u-val', authorName: undefined, entity: 'zezeraShift' }),
      ],
      true,
    );
    expect(text).toBe(
      'Depuis votre dernière visite : Ben a modifié 2 réplique(s), 1 rôle(s), 1 repère(s), 2 signe(s) et les réglages du projet, Un collaborateur a modifié le décalage de la bande zezera (et plus).',
    );
  });

  it('marks only grow, and an unreadable store is left alone', () => {
    const storage = new Map<string, string>();
    const store = {
      getItem: (k: string) => storage.get(k) ?? null,
      setItem: (k: string, v: string) => void storage.set(k, v),
    };
    expect(raiseMark(store, 'p', 5)).toEqual({ before: null });
    expect(raiseMark(store, 'p', 3)).toEqual({ before: 5 });
    expect(JSON.parse(storage.get(LAST_SEEN_KEY)!)).toEqual({ p: 5 });
    storage.set(LAST_SEEN_KEY, '{broken');
    expect(raiseMark(store, 'p', 9)).toBeUndefined();
    expect(storage.get(LAST_SEEN_KEY)).toBe('{broken');
  });
});

function storeWith(overrides: Partial<ActivityPorts> = {}) {
  const notices: string[] = [];
  const storage = new Map<string, string>();
  const ports: ActivityPorts = {
    api: {
      page: vi.fn(async () => ({
        ops: [entry({ seq: 10, authorId: 'u-ben', authorName: 'Ben' })],
        nextBefore: null,
      })),
      stateAt: vi.fn(async () => content()),
    },
    now: () => 0,
    selfId: () => 'u-ana',
    sendRevert: vi.fn(() => true),
    restoreTo: vi.fn(),
    notice: (message) => void notices.push(message),
    openActivity: vi.fn(),
    storage: {
      getItem: (k) => storage.get(k) ?? null,
      setItem: (k, v) => void storage.set(k, v),
    },
    ...overrides,
  };
  return { store: new ActivityStore(ports), ports, notices };
}

describe('the activity store', () => {
  it('restores to the point just before a group; a 409 reads as history too short', async () => {
    const { store, ports, notices } = storeWith();
    await store.load('p');
    const [row] = rowsOf(store.ops);
    expect(await store.restore(row.group)).toBe(true);
    expect(ports.api.stateAt).toHaveBeenCalledWith('p', 9);
    expect(ports.restoreTo).toHaveBeenCalledTimes(1);
    ports.api.stateAt = vi.fn(async () => Promise.reject(new ActionError('http-409')));
    expect(await store.restore(row.group)).toBe(false);
    expect(notices).toEqual([
      "Impossible de restaurer ce point : l'historique ne remonte pas assez loin.",
    ]);
  });

  it('sends one revert at a time; a refusal for it clears it with its text', async () => {
    const { store, ports, notices } = storeWith();
    await store.load('p');
    const [row] = rowsOf(store.ops);
    store.revert(row.group);
    store.revert(row.group);
    expect(ports.sendRevert).toHaveBeenCalledTimes(1);
    store.revertRejected('other-op', 'not_owner');
    expect(store.pendingRevertOpId).toBe('op-10');
    store.revertRejected('op-10', 'entity_changed_since');
    store.revert(row.group);
    store.revertRejected('op-10', 'strange');
    expect(notices).toEqual([
      "Impossible d'annuler : cet élément a été modifié depuis par quelqu'un d'autre.",
      "Impossible d'annuler cette modification. Réessayez.",
    ]);
  });

  it('summarises the last visit only above the mark, without own changes', async () => {
    const { store, notices } = storeWith();
    await store.lastVisit('p', 10);
    expect(notices).toEqual([]);
    await store.lastVisit('p', 10);
    expect(notices).toEqual([]);
    await store.lastVisit('p', 12);
    expect(notices).toEqual([]); // the page holds nothing above 10
    const { store: other, notices: seen } = storeWith();
    await other.lastVisit('p', 5);
    await other.lastVisit('p', 10);
    expect(seen).toEqual(['Depuis votre dernière visite : Ben a modifié 1 réplique(s).']);
  });
});
