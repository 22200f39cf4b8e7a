import { SvelteMap } from 'svelte/reactivity';
import type { TeamMember } from './team';

/*
 * The members of the cloud projects the library shows, fetched a few at a time for their counts:
 * a project is fetched once, again only after a failure at least five minutes old. Each count
 * that changed is written to the project's index row.
 */

export interface MemberEntry {
  members: TeamMember[];
  status: 'loading' | 'ready' | 'error';
  /** When the last fetch failed (ms, the ports' clock). */
  failedAt?: number;
}

export interface MembersCachePorts {
  fetch(projectId: string): Promise<TeamMember[]>;
  /** The count the library holds for the project now. */
  knownCount(projectId: string): number | undefined;
  /** Writes a changed count to the project's row and its listed record. */
  saveCount(projectId: string, count: number): Promise<void>;
  now(): number;
  log: Pick<Console, 'error'>;
}

export const MEMBERS_RUNNING_MAX = 3;
export const MEMBERS_RETRY_MS = 5 * 60_000;

export class MembersCache {
  readonly entries = new SvelteMap<string, MemberEntry>();
  private readonly queue: string[] = [];
  private readonly running = new Set<string>();
  /** Raised by a reset: fetches started before it are ignored. */
  private generation = 0;

  constructor(private readonly ports: MembersCachePorts) {}

  /** Asks for a project's members unless they are known, fresh, on their way or queued. */
  request(projectId: string): void {
    const entry = this.entries.get(projectId);
    const settled =
      entry &&
      (entry.status !== 'error' || this.ports.now() - (entry.failedAt ?? 0) < MEMBERS_RETRY_MS);
    if (settled || this.running.has(projectId) || this.queue.includes(projectId)) return;
    this.queue.push(projectId);
    this.startNext();
  }

  /** Members read elsewhere (the team of an owner's view). */
  set(projectId: string, members: TeamMember[]): void {
    this.entries.set(projectId, { members, status: 'ready' });
    void this.keepCount(projectId, members.length);
  }

  forget(projectId: string): void {
    this.entries.delete(projectId);
    const queued = this.queue.indexOf(projectId);
    if (queued >= 0) this.queue.splice(queued, 1);
  }

  reset(): void {
    this.generation++;
    this.entries.clear();
    this.queue.length = 0;
    this.running.clear();
  }

  private startNext(): void {
    while (this.running.size < MEMBERS_RUNNING_MAX && this.queue.length > 0) {
      void this.fetch(this.queue.shift()!);
    }
  }

  private async fetch(projectId: string): Promise<void> {
    const generation = this.generation;
    this.running.add(projectId);
    const members = this.entries.get(projectId)?.members ?? [];
    this.entries.set(projectId, { members, status: 'loading' });
    try {
      const fetched = await this.ports.fetch(projectId);
      if (generation !== this.generation) return;
      this.entries.set(projectId, { members: fetched, status: 'ready' });
      void this.keepCount(projectId, fetched.length);
    } catch {
      if (generation !== this.generation) return;
      this.entries.set(projectId, { members, status: 'error', failedAt: this.ports.now() });
    } finally {
      if (generation === this.generation) {
        this.running.delete(projectId);
        this.startNext();
      }
    }
  }

  private async keepCount(projectId: string, count: number): Promise<void> {
    if (this.ports.knownCount(projectId) === count) return;
    await this.ports
      .saveCount(projectId, count)
      .catch((error) =>
        this.ports.log.error('[members-cache] persist member count failed:', error),
      );
  }
}
