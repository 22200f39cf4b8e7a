import { untrack } from 'svelte';
import { currentWindowLabel, showNotice } from '$lib/bridge';
import { notifyWithPermission } from '$lib/bridge/notification';
import { opener, projectsIndex } from '$lib/session/services';
import { systemClock } from './clock';
import { comments } from './collab.svelte';
import { NotificationStore } from './notification-store.svelte';
import {
  announce,
  invitationAnnouncement,
  mentionAnnouncement,
  NOTIFICATION_TEXTS,
  type AccountMention,
  type AnnouncementPorts,
} from './notifications';
import { NotificationsApi } from './notifications-api';
import { profiles } from './profiles.svelte';
import { ReceivedInvitations } from './received-invitations.svelte';
import { account, addJoinedProject, cloudClient, cloudSockets, cloudSync } from './services.svelte';
import type { ReceivedInvitation } from './team';
import { UserStream } from './user-stream.svelte';

/*
 * The main window's notifications, wired to the page: the user stream while a user is signed in,
 * the mentions and received invitations it feeds, and their announcements.
 */

const api = new NotificationsApi(cloudClient);

/** Asks a notification centre on screen to open (an invitation notice's "Voir"). */
export const centreRequest = $state({ count: 0 });

const announcementPorts: AnnouncementPorts = {
  hasFocus: () => document.hasFocus(),
  notice: (message, ms, action, person) => showNotice(message, 'info', ms, action, person),
  desktop: notifyWithPermission,
  log: (prefix, error) => console.warn(prefix, error),
};

export const receivedInvites = new ReceivedInvitations({
  api,
  joined: addJoinedProject,
  announce: (invite: ReceivedInvitation) =>
    announce(announcementPorts, {
      title: NOTIFICATION_TEXTS.invitationTitle,
      message: invitationAnnouncement(invite),
      ms: 6_000,
      onSee: () => (centreRequest.count += 1),
      person: { userId: invite.invitedById, name: invite.invitedByName },
      logPrefix: '[collab] notification impossible:',
    }),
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
    announce(announcementPorts, {
      title: NOTIFICATION_TEXTS.mentionTitle,
      message: mentionAnnouncement(mention),
      ms: 10_000,
      onSee: () => void notificationStore.open(mention),
      person: { userId: mention.authorId, name: mention.authorName || "Quelqu'un" },
      logPrefix: '[notifications] notification impossible:',
    }),
  readElsewhere: (commentIds) => comments.dropRead(commentIds),
  notify: (message, kind, ms) => showNotice(message, kind, ms),
});

// The inviters and the authors of mentions, as their lists change.
$effect.root(() => {
  $effect(() => {
    const inviters = receivedInvites.invites.map((invite) => ({
      userId: invite.invitedById,
      name: invite.invitedByName,
      avatarUrl: invite.avatarUrl,
    }));
    untrack(() => profiles.remember(inviters));
  });
  $effect(() => {
    const authors = notificationStore.mentions.map((mention) => ({
      userId: mention.authorId,
      name: mention.authorName,
      avatarUrl: mention.avatarUrl,
    }));
    untrack(() => profiles.remember(authors));
  });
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
  const focused = () => userStream.windowFocused(account.signedIn);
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
