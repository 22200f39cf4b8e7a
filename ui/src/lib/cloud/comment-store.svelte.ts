import type { CommentsApi } from './comments-api';
import {
  applyCommentEvent,
  commentCounts,
  threadList,
  type Comment,
  type CommentState,
  type Thread,
  type ThreadTab,
  type UnreadMention,
} from './comments';
import { mentionedIds, type Mentionable } from './mentions';

/*
 * The open cloud project's comment threads and the signed-in member's unread mentions: loaded
 * from the service when a snapshot arrives, then kept up to date by the room's `comment` events.
 */

export interface CommentStorePorts {
  api: Pick<
    CommentsApi,
    'threads' | 'unreadMentions' | 'send' | 'edit' | 'remove' | 'setResolved' | 'markRead'
  >;
  /** The project's members, the ones a comment may mention. */
  members(projectId: string): Promise<Mentionable[]>;
  selfId(): string | null;
  /** A comment of someone else mentions self: announce it. */
  mentioned(comment: Comment, phraseId: string): void;
  /** Selects the phrase and shows the comments tab. */
  showThread(phraseId: string): void;
  log?: Pick<Console, 'warn'>;
}

/** What the account's notifications learn from the open project's comments. */
export interface CommentStoreHooks {
  /** A phrase's mentions were read here; true when the account still listed some. */
  mentionsRead?(projectId: string, phraseId: string): boolean;
  /** The project's threads loaded. */
  loaded?(projectId: string): void;
}

export class CommentStore {
  byPhrase = $state.raw<ReadonlyMap<string, Thread>>(new Map());
  mentions = $state.raw<UnreadMention[]>([]);
  members = $state.raw<Mentionable[]>([]);
  loading = $state(false);
  ready = $state(false);
  failed = $state(false);
  projectId = $state<string | null>(null);
  /** The thread the panel shows open, and a counter that grows with every request to show one. */
  expanded = $state<string | null>(null);
  expandRequests = $state(0);

  readonly hooks: CommentStoreHooks = {};
  private generation = 0;
  private pendingOpen: { projectId: string; phraseId: string } | null = null;

  constructor(private readonly ports: CommentStorePorts) {}

  private get state(): CommentState {
    return { byPhrase: this.byPhrase, mentions: this.mentions };
  }

  async load(projectId: string, force = false): Promise<void> {
    if (!force && this.projectId === projectId && (this.ready || this.loading)) return;
    if (this.projectId !== projectId) this.clear();
    const generation = ++this.generation;
    this.projectId = projectId;
    this.loading = true;
    this.failed = false;
    void this.loadMembers(projectId, generation);
    try {
      const { threads } = await this.ports.api.threads(projectId);
      const mentions = await this.ports.api.unreadMentions(projectId).catch(() => []);
      if (generation !== this.generation) return;
      this.byPhrase = new Map(threads.map((thread) => [thread.phraseId, thread]));
      this.mentions = mentions.filter((m) => m.readAt === null);
      this.ready = true;
      this.loading = false;
      this.hooks.loaded?.(projectId);
      const pending = this.pendingOpen;
      if (pending?.projectId === projectId) {
        this.pendingOpen = null;
        this.openThread(pending.phraseId);
      }
    } catch {
      if (generation !== this.generation) return;
      this.loading = false;
      this.ready = false;
      this.failed = true;
      if (this.pendingOpen?.projectId === projectId) this.pendingOpen = null;
    }
  }

  private async loadMembers(projectId: string, generation: number): Promise<void> {
    try {
      const members = await this.ports.members(projectId);
      if (generation === this.generation) this.members = members;
    } catch (error) {
      this.ports.log?.warn('[comments] membres indisponibles :', error);
    }
  }

  private clear(): void {
    this.byPhrase = new Map();
    this.mentions = [];
    this.members = [];
    this.ready = false;
    this.loading = false;
    this.failed = false;
    this.expanded = null;
  }

  reset(): void {
    this.generation += 1;
    this.clear();
    this.projectId = null;
    this.pendingOpen = null;
  }

  apply(event: Record<string, unknown>): void {
    if (this.projectId === null) return;
    const next = applyCommentEvent(this.state, event, this.ports.selfId());
    this.byPhrase = next.byPhrase;
    this.mentions = [...next.mentions];
    if (next.mentionedBy) {
      const mention = this.mentions[0];
      this.ports.mentioned(next.mentionedBy, mention.phraseId);
    }
  }

  /** Selects the phrase, shows the comments tab and asks the panel to open its thread. */
  openThread(phraseId: string): void {
    if (!this.ready) {
      if (this.projectId !== null) this.pendingOpen = { projectId: this.projectId, phraseId };
      return;
    }
    this.ports.showThread(phraseId);
    this.expand(phraseId);
    this.expandRequests += 1;
  }

  /** Opens a thread in the panel (null closes it); its unread mentions become read. */
  expand(phraseId: string | null): void {
    this.expanded = phraseId;
    if (phraseId !== null) this.markRead(phraseId);
  }

  markRead(phraseId: string): void {
    const projectId = this.projectId;
    if (projectId === null) return;
    const read = this.mentions.filter((m) => m.phraseId === phraseId);
    const listedElsewhere = this.hooks.mentionsRead?.(projectId, phraseId) ?? false;
    if (!read.length && !listedElsewhere) return;
    this.mentions = this.mentions.filter((m) => m.phraseId !== phraseId);
    this.ports.api.markRead(projectId, [phraseId]).catch(() => {});
  }

  /** Mentions read on another device or page. */
  dropRead(commentIds: readonly string[]): void {
    const read = new Set(commentIds);
    this.mentions = this.mentions.filter((m) => !read.has(m.commentId));
  }

  get unreadCount(): number {
    return this.mentions.length;
  }

  hasUnread(phraseId: string): boolean {
    return this.mentions.some((m) => m.phraseId === phraseId);
  }

  list(tab: ThreadTab): Thread[] {
    return threadList(this.state, tab, this.expanded);
  }

  counts(phraseId: string): { open: number; resolved: number } {
    return commentCounts(this.state, phraseId);
  }

  /** Sends a comment; the thread changes when the room announces it. */
  async send(
    phraseId: string,
    body: string,
    phraseExcerpt: string,
    commentId: string,
  ): Promise<void> {
    const projectId = this.requireProject();
    await this.ports.api.send(projectId, {
      commentId,
      phraseId,
      body: body.trim(),
      phraseExcerpt,
      mentions: mentionedIds(body, this.members, this.ports.selfId()),
    });
  }

  edit(commentId: string, body: string): Promise<void> {
    return this.ports.api.edit(this.requireProject(), commentId, body.trim());
  }

  remove(commentId: string): Promise<void> {
    return this.ports.api.remove(this.requireProject(), commentId);
  }

  setResolved(phraseId: string, resolved: boolean): Promise<void> {
    return this.ports.api.setResolved(this.requireProject(), phraseId, resolved);
  }

  private requireProject(): string {
    if (this.projectId === null) throw new Error('offline');
    return this.projectId;
  }
}
