import { currentWindowLabel, showNotice } from '$lib/bridge';
import { notifyWithPermission } from '$lib/bridge/notification';
import { opener, projectsIndex } from '$lib/session/services';
import { systemClock } from './clock';
import { comments } from './collab.svelte';
import { NotificationStore } from './notification-store.svelte';
import {
  invitationAnnouncement,
  mentionAnnouncement,
  NOTIFICATION_TEXTS,
  type AccountMention,
} from './notifications';
import { NotificationsApi } from './notifications-api';
import { ReceivedInvitations } from './received-invitations.svelte';
import { account, cloudClient, cloudSockets, cloudSync } from './services.svelte';
import type { ReceivedInvitation } from './team';
import { UserStream } from './user-stream.svelte';

/*
 * The main window's notifications, wired to the page: the user stream while a user is signed in,
 * the mentions and received invitations it feeds, and their announcements.
 */

const api = new NotificationsApi(cloudClient);

/** Asks a notification centre on screen to open (an invitation notice's "Voir"). */
export const centreRequest = $state({ count: 0 });

/** A notice when the window has focus, else a system notification. */
function announce(
  title: string,
  message: string,
  ms: number,
  onSee: () => void,
  person: { userId: string; name: string },
  logPrefix: string,
): void {
  if (document.hasFocus()) {
    showNotice(message, 'info', ms, { label: NOTIFICATION_TEXTS.see, onClick: onSee }, person);
    return;
  }
  notifyWithPermission(title, message).catch((error) => console.warn(logPrefix, error));
}

export const receivedInvites = new ReceivedInvitations({
  api,
  joined: () => cloudSync.refreshCloudList(),
  announce: (invite: ReceivedInvitation) =>
    announce(
      NOTIFICATION_TEXTS.invitationTitle,
      invitationAnnouncement(invite),
      6_000,
      () => (centreRequest.count += 1),
      { userId: invite.invitedById, name: invite.invitedByName },
      '[collab] notification impossible:',
    ),
  notify: (message, kind, ms) => showNotice(message, kind, ms),
});

export const notificationStore = new NotificationStore({
  api,
  invitations: receivedInvites,
  commentsProject: () => comments.projectId,
  openThread: (phraseId) => comments.openThread(phraseId),
  projectKnown: async (projectId) => (await projectsIndex.getProjectById(projectId)) !== null,
  refreshProjects: () => cloudSync.refreshCloudList(),
  openProject: (projectId) => void opener.requestOpenProject(projectId),
  announce: (mention: AccountMention) =>
    announce(
      NOTIFICATION_TEXTS.mentionTitle,
      mentionAnnouncement(mention),
      10_000,
      () => void notificationStore.open(mention),
      { userId: mention.authorId, name: mention.authorName || "Quelqu'un" },
      '[notifications] notification impossible:',
    ),
  readElsewhere: (commentIds) => comments.dropRead(commentIds),
  notify: (message, kind, ms) => showNotice(message, kind, ms),
});

comments.hooks.mentionsRead = (projectId, phraseId) =>
  notificationStore.removePhrase(projectId, phraseId);
comments.hooks.loaded = (projectId) => notificationStore.commentsLoaded(projectId);

export const userStream = new UserStream(
  { sockets: cloudSockets, clock: systemClock, load: () => void notificationStore.load() },
  {
    snapshot: (invites, mentions) => {
      receivedInvites.snapshot(invites);
      notificationStore.snapshot(mentions);
    },
    invite: (invite) => receivedInvites.added(invite),
    inviteRevoked: (inviteId) => receivedInvites.revoked(inviteId),
    mention: (mention) => notificationStore.added(mention),
    mentionRead: (commentIds) => notificationStore.read(commentIds),
  },
);

account.signOutSteps.stopUserStream = () => userStream.stop();
account.signOutSteps.resetNotifications = () => {
  notificationStore.reset();
  receivedInvites.reset();
};

/** Runs the stream while a user is signed in in the main window; the returned function ends it. */
export function startNotifications(): () => void {
  if (currentWindowLabel() !== 'main') return () => {};
  const stopListening = account.onSignedIn(() => userStream.start());
  if (account.currentUser) userStream.start();
  // Without a live stream, coming back to the window brings the list up to date.
  const focused = () => {
    if (account.signedIn && !userStream.connected) void notificationStore.load();
  };
  window.addEventListener('focus', focused);
  return () => {
    stopListening();
    window.removeEventListener('focus', focused);
    userStream.stop();
  };
}

/** Invitations and mentions waiting for the user. */
export function notificationCount(): number {
  return receivedInvites.invites.length + notificationStore.mentions.length;
}
