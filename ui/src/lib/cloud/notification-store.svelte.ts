import type { NoticeKind } from '$lib/bridge/notices.svelte';
import { NotificationsUnavailableError } from './errors';
import type { NotificationsApi } from './notifications-api';
import {
  chunked,
  NOTIFICATION_TEXTS,
  parseAccountMention,
  READ_CHUNK,
  type AccountMention,
} from './notifications';
import type { LoadStatus, ReceivedInvitations } from './received-invitations.svelte';
import { listOf } from './team';

/*
 * The signed-in user's unread mentions across every project: loaded over REST, kept up to date
 * by the user stream, marked read optimistically (a failure puts them back), and opened at
 * their phrase, in the open project or in the one they belong to.
 */

export interface NotificationStorePorts {
  api: Pick<NotificationsApi, 'notifications' | 'markMentionsRead'>;
  invitations: Pick<ReceivedInvitations, 'revision' | 'loaded' | 'load'>;
  /** The project whose comments are open (it announces its own mentions), or null. */
  commentsProject(): string | null;
  /** Opens a phrase's thread in the open project. */
  openThread(phraseId: string): void;
  /** Whether the library knows the project. */
  projectKnown(projectId: string): Promise<boolean>;
  /** Mirrors the account's cloud projects into the library again. */
  refreshProjects(): Promise<void>;
  openProject(projectId: string): void;
  announce(mention: AccountMention): void;
  /** Mentions read elsewhere leave the open project's unread mentions too. */
  readElsewhere(commentIds: readonly string[]): void;
  notify(message: string, kind: NoticeKind, ms: number): void;
}

export class NotificationStore {
  /** Newest first, as received. */
  mentions = $state.raw<AccountMention[]>([]);
  status = $state<LoadStatus>('idle');
  busyCommentId = $state<string | null>(null);

  private loads = 0;
  /** Raised by a reset: read marks still running then change nothing. */
  private marks = 0;
  private pendingOpen: { projectId: string; phraseId: string } | null = null;

  constructor(private readonly ports: NotificationStorePorts) {}

  async load(): Promise<void> {
    if (this.status === 'idle') this.status = 'loading';
    const load = ++this.loads;
    const revision = this.ports.invitations.revision;
    try {
      const { invites, mentions } = await this.ports.api.notifications();
      if (load !== this.loads) return;
      this.ports.invitations.loaded(invites, revision);
      this.mentions = mentions;
      this.status = 'ready';
    } catch (error) {
      if (load !== this.loads) return;
      void this.ports.invitations.load();
      if (error instanceof NotificationsUnavailableError) {
        this.mentions = [];
        this.status = 'ready';
      } else this.status = 'error';
    }
  }

  reset(): void {
    this.loads += 1;
    this.marks += 1;
    this.mentions = [];
    this.status = 'idle';
    this.busyCommentId = null;
    this.pendingOpen = null;
  }

  snapshot(raw: unknown): void {
    this.loads += 1;
    this.mentions = listOf({ mentions: raw }, 'mentions', parseAccountMention);
    this.status = 'ready';
  }

  added(raw: unknown): void {
    const mention = parseAccountMention(raw);
    if (!mention || this.mentions.some((m) => m.commentId === mention.commentId)) return;
    this.mentions = [mention, ...this.mentions];
    if (mention.projectId !== this.ports.commentsProject()) this.ports.announce(mention);
  }

  /** Mentions read on another device or page. */
  read(commentIds: readonly string[]): void {
    const read = new Set(commentIds);
    this.mentions = this.mentions.filter((m) => !read.has(m.commentId));
    this.ports.readElsewhere(commentIds);
  }

  /** The mentions of a phrase read in the comments panel; true when some were listed here. */
  removePhrase(projectId: string, phraseId: string): boolean {
    const kept = this.mentions.filter((m) => m.projectId !== projectId || m.phraseId !== phraseId);
    const removed = kept.length !== this.mentions.length;
    this.mentions = kept;
    return removed;
  }

  async markOne(commentId: string): Promise<void> {
    if (this.busyCommentId !== null) return;
    const at = this.mentions.findIndex((m) => m.commentId === commentId);
    if (at < 0) return;
    const mention = this.mentions[at];
    const marks = this.marks;
    this.busyCommentId = commentId;
    this.mentions = this.mentions.filter((m) => m !== mention);
    try {
      await this.ports.api.markMentionsRead([commentId]);
    } catch {
      if (marks !== this.marks) return;
      if (!this.mentions.some((m) => m.commentId === commentId)) {
        const back = [...this.mentions];
        back.splice(Math.min(at, back.length), 0, mention);
        this.mentions = back;
      }
      this.ports.notify(NOTIFICATION_TEXTS.markOneFailed, 'error', 5_000);
    } finally {
      if (marks === this.marks) this.busyCommentId = null;
    }
  }

  /** Empties the list at once; the ids go in chunks, and a failed chunk brings back the rest. */
  async markAll(): Promise<void> {
    const all = this.mentions;
    if (!all.length) return;
    const marks = this.marks;
    this.mentions = [];
    const chunks = chunked(all, READ_CHUNK);
    for (const [index, chunk] of chunks.entries()) {
      try {
        await this.ports.api.markMentionsRead(chunk.map((m) => m.commentId));
      } catch {
        if (marks !== this.marks) return;
        const present = new Set(this.mentions.map((m) => m.commentId));
        const unmarked = chunks
          .slice(index)
          .flat()
          .filter((m) => !present.has(m.commentId));
        this.mentions = [...this.mentions, ...unmarked];
        this.ports.notify(NOTIFICATION_TEXTS.markAllFailed, 'error', 5_000);
        return;
      }
    }
  }

  /** Goes to the mention's phrase: here when its project's comments are open, else after opening it. */
  async open(mention: AccountMention): Promise<void> {
    const p = this.ports;
    if (mention.projectId === p.commentsProject()) {
      void this.markOne(mention.commentId);
      p.openThread(mention.phraseId);
      return;
    }
    const known = () => p.projectKnown(mention.projectId).catch(() => false);
    let found = await known();
    if (!found) {
      await p.refreshProjects().catch(() => {});
      found = await known();
    }
    if (!found) {
      p.notify(NOTIFICATION_TEXTS.projectGone, 'warn', 5_000);
      void this.markOne(mention.commentId);
      return;
    }
    this.pendingOpen = { projectId: mention.projectId, phraseId: mention.phraseId };
    p.openProject(mention.projectId);
  }

  /** A project's comments loaded: the phrase remembered for it opens; one of another project is dropped. */
  commentsLoaded(projectId: string): void {
    const pending = this.pendingOpen;
    this.pendingOpen = null;
    if (pending?.projectId === projectId) this.ports.openThread(pending.phraseId);
  }
}
