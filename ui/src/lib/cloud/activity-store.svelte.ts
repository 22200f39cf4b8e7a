import { ActionError, actionCall, actionCode } from './action-call';
import {
  lastVisitText,
  mergeEntries,
  parseActivityPage,
  raiseMark,
  RESTORE_REFUSALS,
  REVERT_REFUSALS,
  withLiveEntries,
  type ActivityEntry,
  type ActivityGroup,
} from './activity';
import { segment } from './base';
import type { CloudClient } from './client';
import { actionErrorMessage, type ActionErrorCode } from './errors';
import { isRecord } from './client';
import type { SharedContent } from './operations';

/*
 * The open live project's activity: pages of the service's log, live operations as they arrive,
 * the owner's revert and restore, and the summary of what changed since the last visit.
 */

export const PAGE_SIZE = 50;
export const START_CAP = 500;

export class ActivityApi {
  constructor(private readonly client: CloudClient) {}

  async page(
    projectId: string,
    options: { before?: number; collapse: boolean },
    now: number,
  ): Promise<{ ops: ActivityEntry[]; nextBefore: number | null }> {
    const query = new URLSearchParams({ limit: String(PAGE_SIZE) });
    if (options.before !== undefined) query.set('before', String(options.before));
    if (options.collapse) query.set('collapse', 'gesture');
    const json = await actionCall(
      this.client,
      `/api/v1/projects/${segment(projectId)}/ops?${query}`,
    );
    const page = parseActivityPage(json, now);
    if (!page) throw new ActionError('malformed');
    return page;
  }

  async stateAt(projectId: string, seq: number): Promise<SharedContent> {
    const json = await actionCall(
      this.client,
      `/api/v1/projects/${segment(projectId)}/state-at?seq=${seq}`,
    );
    const doc = isRecord(json) ? json.doc : null;
    const lists = ['phrases', 'roles', 'bookmarks', 'customSigns'] as const;
    if (
      !isRecord(doc) ||
      lists.some((list) => !Array.isArray(doc[list])) ||
      !isRecord(doc.meta) ||
      typeof doc.meta.name !== 'string'
    )
      throw new ActionError('malformed');
    return {
      ...(doc as unknown as SharedContent),
      loops: Array.isArray(doc.loops) ? doc.loops : [],
      tracks: Array.isArray(doc.tracks) ? doc.tracks : [],
      roleCategories: Array.isArray(doc.roleCategories) ? doc.roleCategories : [],
      startTimecodeOffset:
        typeof doc.startTimecodeOffset === 'number' ? doc.startTimecodeOffset : 0,
    };
  }
}

export interface ActivityPorts {
  api: Pick<ActivityApi, 'page' | 'stateAt'>;
  now(): number;
  selfId(): string | null;
  /** Sends `revert_op`; false when the room cannot take it now. */
  sendRevert(opId: string): boolean;
  /** Sends the difference between the current content and this one as operations. */
  restoreTo(content: SharedContent): void;
  notice(message: string, kind: 'info' | 'warn', ms: number, action?: NoticeAction): void;
  /** Shows the history panel on its activity view. */
  openActivity(): void;
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
}

export interface NoticeAction {
  label: string;
  onClick: () => void;
}

export class ActivityStore {
  ops = $state.raw<ActivityEntry[]>([]);
  loading = $state(false);
  hasMore = $state(false);
  error = $state<ActionErrorCode | null>(null);
  projectId = $state<string | null>(null);
  pendingRevertOpId = $state<string | null>(null);
  restoring = $state(false);

  private before: number | null = null;
  private cap = START_CAP;
  private generation = 0;

  constructor(private readonly ports: ActivityPorts) {}

  async load(projectId: string): Promise<void> {
    if (this.loading && this.projectId === projectId) return;
    if (this.projectId === projectId && this.ops.length) return;
    if (this.projectId !== projectId) this.reset();
    this.projectId = projectId;
    await this.fetchPage(undefined);
  }

  async loadMore(): Promise<void> {
    if (this.loading || !this.hasMore || this.projectId === null || this.before === null) return;
    await this.fetchPage(this.before);
  }

