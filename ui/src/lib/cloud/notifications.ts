import { isRecord } from './client';
import { ROLE_LABELS, type ReceivedInvitation } from './team';

/*
 * The account's notifications: the mentions of the signed-in user across every project, and the
 * texts the notification centre and its announcements show.
 */

export interface AccountMention {
  commentId: string;
  projectId: string;
  projectName: string;
  phraseId: string;
  phraseExcerpt: string;
  authorId: string;
  authorName: string;
  avatarUrl?: string;
  bodyExcerpt: string;
  createdAt: string;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** A mention as the service sends it; null without a comment id. */
export function parseAccountMention(value: unknown): AccountMention | null {
  if (!isRecord(value) || typeof value.commentId !== 'string' || !value.commentId) return null;
  const mention: AccountMention = {
    commentId: value.commentId,
    projectId: text(value.projectId),
    projectName: text(value.projectName),
    phraseId: text(value.phraseId),
    phraseExcerpt: text(value.phraseExcerpt),
    authorId: text(value.authorId),
    authorName: text(value.authorName),
    bodyExcerpt: text(value.bodyExcerpt),
    createdAt: text(value.createdAt),
  };
  if (typeof value.avatarUrl === 'string' && value.avatarUrl) mention.avatarUrl = value.avatarUrl;
  return mention;
}

/** Read marks go to the service in requests of at most this many ids. */
export const READ_CHUNK = 200;

export function chunked<T>(items: readonly T[], size: number): T[][] {
  const chunks: T[][] = [];
  for (let at = 0; at < items.length; at += size) chunks.push(items.slice(at, at + size));
  return chunks;
}

export const NOTIFICATION_TEXTS = {
  title: 'Notifications',
  markAll: 'Tout marquer comme lu',
  markOne: 'Marquer comme lu',
  loading: 'Chargement…',
  failed: 'Impossible de charger vos notifications.',
  partial: "Certaines notifications n'ont pas pu être chargées.",
  retry: 'Réessayer',
  empty: 'Rien à traiter.',
  invitations: 'Invitations',
  mentions: 'Mentions',
  accept: 'Accepter',
  decline: 'Refuser',
  markOneFailed: 'Impossible de marquer cette mention comme lue.',
  markAllFailed: 'Impossible de marquer les mentions comme lues.',
  projectGone: "Ce projet n'est plus accessible.",
  see: 'Voir',
  mentionTitle: 'Nouvelle mention',
  invitationTitle: 'Nouvelle invitation',
} as const;

/** The bell's accessible name. */
export function bellLabel(count: number): string {
  if (count <= 0) return NOTIFICATION_TEXTS.title;
  return `${NOTIFICATION_TEXTS.title}, ${count} non ${count > 1 ? 'lues' : 'lue'}`;
}

/** What a new mention says, in a notice or a system notification. */
export function mentionAnnouncement(mention: AccountMention): string {
  const author = mention.authorName || "Quelqu'un";
  return mention.projectName
    ? `${author} vous a mentionné dans « ${mention.projectName} ».`
    : `${author} vous a mentionné.`;
}

/** What a new received invitation says. */
export function invitationAnnouncement(invite: ReceivedInvitation): string {
  return invite.invitedByName
    ? `${invite.invitedByName} vous invite à collaborer sur « ${invite.projectName} ».`
    : `Vous êtes invité à collaborer sur « ${invite.projectName} ».`;
}

/** An invitation's line in the centre. */
export function invitationLine(invite: ReceivedInvitation): string {
  return `${invite.invitedByName} vous invite à rejoindre ${invite.projectName} comme ${ROLE_LABELS[invite.role]}`;
}

/** A mention's line in the centre. */
export function mentionLine(mention: AccountMention): string {
  return `${mention.authorName} vous a mentionné dans ${mention.projectName}`;
}

export interface AnnouncementPorts {
  hasFocus(): boolean;
  notice(
    message: string,
    ms: number,
    action: { label: string; onClick: () => void },
    person: { userId: string; name: string },
  ): void;
  /** A system notification (permission asked when undecided). */
  desktop(title: string, body: string): Promise<void>;
  log(prefix: string, error: unknown): void;
}

export interface Announcement {
  /** The system notification's title. */
  title: string;
  message: string;
  /** How long the notice stays. */
  ms: number;
  onSee: () => void;
  person: { userId: string; name: string };
  logPrefix: string;
}

/** A notice with "Voir" when the window has the focus, else a system notification. */
export function announce(ports: AnnouncementPorts, what: Announcement): void {
  if (ports.hasFocus()) {
    ports.notice(
      what.message,
      what.ms,
      { label: NOTIFICATION_TEXTS.see, onClick: what.onSee },
      what.person,
    );
    return;
  }
  ports.desktop(what.title, what.message).catch((error) => ports.log(what.logPrefix, error));
}
