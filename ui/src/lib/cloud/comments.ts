import { isRecord } from './client';

/*
 * Comment threads of a cloud project, one per phrase: reading them from the service, applying
 * the room's `comment` events, and the lists and counts the panel shows.
 */

export const FORMER_MEMBER = 'Ancien membre';

export interface Comment {
  commentId: string;
  authorId: string;
  authorName: string;
  body: string;
  mentions: string[];
  createdAt: string;
  editedAt: string | null;
}

export interface Thread {
  phraseId: string;
  phraseExcerpt: string;
  resolved: boolean;
  resolvedAt: string | null;
  resolvedBy: { userId: string; name: string } | null;
  createdAt: string;
  comments: Comment[];
}

export interface UnreadMention {
  commentId: string;
  phraseId: string;
  authorId: string;
  authorName: string;
  createdAt: string;
  readAt: string | null;
}

export interface CommentState {
  byPhrase: ReadonlyMap<string, Thread>;
  mentions: readonly UnreadMention[];
}

const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);

export function parseComment(value: unknown): Comment | null {
  if (!isRecord(value)) return null;
  const { commentId, authorId, body, createdAt } = value;
  if (typeof commentId !== 'string' || !commentId) return null;
  if (typeof authorId !== 'string' || typeof body !== 'string') return null;
  if (typeof createdAt !== 'string') return null;
  return {
    commentId,
    authorId,
    authorName: text(value.authorName) || FORMER_MEMBER,
    body,
    mentions: Array.isArray(value.mentions)
      ? value.mentions.filter((id): id is string => typeof id === 'string')
      : [],
    createdAt,
    editedAt: text(value.editedAt),
  };
}

function resolver(value: unknown): Thread['resolvedBy'] {
  if (!isRecord(value) || typeof value.userId !== 'string') return null;
  return { userId: value.userId, name: text(value.name) || FORMER_MEMBER };
}

function byTimeThenId(a: Comment, b: Comment): number {
  if (a.createdAt !== b.createdAt) return a.createdAt < b.createdAt ? -1 : 1;
  return a.commentId < b.commentId ? -1 : a.commentId > b.commentId ? 1 : 0;
}

/** Comments sorted, one per id. */
export function sortedComments(comments: readonly Comment[]): Comment[] {
  const unique = new Map<string, Comment>();
  for (const comment of comments)
    if (!unique.has(comment.commentId)) unique.set(comment.commentId, comment);
  return [...unique.values()].sort(byTimeThenId);
}

/** A thread's own fields (comments aside) and the given comments. */
export function parseThread(value: unknown, comments: readonly Comment[] = []): Thread | null {
  if (!isRecord(value)) return null;
  if (typeof value.phraseId !== 'string' || typeof value.createdAt !== 'string') return null;
  const resolved = value.resolved === true;
  return {
    phraseId: value.phraseId,
    phraseExcerpt: text(value.phraseExcerpt) ?? '',
    resolved,
    resolvedAt: resolved ? text(value.resolvedAt) : null,
    resolvedBy: resolved ? resolver(value.resolvedBy) : null,
    createdAt: value.createdAt,
    comments: sortedComments(comments),
  };
}

/** The threads of a GET `/comments` answer; null when it is not one. */
export function parseThreads(value: unknown): Thread[] | null {
  if (!isRecord(value) || !Array.isArray(value.threads)) return null;
  return value.threads.flatMap((entry) => {
    if (!isRecord(entry) || typeof entry.phraseId !== 'string' || !Array.isArray(entry.comments))
      return [];
    const comments = entry.comments.map(parseComment).filter((c): c is Comment => c !== null);
    const thread = parseThread(entry, comments);
    return thread ? [thread] : [];
  });
}

export function parseMentions(value: unknown): UnreadMention[] {
  if (!isRecord(value) || !Array.isArray(value.mentions)) return [];
  return value.mentions.flatMap((entry) => {
    if (!isRecord(entry)) return [];
    const { commentId, phraseId, authorId, createdAt } = entry;
    if (typeof commentId !== 'string' || typeof phraseId !== 'string') return [];
    return [
      {
        commentId,
        phraseId,
        authorId: text(authorId) ?? '',
        authorName: text(entry.authorName) || FORMER_MEMBER,
        createdAt: text(createdAt) ?? '',
        readAt: text(entry.readAt),
      },
    ];
  });
}

