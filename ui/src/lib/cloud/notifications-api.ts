import { segment } from './base';
import type { CloudClient } from './client';
import { membershipError, NotificationsUnavailableError } from './errors';
import { parseAccountMention, type AccountMention } from './notifications';
import { normalizeSummary, type CloudProjectSummary } from './projects-api';
import { listOf, membershipCall, parseReceivedInvitation, type ReceivedInvitation } from './team';

/* The account's notification calls: its mentions and the invitations it received. */

export interface AccountNotifications {
  invites: ReceivedInvitation[];
  mentions: AccountMention[];
}

export class NotificationsApi {
  constructor(private readonly client: CloudClient) {}

  /** A service without the endpoint (404) raises `NotificationsUnavailableError`. */
  async notifications(): Promise<AccountNotifications> {
    const answer = await this.client.answer('/api/v1/me/notifications', { auth: 'lenient' });
    if (answer.status === 404) throw new NotificationsUnavailableError();
    if (!answer.ok) throw membershipError(answer.status, answer.json);
    const json = answer.json;
    return {
      invites: listOf(json, 'invites', parseReceivedInvitation),
      mentions: listOf(json, 'mentions', parseAccountMention),
    };
  }

  async markMentionsRead(commentIds: readonly string[]): Promise<void> {
    if (!commentIds.length) return;
    await membershipCall(this.client, '/me/mentions/read', {
      method: 'POST',
      body: { commentIds },
    });
  }

  async receivedInvites(): Promise<ReceivedInvitation[]> {
    return listOf(
      await membershipCall(this.client, '/invites/received'),
      'invites',
      parseReceivedInvitation,
    );
  }

  /** The joined project; already being a member (409) is a success too. */
  acceptInvite(inviteId: string): Promise<CloudProjectSummary> {
    return this.join(`/invites/received/${segment(inviteId)}/accept`);
  }

  /** The project an invitation link's code joins; already being a member is a success too. */
  acceptLink(token: string): Promise<CloudProjectSummary> {
    return this.join('/invites/accept', { token });
  }

  private async join(path: string, body?: unknown): Promise<CloudProjectSummary> {
    return normalizeSummary(
      await membershipCall(this.client, path, { method: 'POST', body }, [409]),
    );
  }

  async declineInvite(inviteId: string): Promise<void> {
    await membershipCall(this.client, `/invites/received/${segment(inviteId)}/decline`, {
      method: 'POST',
    });
  }
}
