import { describe, expect, it, vi } from 'vitest';
import { ActionError } from './action-call';
import { CommentStore, type CommentStorePorts } from './comment-store.svelte';
import {
  commentsTabLabel,
  mentionsBadge,
  mentionsTabLabel,
  applyCommentEvent,
  commentCounts,
  parseThreads,
  threadList,
  type Comment,
  type CommentState,
  type Thread,
} from './comments';

const comment = (id: string, createdAt: string, extra: Partial<Comment> = {}): Comment => ({
  commentId: id,
  authorId: 'u-ana',
  authorName: 'Ana',
  body: `texte ${id}`,
  mentions: [],
  createdAt,
  editedAt: null,
  ...extra,
});

const thread = (phraseId: string, createdAt: string, extra: Partial<Thread> = {}): Thread => ({
  phraseId,
  phraseExcerpt: `réplique ${phraseId}`,
  resolved: false,
  resolvedAt: null,
  resolvedBy: null,
  createdAt,
  comments: [comment(`c-${phraseId}`, createdAt)],
  ...extra,
});

const stateOf = (...threads: Thread[]): CommentState => ({
  byPhrase: new Map(threads.map((t) => [t.phraseId, t])),
  mentions: [],
});

describe('reading threads from the service', () => {
  it('drops entries without a phrase id or comments, and invalid comments, and sorts', () => {
    const threads = parseThreads({
      truncated: false,
      threads: [
        { phraseExcerpt: 'sans id', createdAt: 'x', comments: [] },
        { phraseId: 'p0', createdAt: 'x' },
        {
          phraseId: 'p1',
          createdAt: '2026-01-01T00:00:00Z',
          resolved: 'yes',
          comments: [
            comment('b', '2026-01-02T00:00:00Z'),
            comment('a', '2026-01-02T00:00:00Z', { authorName: '' }),
            comment('z', '2026-01-01T00:00:00Z'),
            { commentId: 'broken', authorId: 'u', createdAt: 'x' },
            comment('a', '2026-01-03T00:00:00Z'),
          ],
        },
      ],
    });
    expect(threads).toHaveLength(1);
    const [only] = threads!;
    expect(only.resolved).toBe(false);
    expect(only.comments.map((c) => c.commentId)).toEqual(['z', 'a', 'b']);
    expect(only.comments[1].authorName).toBe('Ancien membre');
    expect(parseThreads({ threads: 'none' })).toBeNull();
  });
});

