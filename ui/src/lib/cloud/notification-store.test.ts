import { describe, expect, it } from 'vitest';
import { MembershipHttpError, NotificationsUnavailableError } from './errors';
import { NotificationStore } from './notification-store.svelte';
import type { AccountMention } from './notifications';
import type { AccountNotifications } from './notifications-api';
import type { ReceivedInvitation } from './team';

function mention(id: string, fields: Partial<AccountMention> = {}): AccountMention {
  return {
    commentId: id,
    projectId: 'p1',
    projectName: 'Épisode 1',
    phraseId: `ph-${id}`,
    phraseExcerpt: 'Bonjour',
    authorId: 'u-ana',
    authorName: 'Ana',
    bodyExcerpt: 'Relis @Ben',
    createdAt: '2026-12-19T08:00:00Z',
    ...fields,
  };
}

const INVITE: ReceivedInvitation = {
  inviteId: 'i1',
  projectId: 'p2',
  projectName: 'Film',
  role: 'editor',
  invitedById: 'u-ana',
  invitedByName: 'Ana',
  createdAt: '',
};

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, ko) => ((resolve = ok), (reject = ko)));
  return { promise, resolve, reject };
}

function setup() {
  const seen: string[] = [];
  const marks: string[][] = [];
  const answers: (() => Promise<void>)[] = [];
  const loads: Deferred<AccountNotifications>[] = [];
  const known = new Set(['p1', 'p2']);
  const env = {
    seen,
    marks,
    answers,
    loads,
    known,
    commentsProject: null as string | null,
    invitations: {
      revision: 0,
      loaded: (invites: ReceivedInvitation[], revision: number) =>
        seen.push(`invites ${invites.length} at ${revision}`),
      load: async () => void seen.push('invites alone'),
    },
  };
  const store = new NotificationStore({
    api: {
      notifications: () => {
        const load = deferred<AccountNotifications>();
        loads.push(load);
        return load.promise;
      },
      markMentionsRead: (ids) => {
        marks.push([...ids]);
        return (answers.shift() ?? (async () => {}))();
      },
    },
    invitations: env.invitations,
    commentsProject: () => env.commentsProject,
    openThread: (phraseId) => seen.push(`thread ${phraseId}`),
    projectKnown: async (projectId) => known.has(projectId),
    refreshProjects: async () => {
      seen.push('refresh');
      known.add('p-late');
    },
    openProject: (projectId) => seen.push(`open ${projectId}`),
    announce: (m) => seen.push(`announce ${m.commentId}`),
    readElsewhere: (ids) => seen.push(`read elsewhere ${ids.join(',')}`),
    notify: (message, kind, ms) => seen.push(`${kind} ${ms} ${message}`),
  });
  return Object.assign(env, { store });
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const ids = (list: readonly AccountMention[]) => list.map((m) => m.commentId);

describe('loading the notifications', () => {
  it.each([
    ['a full answer', null, 'ready', ['invites 1 at 0'], ['c1']],
    [
      'a service without notifications',
      new NotificationsUnavailableError(),
      'ready',
      ['invites alone'],
      [],
    ],
    [
      'any other failure',
      new MembershipHttpError('ServerError', 'Service indisponible'),
      'error',
      ['invites alone'],
      [],
    ],
  ] as const)('with %s', async (_, failure, status, seen, mentions) => {
    const env = setup();
    const loading = env.store.load();
    expect(env.store.status).toBe('loading');
    if (failure) env.loads[0].reject(failure);
    else env.loads[0].resolve({ invites: [INVITE], mentions: [mention('c1')] });
    await loading;
    expect(env.store.status).toBe(status);
    expect(env.seen).toEqual(seen);
    expect(ids(env.store.mentions)).toEqual(mentions);
  });

  it('ignores an answer older than the latest load or a reset', async () => {
    const env = setup();
    const first = env.store.load();
    const second = env.store.load();
    env.loads[1].resolve({ invites: [], mentions: [mention('new')] });
    env.loads[0].resolve({ invites: [], mentions: [mention('old')] });
    await Promise.all([first, second]);
    expect(ids(env.store.mentions)).toEqual(['new']);

    const third = env.store.load();
    env.store.reset();
    env.loads[2].resolve({ invites: [], mentions: [mention('late')] });
    await third;
    expect(env.store.mentions).toEqual([]);
    expect(env.store.status).toBe('idle');
  });

  it('gives the invitations the stream revision seen when the load started', async () => {
    const env = setup();
    env.invitations.revision = 4;
    const loading = env.store.load();
    env.invitations.revision = 5;
    env.loads[0].resolve({ invites: [INVITE], mentions: [] });
    await loading;
    expect(env.seen).toEqual(['invites 1 at 4']);
  });
});

describe('mentions from the stream', () => {
  it('puts a new mention first and announces it, once', () => {
    const env = setup();
    env.store.snapshot([mention('c1'), { projectId: 'sans id' }]);
    env.store.added(mention('c2'));
    env.store.added(mention('c2'));
    env.store.added({ commentId: '' });
    expect(ids(env.store.mentions)).toEqual(['c2', 'c1']);
    expect(env.seen).toEqual(['announce c2']);
  });

  it('lists a mention of the project whose comments are open without a second notice', () => {
    const env = setup();
    env.commentsProject = 'p1';
    env.store.added(mention('c1'));
    env.store.added(mention('c2', { projectId: 'p2' }));
    expect(ids(env.store.mentions)).toEqual(['c2', 'c1']);
    expect(env.seen).toEqual(['announce c2']);
  });

  it('drops mentions read elsewhere, here and in the open project', () => {
    const env = setup();
    env.store.snapshot([mention('c1'), mention('c2'), mention('c3')]);
    env.store.read(['c1', 'c3']);
    expect(ids(env.store.mentions)).toEqual(['c2']);
    expect(env.seen).toEqual(['read elsewhere c1,c3']);
  });

  it("removes a phrase's mentions of one project only", () => {
    const env = setup();
    env.store.snapshot([
      mention('c1', { phraseId: 'ph' }),
      mention('c2', { phraseId: 'ph', projectId: 'p2' }),
      mention('c3', { phraseId: 'ph' }),
    ]);
    expect(env.store.removePhrase('p1', 'ph')).toBe(true);
    expect(env.store.removePhrase('p1', 'ph')).toBe(false);
    expect(ids(env.store.mentions)).toEqual(['c2']);
  });
});

describe('read marks', () => {
  it('marks one at once and puts it back where it was when the service refuses', async () => {
    const env = setup();
    env.store.snapshot([mention('c1'), mention('c2'), mention('c3')]);
    const refusal = deferred<void>();
    env.answers.push(() => refusal.promise);
    const marking = env.store.markOne('c2');
    expect(ids(env.store.mentions)).toEqual(['c1', 'c3']);
    void env.store.markOne('c1');
    expect(env.marks).toEqual([['c2']]);
    refusal.reject(new Error('500'));
    await marking;
    expect(ids(env.store.mentions)).toEqual(['c1', 'c2', 'c3']);
    expect(env.store.busyCommentId).toBeNull();
    expect(env.seen).toEqual(['error 5000 Impossible de marquer cette mention comme lue.']);
  });

  it('puts nothing back after a reset', async () => {
    const env = setup();
    env.store.snapshot([mention('c1')]);
    env.answers.push(async () => Promise.reject(new Error('500')));
    const marking = env.store.markOne('c1');
    env.store.reset();
    await marking;
    expect(env.store.mentions).toEqual([]);
    expect(env.seen).toEqual([]);
  });

  it('marks 450 in requests of 200, 200 and 50; a failed third brings back only its 50', async () => {
    const env = setup();
    const all = Array.from({ length: 450 }, (_, at) => mention(`c${at}`));
    env.store.snapshot(all);
    const third = deferred<void>();
    env.answers.push(
      async () => {},
      async () => {},
      () => third.promise,
    );
    const marking = env.store.markAll();
    expect(env.store.mentions).toEqual([]);
    await flush();
    env.store.added(mention('fresh'));
    third.reject(new Error('503'));
    await marking;
    expect(env.marks.map((chunk) => chunk.length)).toEqual([200, 200, 50]);
    expect(env.marks[2][0]).toBe('c400');
    expect(ids(env.store.mentions)).toEqual(['fresh', ...ids(all.slice(400))]);
    expect(env.seen.at(-1)).toBe('error 5000 Impossible de marquer les mentions comme lues.');
  });
});

describe('opening a mention', () => {
  it("opens the thread at once when its project's comments are open", async () => {
    const env = setup();
    env.commentsProject = 'p1';
    env.store.snapshot([mention('c1')]);
    await env.store.open(mention('c1'));
    expect(env.seen).toEqual(['thread ph-c1']);
    expect(env.marks).toEqual([['c1']]);
  });

  it('opens its project, then the thread once that project’s comments loaded', async () => {
    const env = setup();
    await env.store.open(mention('c1', { projectId: 'p2' }));
    env.store.commentsLoaded('p2');
    env.store.commentsLoaded('p2');
    expect(env.seen).toEqual(['open p2', 'thread ph-c1']);
  });

  it('forgets the phrase when another project ends up open', async () => {
    const env = setup();
    await env.store.open(mention('c1', { projectId: 'p2' }));
    env.store.commentsLoaded('p1');
    env.store.commentsLoaded('p2');
    expect(env.seen).toEqual(['open p2']);
  });

  it.each([
    ['found after one refresh of the cloud list', 'p-late', ['refresh', 'open p-late'], []],
    [
      'still missing',
      'p-gone',
      ['refresh', "warn 5000 Ce projet n'est plus accessible."],
      [['c1']],
    ],
  ])('with a project %s', async (_, projectId, seen, marks) => {
    const env = setup();
    env.store.snapshot([mention('c1', { projectId })]);
    await env.store.open(mention('c1', { projectId }));
    expect(env.seen).toEqual(seen);
    expect(env.marks).toEqual(marks);
  });
});