/** The state after one room event, and the comment that mentions self for the first time. */
export function applyCommentEvent(
  state: CommentState,
  event: Record<string, unknown>,
  selfId: string | null = null,
): CommentState & { mentionedBy: Comment | null } {
  const byPhrase = new Map(state.byPhrase);
  let mentions = state.mentions;
  let mentionedBy: Comment | null = null;
  const phraseId = text(event.phraseId);
  const existing = phraseId === null ? undefined : byPhrase.get(phraseId);
  switch (event.event) {
    case 'created': {
      const comment = parseComment(event.comment);
      if (!comment || !isRecord(event.thread)) break;
      const before = byPhrase.get(text(event.thread.phraseId) ?? '');
      const seen = before?.comments.some((c) => c.commentId === comment.commentId) ?? false;
      const thread = parseThread(event.thread, [...(before?.comments ?? []), comment]);
      if (!thread) break;
      byPhrase.set(thread.phraseId, thread);
      if (!seen && selfId && comment.authorId !== selfId && comment.mentions.includes(selfId)) {
        mentionedBy = comment;
        mentions = [
          {
            commentId: comment.commentId,
            phraseId: thread.phraseId,
            authorId: comment.authorId,
            authorName: comment.authorName,
            createdAt: comment.createdAt,
            readAt: null,
          },
          ...mentions,
        ];
      }
      break;
    }
    case 'edited': {
      const change = isRecord(event.comment) ? event.comment : null;
      if (!existing || !change || typeof change.body !== 'string') break;
      if (!existing.comments.some((c) => c.commentId === change.commentId)) break;
      byPhrase.set(existing.phraseId, {
        ...existing,
        comments: existing.comments.map((c) =>
          c.commentId === change.commentId
            ? { ...c, body: change.body as string, editedAt: text(change.editedAt) }
            : c,
        ),
      });
      break;
    }
    case 'deleted':
      if (!existing) break;
      if (event.threadDeleted === true) byPhrase.delete(existing.phraseId);
      else
        byPhrase.set(existing.phraseId, {
          ...existing,
          comments: existing.comments.filter((c) => c.commentId !== event.commentId),
        });
      mentions = mentions.filter((m) => m.commentId !== event.commentId);
      break;
    case 'resolved':
      if (existing)
        byPhrase.set(existing.phraseId, {
          ...existing,
          resolved: true,
          resolvedAt: text(event.at),
          resolvedBy: resolver(event.by),
        });
      break;
    case 'unresolved':
      if (existing)
        byPhrase.set(existing.phraseId, {
          ...existing,
          resolved: false,
          resolvedAt: null,
          resolvedBy: null,
        });
      break;
  }
  return { byPhrase, mentions, mentionedBy };
}

function newestFirst(a: Thread, b: Thread): number {
  if (a.createdAt !== b.createdAt) return a.createdAt > b.createdAt ? -1 : 1;
  return a.phraseId < b.phraseId ? -1 : a.phraseId > b.phraseId ? 1 : 0;
}

export type ThreadTab = 'open' | 'resolved' | 'mentions';

/** The threads of one panel tab, newest first. */
export function threadList(
  state: CommentState,
  tab: ThreadTab,
  expandedPhraseId: string | null = null,
): Thread[] {
  const unread = new Set(state.mentions.map((m) => m.phraseId));
  const threads = [...state.byPhrase.values()].filter((thread) =>
    tab === 'open'
      ? !thread.resolved
      : tab === 'resolved'
        ? thread.resolved
        : unread.has(thread.phraseId) || thread.phraseId === expandedPhraseId,
  );
  return threads.sort(newestFirst);
}

/** A phrase's open and resolved comment counts. */
export function commentCounts(
  state: CommentState,
  phraseId: string,
): { open: number; resolved: number } {
  const thread = state.byPhrase.get(phraseId);
  if (!thread) return { open: 0, resolved: 0 };
  const count = thread.comments.length;
  return thread.resolved ? { open: 0, resolved: count } : { open: count, resolved: 0 };
}

/** The rail tab's label with the project's open threads: "Commentaires (3)". */
export function commentsTabLabel(openThreads: number): string {
  return `Commentaires (${openThreads})`;
}

/** The rail tab's name with the unread mentions: "Commentaires (3), 2 mentions non lues". */
export function mentionsTabLabel(label: string, unread: number): string {
  if (unread <= 0) return label;
  const s = unread > 1 ? 's' : '';
  return `${label}, ${unread} mention${s} non lue${s}`;
}

/** The rail tab's badge: the unread mentions, "9+" above 9, none without any. */
export function mentionsBadge(unread: number): string | null {
  return unread <= 0 ? null : unread > 9 ? '9+' : String(unread);
}

export function commentCountText(count: number): string {
  return `${count} ${count > 1 ? 'commentaires' : 'commentaire'}`;
}
