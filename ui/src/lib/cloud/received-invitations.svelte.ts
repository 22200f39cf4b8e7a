import type { NoticeKind } from '$lib/bridge/notices.svelte';
import { MembershipHttpError } from './errors';
import type { NotificationsApi } from './notifications-api';
import type { CloudProjectSummary } from './projects-api';
import { parseReceivedInvitation, type ReceivedInvitation } from './team';
import { listOf } from './team';

/*
 * The invitations the signed-in user received, loaded over REST and kept up to date by the user
 * stream; accepted or declined one at a time from the notification centre.
 */

export type LoadStatus = 'idle' | 'loading' | 'ready' | 'error';

export const INVITATION_TEXTS = {
  joined: (name: string) => `Vous avez rejoint « ${name} ».`,
  joinFailed: 'Impossible de rejoindre ce projet.',
  declined: 'Invitation refusée.',
  declineFailed: 'Impossible de refuser cette invitation.',
  invalid: "Cette invitation n'est plus valide.",
} as const;

export interface ReceivedInvitationsPorts {
  api: Pick<NotificationsApi, 'receivedInvites' | 'acceptInvite' | 'declineInvite'>;
  /** Puts the joined project in the library; never throws (the user is a member anyway). */
  joined(summary: CloudProjectSummary): Promise<void>;
  /** A new invitation arrived from the stream. */
  announce(invite: ReceivedInvitation): void;
  notify(message: string, kind: NoticeKind, ms?: number): void;
}

const invalid = (error: unknown) =>
  error instanceof MembershipHttpError && error.code === 'InviteInvalid';

export class ReceivedInvitations {
  invites = $state.raw<ReceivedInvitation[]>([]);
  status = $state<LoadStatus>('idle');
  busyId = $state<string | null>(null);
  /** Raised by every change from the stream: a REST answer older than it is stale. */
  revision = 0;
  private generation = 0;

  constructor(private readonly ports: ReceivedInvitationsPorts) {}

  async load(): Promise<void> {
    if (this.status === 'idle') this.status = 'loading';
    const revision = this.revision;
    const generation = this.generation;
    try {
      const invites = await this.ports.api.receivedInvites();
      this.loaded(invites, revision, generation);
    } catch {
      if (generation === this.generation && revision === this.revision) this.status = 'error';
    }
  }

  /** A list read over REST when the stream was at `revision`. */
  loaded(invites: ReceivedInvitation[], revision: number, generation = this.generation): void {
    if (generation !== this.generation || revision !== this.revision) return;
    this.invites = invites;
    this.status = 'ready';
  }

  snapshot(raw: unknown): void {
    this.revision += 1;
    this.invites = listOf({ invites: raw }, 'invites', parseReceivedInvitation);
    this.status = 'ready';
  }

  added(raw: unknown): void {
    const invite = parseReceivedInvitation(raw);
    if (!invite || this.invites.some((each) => each.inviteId === invite.inviteId)) return;
    this.revision += 1;
    this.invites = [invite, ...this.invites];
    this.ports.announce(invite);
  }

  revoked(inviteId: string): void {
    this.revision += 1;
    this.remove(inviteId);
  }

  private remove(inviteId: string): void {
    this.invites = this.invites.filter((each) => each.inviteId !== inviteId);
  }

  reset(): void {
    this.generation += 1;
    this.revision += 1;
    this.invites = [];
    this.status = 'idle';
    this.busyId = null;
  }

  async accept(inviteId: string): Promise<void> {
    await this.handle(
      inviteId,
      async () => {
        const summary = await this.ports.api.acceptInvite(inviteId);
        await this.ports.joined(summary);
        this.remove(inviteId);
        this.ports.notify(INVITATION_TEXTS.joined(summary.name), 'info');
      },
      (error) => {
        if (invalid(error)) {
          this.remove(inviteId);
          this.ports.notify(INVITATION_TEXTS.invalid, 'warn');
        } else this.ports.notify(messageOf(error) || INVITATION_TEXTS.joinFailed, 'error', 5_000);
      },
    );
  }

  async decline(inviteId: string): Promise<void> {
    await this.handle(
      inviteId,
      async () => {
        await this.ports.api.declineInvite(inviteId);
        this.remove(inviteId);
        this.ports.notify(INVITATION_TEXTS.declined, 'info');
      },
      (error) => {
        if (invalid(error)) this.remove(inviteId);
        else this.ports.notify(messageOf(error) || INVITATION_TEXTS.declineFailed, 'error', 5_000);
      },
    );
  }

  /** One invitation at a time; a reset meanwhile makes the outcome moot. */
  private async handle(
    inviteId: string,
    run: () => Promise<void>,
    failed: (error: unknown) => void,
  ): Promise<void> {
    if (this.busyId !== null) return;
    const generation = this.generation;
    this.busyId = inviteId;
    try {
      await run();
    } catch (error) {
      if (generation === this.generation) failed(error);
    } finally {
      if (generation === this.generation) this.busyId = null;
    }
  }
}

export function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : '';
}
