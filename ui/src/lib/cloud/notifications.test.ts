import { describe, expect, it } from 'vitest';
import { MembershipHttpError, NotificationsUnavailableError } from './errors';
import {
  announce,
  bellLabel,
  invitationAnnouncement,
  invitationLine,
  mentionAnnouncement,
  parseAccountMention,
  type AccountMention,
} from './notifications';
import { NotificationsApi } from './notifications-api';
import { parseReceivedInvitation, type ReceivedInvitation } from './team';
import { FakeService, json } from './test-cloud';

describe('notification records', () => {
  it('fills missing texts, keeps a non-empty avatar only and drops mentions without id', () => {
    expect(parseAccountMention({ commentId: 'c1', authorName: 7, avatarUrl: '' })).toEqual({
      commentId: 'c1',
      projectId: '',
      projectName: '',
      phraseId: '',
      phraseExcerpt: '',
      authorId: '',
      authorName: '',
      bodyExcerpt: '',
      createdAt: '',
    });
    expect(parseAccountMention({ commentId: 'c1', avatarUrl: '/a.png' })?.avatarUrl).toBe('/a.png');
    expect(parseAccountMention({ commentId: '' })).toBeNull();
    expect(parseReceivedInvitation({ inviteId: 'i1', role: 'admin' })?.role).toBe('editor');
    expect(parseReceivedInvitation({ projectId: 'p1' })).toBeNull();
  });

  it.each([
    [0, 'Notifications'],
    [1, 'Notifications, 1 non lue'],
    [12, 'Notifications, 12 non lues'],
  ])('the bell with %i waiting reads "%s"', (count, label) => {
    expect(bellLabel(count)).toBe(label);
  });

  const mention = (fields: Partial<AccountMention>) =>
    parseAccountMention({ commentId: 'c1', ...fields })!;
  it.each([
    [{ authorName: 'Ana', projectName: 'Film' }, 'Ana vous a mentionné dans « Film ».'],
    [{ authorName: 'Ana' }, 'Ana vous a mentionné.'],
    [{ projectName: 'Film' }, "Quelqu'un vous a mentionné dans « Film »."],
  ])('a mention %j is announced as "%s"', (fields, text) => {
    expect(mentionAnnouncement(mention(fields))).toBe(text);
  });

  const invite = (fields: Partial<ReceivedInvitation>) =>
    parseReceivedInvitation({ inviteId: 'i1', projectName: 'Film', ...fields })!;
  it('words invitations with and without inviter', () => {
    expect(invitationAnnouncement(invite({ invitedByName: 'Ana' }))).toBe(
      'Ana vous invite à collaborer sur « Film ».',
    );
    expect(invitationAnnouncement(invite({}))).toBe('Vous êtes invité à collaborer sur « Film ».');
    expect(invitationLine(invite({ invitedByName: 'Ana', role: 'viewer' }))).toBe(
      'Ana vous invite à rejoindre Film comme Lecteur',
    );
  });
});

describe('notification calls', () => {
  it('reads the lists, and a service without the endpoint as unavailable', async () => {
    const service = new FakeService().on('GET', '/api/v1/me/notifications', () =>
      json(200, { invites: [{ inviteId: 'i1' }, {}], mentions: [{ commentId: 'c1' }, null] }),
    );
    const api = new NotificationsApi(service.client());
    const lists = await api.notifications();
    expect(lists.invites.map((i) => i.inviteId)).toEqual(['i1']);
    expect(lists.mentions.map((m) => m.commentId)).toEqual(['c1']);

    service.on('GET', '/api/v1/me/notifications', () => json(404, { code: 'InviteInvalid' }));
    await expect(api.notifications()).rejects.toBeInstanceOf(NotificationsUnavailableError);
    service.on('GET', '/api/v1/me/notifications', () => json(503));
    await expect(api.notifications()).rejects.toBeInstanceOf(MembershipHttpError);
  });

  it('sends no read mark for no mention', async () => {
    const service = new FakeService().on('POST', '/api/v1/me/mentions/read', () =>
      json(200, { marked: 2 }),
    );
    const api = new NotificationsApi(service.client());
    await api.markMentionsRead([]);
    await api.markMentionsRead(['c1', 'c2']);
    expect(service.sent.map((r) => r.body)).toEqual([{ commentIds: ['c1', 'c2'] }]);
  });

  it('reads an accept answered 409 (already a member) as joined, and a revoked one by its code', async () => {
    const summary = { id: 'p1', name: 'Film', version: 2, ownerId: 'u-ana', role: 'editor' };
    const service = new FakeService()
      .on('POST', '/api/v1/invites/received/i%201/accept', () => json(409, summary))
      .on('POST', '/api/v1/invites/received/gone/accept', () =>
        json(404, { code: 'InviteInvalid' }),
      );
    const api = new NotificationsApi(service.client());
    expect((await api.acceptInvite('i 1')).name).toBe('Film');
    await expect(api.acceptInvite('gone')).rejects.toMatchObject({ code: 'InviteInvalid' });
  });
});

describe('announcing something new', () => {
  function ports(focus: boolean, desktop: () => Promise<void> = async () => {}) {
    const seen: string[] = [];
    return {
      seen,
      ports: {
        hasFocus: () => focus,
        notice: (message: string, ms: number, action: { label: string; onClick: () => void }) => {
          seen.push(`notice ${ms} ${message} [${action.label}]`);
          action.onClick();
        },
        desktop: async (title: string, body: string) => {
          seen.push(`desktop ${title}: ${body}`);
          return desktop();
        },
        log: (prefix: string, error: unknown) => seen.push(`${prefix} ${String(error)}`),
      },
    };
  }
  const what = (seen: string[]) => ({
    title: 'Nouvelle mention',
    message: 'Ana vous a mentionné.',
    ms: 10_000,
    onSee: () => seen.push('seen'),
    person: { userId: 'u-ana', name: 'Ana' },
    logPrefix: '[notifications] notification impossible:',
  });

  it('shows a notice with "Voir" while the window has the focus', () => {
    const { seen, ports: p } = ports(true);
    announce(p, what(seen));
    expect(seen).toEqual(['notice 10000 Ana vous a mentionné. [Voir]', 'seen']);
  });

  it('sends a system notification otherwise, and logs its failure', async () => {
    const { seen, ports: p } = ports(false, async () => Promise.reject(new Error('refusée')));
    announce(p, what(seen));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(seen).toEqual([
      'desktop Nouvelle mention: Ana vous a mentionné.',
      '[notifications] notification impossible: Error: refusée',
    ]);
  });
});
