import { ActionError, actionCall } from './action-call';
import { segment } from './base';
import type { CloudClient } from './client';
import { parseMentions, parseThreads, type Thread, type UnreadMention } from './comments';

/* The REST calls on a project's comments and unread mentions. */

export interface NewComment {
  commentId: string;
  phraseId: string;
  body: string;
  phraseExcerpt: string;
  mentions: string[];
}

export class CommentsApi {
  constructor(private readonly client: CloudClient) {}

  private path(projectId: string, rest: string): string {
    return `/api/v1/projects/${segment(projectId)}${rest}`;
  }

  async threads(projectId: string): Promise<{ threads: Thread[]; truncated: boolean }> {
    const json = await actionCall(this.client, this.path(projectId, '/comments'));
    const threads = parseThreads(json);
    if (!threads) throw new ActionError('malformed');
    return { threads, truncated: (json as { truncated?: unknown }).truncated === true };
  }

  async unreadMentions(projectId: string): Promise<UnreadMention[]> {
    return parseMentions(await actionCall(this.client, this.path(projectId, '/mentions?unread=1')));
  }

  async send(projectId: string, comment: NewComment): Promise<void> {
    await actionCall(this.client, this.path(projectId, '/comments'), {
      method: 'POST',
      body: comment,
    });
  }

  async edit(projectId: string, commentId: string, body: string): Promise<void> {
    await actionCall(this.client, this.path(projectId, `/comments/${segment(commentId)}`), {
      method: 'PATCH',
      body: { body },
    });
  }

  async remove(projectId: string, commentId: string): Promise<void> {
    await actionCall(
      this.client,
      this.path(projectId, `/comments/${segment(commentId)}`),
      { method: 'DELETE' },
      [404],
    );
  }

  async setResolved(projectId: string, phraseId: string, resolved: boolean): Promise<void> {
    const verb = resolved ? 'resolve' : 'unresolve';
    await actionCall(
      this.client,
      this.path(projectId, `/comments/threads/${segment(phraseId)}/${verb}`),
      { method: 'POST' },
    );
  }

  async markRead(projectId: string, phraseIds: string[]): Promise<void> {
    await actionCall(this.client, this.path(projectId, '/mentions/read'), {
      method: 'POST',
      body: { phraseIds },
    });
  }
}