  private async fetchPage(before: number | undefined): Promise<void> {
    const projectId = this.projectId;
    if (projectId === null) return;
    const generation = ++this.generation;
    this.loading = true;
    this.error = null;
    try {
      const page = await this.ports.api.page(
        projectId,
        { before, collapse: true },
        this.ports.now(),
      );
      if (generation !== this.generation) return;
      this.ops = mergeEntries(this.ops, page.ops);
      this.before = page.nextBefore;
      this.hasMore = page.nextBefore !== null;
      if (before !== undefined) this.cap = Math.max(this.cap, this.ops.length);
    } catch (error) {
      if (generation === this.generation) this.error = actionCode(error);
    } finally {
      if (generation === this.generation) this.loading = false;
    }
  }

  /** Operations applied by the room, newest last; author names come from the roster. */
  addLive(entries: readonly ActivityEntry[]): void {
    if (this.projectId === null || !entries.length) return;
    this.pendingRevertOpId = null;
    const { entries: kept, trimmedFrom } = withLiveEntries(this.ops, entries, this.cap);
    this.ops = kept;
    if (trimmedFrom !== null) {
      this.before = trimmedFrom;
      this.hasMore = true;
    }
  }

  reset(): void {
    this.generation += 1;
    this.ops = [];
    this.loading = false;
    this.hasMore = false;
    this.error = null;
    this.projectId = null;
    this.before = null;
    this.cap = START_CAP;
    this.pendingRevertOpId = null;
    this.restoring = false;
  }

  revert(group: ActivityGroup): void {
    if (this.pendingRevertOpId !== null || !group.opIdLast) return;
    if (!this.ports.sendRevert(group.opIdLast)) {
      this.ports.notice(actionErrorMessage('offline', 'revert'), 'warn', 5_000);
      return;
    }
    this.pendingRevertOpId = group.opIdLast;
  }

  revertRejected(opId: unknown, reason: unknown): void {
    if (opId !== this.pendingRevertOpId || this.pendingRevertOpId === null) return;
    this.pendingRevertOpId = null;
    const text =
      (typeof reason === 'string' && REVERT_REFUSALS[reason]) ||
      actionErrorMessage('malformed', 'revert');
    this.ports.notice(text, 'warn', 5_000);
  }

  /** Brings the whole project back to just before the group, for everyone. */
  async restore(group: ActivityGroup): Promise<boolean> {
    const projectId = this.projectId;
    if (this.restoring || projectId === null) return false;
    const generation = this.generation;
    this.restoring = true;
    try {
      const content = await this.ports.api.stateAt(projectId, group.seqFirst - 1);
      if (generation !== this.generation) return false;
      this.ports.restoreTo(content);
      return true;
    } catch (error) {
      if (generation !== this.generation) return false;
      const code = actionCode(error);
      this.ports.notice(
        RESTORE_REFUSALS[code] ?? actionErrorMessage(code, 'restore'),
        'warn',
        6_000,
      );
      return false;
    } finally {
      if (generation === this.generation) this.restoring = false;
    }
  }

  /** Raises the project's last-seen mark (changes seen live are not summarised again). */
  recordSeen(projectId: string, seq: number): void {
    raiseMark(this.ports.storage, projectId, seq);
  }

  /** On a snapshot: what others changed since the mark, as a notice. Failures are silent. */
  async lastVisit(projectId: string, seq: number): Promise<void> {
    const mark = raiseMark(this.ports.storage, projectId, seq)?.before ?? null;
    if (mark === null || seq <= mark) return;
    try {
      const page = await this.ports.api.page(projectId, { collapse: false }, this.ports.now());
      const self = this.ports.selfId();
      const newer = page.ops.filter((entry) => entry.seq > mark);
      const others = newer.filter((entry) => entry.authorId !== self);
      if (!others.length) return;
      const more = newer.length === page.ops.length && page.nextBefore !== null;
      this.ports.notice(lastVisitText(others, more), 'info', 10_000, {
        label: "Voir l'activité",
        onClick: () => this.ports.openActivity(),
      });
    } catch {
      // the summary is a courtesy
    }
  }
}