describe('room comment events', () => {
  const base = stateOf(thread('p1', '2026-01-01T00:00:00Z'));

  it.each([
    {
      name: 'a new comment joins its thread, sorted',
      event: {
        event: 'created',
        thread: { phraseId: 'p1', createdAt: '2026-01-01T00:00:00Z' },
        comment: comment('c-new', '2026-01-05T00:00:00Z'),
      },
      ids: ['c-p1', 'c-new'],
    },
    {
      name: 'the author’s own echo is not duplicated',
      event: {
        event: 'created',
        thread: { phraseId: 'p1', createdAt: '2026-01-01T00:00:00Z' },
        comment: comment('c-p1', '2026-01-01T00:00:00Z'),
      },
      ids: ['c-p1'],
    },
    {
      name: 'a deleted comment leaves its thread',
      event: { event: 'deleted', phraseId: 'p1', commentId: 'c-p1', threadDeleted: false },
      ids: [],
    },
    {
      name: 'a deleted last comment with threadDeleted removes the thread',
      event: { event: 'deleted', phraseId: 'p1', commentId: 'c-p1', threadDeleted: true },
      ids: null,
    },
  ])('$name', ({ event, ids }) => {
    const next = applyCommentEvent(base, event, 'u-ben');
    expect(next.byPhrase.get('p1')?.comments.map((c) => c.commentId) ?? null).toEqual(ids);
    expect(next.mentionedBy).toBeNull();
    if (ids === null)
      for (const tab of ['open', 'resolved', 'mentions'] as const)
        expect(threadList(next, tab, 'p1')).toEqual([]);
  });

  it('edits, resolves and reopens a thread; unknown threads are left alone', () => {
    let state: CommentState = base;
    state = applyCommentEvent(state, {
      event: 'edited',
      phraseId: 'p1',
      comment: { commentId: 'c-p1', body: 'corrigé', editedAt: '2026-01-06T00:00:00Z' },
    });
    expect(state.byPhrase.get('p1')?.comments[0]).toMatchObject({
      body: 'corrigé',
      editedAt: '2026-01-06T00:00:00Z',
    });
    state = applyCommentEvent(state, {
      event: 'resolved',
      phraseId: 'p1',
      at: '2026-01-07T00:00:00Z',
      by: { userId: 'u-ben' },
    });
    expect(state.byPhrase.get('p1')).toMatchObject({
      resolved: true,
      resolvedBy: { userId: 'u-ben', name: 'Ancien membre' },
    });
    expect(commentCounts(state, 'p1')).toEqual({ open: 0, resolved: 1 });
    state = applyCommentEvent(state, { event: 'unresolved', phraseId: 'p1' });
    expect(state.byPhrase.get('p1')).toMatchObject({ resolved: false, resolvedBy: null });
    expect(commentCounts(state, 'p1')).toEqual({ open: 1, resolved: 0 });
    expect(applyCommentEvent(state, { event: 'resolved', phraseId: 'nope' }).byPhrase).toEqual(
      state.byPhrase,
    );
  });

  it('a comment of someone else that mentions self becomes an unread mention, first', () => {
    const event = {
      event: 'created',
      thread: { phraseId: 'p2', createdAt: '2026-01-08T00:00:00Z' },
      comment: comment('m1', '2026-01-08T00:00:00Z', { mentions: ['u-ben'] }),
    };
    const next = applyCommentEvent(base, event, 'u-ben');
    expect(next.mentionedBy?.commentId).toBe('m1');
    expect(next.mentions).toEqual([expect.objectContaining({ commentId: 'm1', phraseId: 'p2' })]);
    expect(threadList(next, 'mentions').map((t) => t.phraseId)).toEqual(['p2']);
    // Its echo, and a comment of self mentioning self, raise nothing.
    expect(applyCommentEvent(next, event, 'u-ben').mentionedBy).toBeNull();
    expect(applyCommentEvent(base, event, 'u-ana').mentionedBy).toBeNull();
  });

  it('lists threads newest first, ties by phrase id, split by state', () => {
    const state = stateOf(
      thread('b', '2026-01-02T00:00:00Z'),
      thread('a', '2026-01-02T00:00:00Z'),
      thread('c', '2026-01-03T00:00:00Z'),
      thread('r', '2026-01-04T00:00:00Z', { resolved: true }),
    );
    expect(threadList(state, 'open').map((t) => t.phraseId)).toEqual(['c', 'a', 'b']);
    expect(threadList(state, 'resolved').map((t) => t.phraseId)).toEqual(['r']);
    expect(threadList(state, 'mentions', 'b').map((t) => t.phraseId)).toEqual(['b']);
  });
});

function fakeApi(overrides: Partial<CommentStorePorts['api']> = {}): CommentStorePorts['api'] {
  return {
    threads: vi.fn(async () => ({
      threads: [thread('p1', '2026-01-01T00:00:00Z')],
      truncated: false,
    })),
    unreadMentions: vi.fn(async () => [
      {
        commentId: 'c-p1',
        phraseId: 'p1',
        authorId: 'u-ana',
        authorName: 'Ana',
        createdAt: '2026-01-01T00:00:00Z',
        readAt: null,
      },
    ]),
    send: vi.fn(async () => {}),
    edit: vi.fn(async () => {}),
    remove: vi.fn(async () => {}),
    setResolved: vi.fn(async () => {}),
    markRead: vi.fn(async () => {}),
    ...overrides,
  };
}

function storeWith(api = fakeApi()) {
  const shown: string[] = [];
  const store = new CommentStore({
    api,
    members: async () => [
      { userId: 'u-ana', name: 'Marie' },
      { userId: 'u-ben', name: 'Marie-Claire' },
      { userId: 'u-me', name: 'Moi' },
    ],
    selfId: () => 'u-me',
    mentioned: () => {},
    showThread: (phraseId) => shown.push(phraseId),
  });
  return { store, api, shown };
}

describe('the comment store', () => {
  it('loads once per project unless forced, and opens a thread asked for while loading', async () => {
    const { store, api, shown } = storeWith();
    const loading = store.load('p');
    store.openThread('p1');
    await loading;
    await store.load('p');
    expect(api.threads).toHaveBeenCalledTimes(1);
    expect(shown).toEqual(['p1']);
    // Opening the thread read its mention, and told the service.
    expect(store.unreadCount).toBe(0);
    expect(api.markRead).toHaveBeenCalledWith('p', ['p1']);
    await store.load('p', true);
    expect(api.threads).toHaveBeenCalledTimes(2);
  });

  it("tells the account's notifications of loads and read phrases; their mentions are sent too", async () => {
    const { store, api } = storeWith();
    const told: string[] = [];
    store.hooks.loaded = (projectId) => told.push(`loaded ${projectId}`);
    store.hooks.mentionsRead = (projectId, phraseId) => {
      told.push(`read ${projectId} ${phraseId}`);
      return phraseId === 'p2';
    };
    await store.load('p');
    store.markRead('p1');
    store.markRead('p2');
    store.markRead('p3');
    expect(told).toEqual(['loaded p', 'read p p1', 'read p p2', 'read p p3']);
    expect(vi.mocked(api.markRead).mock.calls).toEqual([
      ['p', ['p1']],
      ['p', ['p2']],
    ]);
  });

  it('a failed load leaves the store not ready and drops the pending open request', async () => {
    const { store, shown } = storeWith(
      fakeApi({ threads: vi.fn(async () => Promise.reject(new ActionError('http-500'))) }),
    );
    const loading = store.load('p');
    store.openThread('p1');
    await loading;
    expect({ ready: store.ready, failed: store.failed, shown }).toEqual({
      ready: false,
      failed: true,
      shown: [],
    });
  });

  it('ignores the answer of a load overtaken by a reset', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const api = fakeApi();
    const slow = api.threads;
    api.threads = vi.fn(async (id: string) => {
      await gate;
      return slow(id);
    });
    const { store } = storeWith(api);
    const loading = store.load('p');
    store.reset();
    release();
    await loading;
    expect(store.byPhrase.size).toBe(0);
    expect(store.ready).toBe(false);
  });

  it('sends the trimmed body with the longest-named member mentioned', async () => {
    const { store, api } = storeWith();
    await store.load('p');
    await store.send('p1', '  @Marie-Claire et @Mariel et @Moi, voyez  ', 'Bonjour', 'draft-1');
    expect(api.send).toHaveBeenCalledWith('p', {
      commentId: 'draft-1',
      phraseId: 'p1',
      body: '@Marie-Claire et @Mariel et @Moi, voyez',
      phraseExcerpt: 'Bonjour',
      mentions: ['u-ben'],
    });
  });
});

describe('the rail tab of the comments', () => {
  it.each([
    [0, 'Commentaires', null],
    [1, 'Commentaires, 1 mention non lue', '1'],
    [2, 'Commentaires, 2 mentions non lues', '2'],
    [9, 'Commentaires, 9 mentions non lues', '9'],
    [12, 'Commentaires, 12 mentions non lues', '9+'],
  ])('with %d unread mentions reads %s', (unread, label, badge) => {
    expect(mentionsTabLabel('Commentaires', unread)).toBe(label);
    expect(commentsTabLabel(unread)).toBe(`Commentaires (${unread})`);
    expect(mentionsBadge(unread)).toBe(badge);
  });
});
