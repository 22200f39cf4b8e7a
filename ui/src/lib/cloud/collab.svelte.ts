import { showNotice } from '$lib/bridge';
import { phraseLockHooks } from '$lib/editor/phrase-locks';
import { peerMarkerHooks, type BandMarker } from '$lib/editor/peer-markers';
import { formatProjectTimecode, projectFps, projectTimecodeOffset } from '$lib/document/timecode';
import { isClockAdvancing, type MediaClock } from '$lib/playback/media-clock';
import { playbackTransport, videoHost } from '$lib/playback/services';
import { panelRequest } from '$lib/editor/panel-request.svelte';
import {
  cloudHooks,
  editor,
  playhead,
  projectOperations,
  projectsIndex,
  session,
} from '$lib/session/services';
import { projectList } from '$lib/projects';
import type { ZezeraProject } from '$lib/document';
import { editorAccess } from './access.svelte';
import { systemClock } from './clock';
import type { DriftAction, LocalPlayer } from './drift';
import { SharedPlayback, type LocalEvent } from './follow.svelte';
import { OperationEngine, storagePendingStore, type AppliedOperation } from './op-engine.svelte';
import { sharedContentOf, type SharedContent } from './operations';
import {
  CursorBroadcast,
  LOCK_TEXTS,
  LockTakeOver,
  memberColours,
  type OwnPlayback,
  peerMarkers,
  peerStatus,
  PhraseLocks,
  PresenceNotices,
  receivedSummon,
  SUMMON_TEXTS,
} from './presence';
import { Room, type Member, type RemoteCursor, type RoomSocket } from './room.svelte';
import type { ActivityEntry } from './activity';
import { ActivityApi, ActivityStore } from './activity-store.svelte';
import { CommentStore } from './comment-store.svelte';
import { CommentsApi } from './comments-api';
import { profiles } from './profiles.svelte';
import {
  account,
  cloudBaseUrl,
  cloudClient,
  cloudSync,
  refreshOwnerMedia,
  teamApi,
  vault,
} from './services.svelte';

export { teamApi };

/*
 * The open cloud project's live collaboration, wired to the page: the room, the operation
 * engine over the open document, the roster and the phrase locks.
 */

class Roster {
  self = $state.raw<Member | null>(null);
  peers = $state.raw<Member[]>([]);
  colours = $state.raw(new Map<string, string>());
  locks = $state.raw(new PhraseLocks());
  /** The phrase whose take-over waits for the room's answer. */
  takingOver = $state<string | null>(null);
  /** Playheads of the other members (time, playing, whom they follow), by user id. */
  cursors = $state.raw(new Map<string, RemoteCursor>());

  recolour(): void {
    const ids = [this.self?.userId ?? '', ...this.peers.map((p) => p.userId)];
    this.colours = memberColours(ids);
  }

  reset(): void {
    this.self = null;
    this.peers = [];
    this.colours = new Map();
    this.locks = new PhraseLocks();
    this.takingOver = null;
    this.cursors = new Map();
  }
}

export const roster = new Roster();
const presenceNotices = new PresenceNotices(() => Date.now());

function selfId(): string | null {
  return roster.self?.userId ?? account.currentUser?.id ?? null;
}

function leftPeer(userId: string): void {
  const peer = roster.peers.find((p) => p.userId === userId);
  roster.peers = roster.peers.filter((p) => p.userId !== userId);
  roster.recolour();
  if (presenceNotices.departure(userId, peer !== undefined) && peer)
    showNotice(`${peer.name} a quitté.`, 'info', 4_000);
}

export const comments = new CommentStore({
  api: new CommentsApi(cloudClient),
  members: (projectId) => teamApi.members(projectId),
  selfId,
  mentioned: (comment, phraseId) =>
    showNotice(
      `${comment.authorName} vous a mentionné.`,
      'info',
      10_000,
      { label: 'Voir', onClick: () => comments.openThread(phraseId) },
      { userId: comment.authorId, name: comment.authorName },
    ),
  showThread: (phraseId) => {
    editor.selectPhrase(phraseId);
    panelRequest.tab = 'commentaires';
  },
  log: console,
});

const browserStorage = typeof localStorage === 'undefined' ? null : localStorage;

export const activity = new ActivityStore({
  api: new ActivityApi(cloudClient),
  now: () => Date.now(),
  selfId,
  sendRevert: (opId) => room.sendRoomMessage({ type: 'revert_op', opId }),
  restoreTo: (content) => engine.replaceContent(content),
  notice: (message, kind, ms, action) => showNotice(message, kind, ms, action),
  openActivity: () => (panelRequest.tab = 'history'),
  storage: browserStorage,
});

/** The name the roster knows for a member, else the one met last elsewhere. */
export function rosterName(userId: string): string | undefined {
  if (roster.self?.userId === userId) return roster.self.name;
  return roster.peers.find((p) => p.userId === userId)?.name ?? profiles.name(userId);
}

function liveEntries(ops: readonly AppliedOperation[]): ActivityEntry[] {
  const self = selfId() ?? '';
  const at = Date.now();
  return ops.map((op) => {
    const authorId = op.authorId ?? self;
    const entry: ActivityEntry = {
      seq: op.seq,
      opId: op.opId,
      authorId,
      entity: op.entity,
      action: op.action,
      created: op.created,
      at,
    };
    const name = rosterName(authorId);
    if (name) entry.authorName = name;
    if (op.id !== undefined) entry.entityKey = op.id;
    if (op.data !== undefined) entry.data = op.data;
    if (op.gestureId) entry.gestureId = op.gestureId;
    return entry;
  });
}

export const room = new Room(
  {
    baseUrl: cloudBaseUrl,
    token: () => vault.getBearerToken().catch(() => null),
    openSocket: (url, protocols) => new WebSocket(url, protocols) as unknown as RoomSocket,
    clock: systemClock,
    log: console,
  },
  {
    presence(self, peers, reconnection) {
      if (reconnection && room.projectId) void refreshOwnerMedia(room.projectId);
      roster.self = self;
      roster.peers = peers.filter((p) => p.userId !== self?.userId);
      profiles.remember(self ? [self, ...peers] : peers);
      roster.recolour();
      sharedPlayback.rosterReplaced(roster.peers);
    },
    joined(peer) {
      if (peer.userId === roster.self?.userId) return;
      roster.peers = [...roster.peers.filter((p) => p.userId !== peer.userId), peer];
      profiles.remember([peer]);
      roster.recolour();
      cursorBroadcast.sendNow();
      sharedPlayback.announceHosting();
      if (presenceNotices.arrival(peer.userId))
        showNotice(`${peer.name} est en ligne.`, 'info', 4_000, undefined, peer);
    },
    left(userId) {
      sharedPlayback.memberLeft(userId);
      roster.cursors = new Map([...roster.cursors].filter(([id]) => id !== userId));
      leftPeer(userId);
    },
    locks(entries) {
      const locks = new PhraseLocks();
      locks.replace(entries);
      roster.locks = locks;
      lockTakeOver.locksChanged(locks, selfId());
      const taker = editingPhrase && locks.lockedByOther(editingPhrase, selfId());
      if (taker) {
        editingPhrase = null;
        showNotice(LOCK_TEXTS.takenOver(taker.name), 'info');
      }
    },
    summon(message) {
      const summon = receivedSummon(message, selfId());
      const document = session.currentProject;
      if (!summon || !document) return;
      const timecode = formatProjectTimecode(
        summon.t,
        projectTimecodeOffset(document),
        projectFps(document),
      );
      showNotice(
        SUMMON_TEXTS.received(summon.name, timecode),
        'info',
        15_000,
        { label: 'Y aller', onClick: () => void playhead.seekToTime(summon.t) },
        { userId: summon.userId, name: summon.name },
      );
    },
    comment: (message) => comments.apply(message),
    media() {
      if (room.projectId) void refreshOwnerMedia(room.projectId);
    },
    session: (message) => sharedPlayback.applySessionMessage(message),
    cursor(cursor) {
      const kept = { ...cursor };
      if (!kept.following || kept.following === kept.userId) delete kept.following;
      roster.cursors = new Map(roster.cursors).set(cursor.userId, kept);
      sharedPlayback.cursorUpdated(cursor.userId);
    },
    leaving: () => sharedPlayback.stopHosting(),
    reset: () => {
      lockTakeOver.finish(false);
      editingPhrase = null;
      cursorBroadcast.stop();
      sharedPlayback.reset();
      roster.reset();
      presenceNotices.clear();
      comments.reset();
      activity.reset();
    },
  },
);

export const cursorBroadcast = new CursorBroadcast(
  systemClock,
  (message) => room.sendRoomMessage(message),
  () => roster.peers.length > 0,
  () => sharedPlayback.pilot,
);

/** The editor's player as follow mode and the playback session see it. */
function localPlayer(): LocalPlayer {
  const player = videoHost.player;
  const document = session.currentProject;
  return {
    t: playhead.time,
    playing: !!player && !player.paused && !player.ended,
    advancing: !!player && isClockAdvancing(player),
    frameSec: document ? 1 / projectFps(document) : null,
  };
}

function applyToPlayer(action: DriftAction): void {
  if (action.kind === 'wait' || action.kind === 'pause') playbackTransport.pause();
  if (action.kind !== 'wait' && action.t !== undefined) void playhead.seekToTime(action.t);
  if (action.kind === 'play' && videoHost.player?.paused) playbackTransport.play();
}

export const sharedPlayback = new SharedPlayback({
  clock: systemClock,
  send: (message) => room.sendRoomMessage(message),
  self: () => roster.self,
  cursorOf: (userId) => roster.cursors.get(userId),
  local: localPlayer,
  apply: applyToPlayer,
  notice: (message, kind, ms, action, person) => showNotice(message, kind, ms, action, person),
  changed: () => cursorBroadcast.sendNow(),
});

/**
 * The open cloud project's name, given in its room here or elsewhere, reaches its card, its
 * index row and its files, which no save writes while the room keeps the content.
 */
export async function followSharedName(document: ZezeraProject): Promise<void> {
  const { id, name } = document.metadata;
  if (!name || !cloudSync.isCloud(id)) return;
  try {
    const row =
      projectList.projects.find((listed) => listed.id === id) ??
      (await projectsIndex.getProjectById(id));
    if (row && row.name !== name) await projectOperations.takeName(row, name);
  } catch (error) {
    console.warn('[collab-room] nom du projet non repris :', error);
  }
}

export const engine = new OperationEngine({
  room,
  document: () => session.currentProject,
  showDocument: (document) => {
    session.applyShared(document);
    void followSharedName(document);
  },
  readOnly: () => editorAccess.readOnly,
  becomeViewer: () => (editorAccess.role = 'viewer'),
  notice: (message, kind, ms) => showNotice(message, kind, ms),
  pendingCount: (projectId, count) =>
    count > 0 ? cloudSync.setPendingOps(projectId, count) : cloudSync.clearPendingOps(projectId),
  synced: (projectId) => cloudSync.noteSynced(projectId),
  multilingual: () => (editorAccess.multilingual = true),
  snapshotArrived: (projectId, seq) => {
    void comments.load(projectId, comments.projectId === projectId && comments.ready);
    void activity.lastVisit(projectId, seq);
  },
  applied: (projectId, ops) => {
    if (activity.projectId === projectId) activity.addLive(liveEntries(ops));
    activity.recordSeen(projectId, Math.max(...ops.map((op) => op.seq)));
  },
  revertRejected: (opId, reason) => activity.revertRejected(opId, reason),
  cloudVersion: (projectId, version) =>
    void projectsIndex
      .updateCloudVersion(projectId, version, new Date().toISOString())
      .catch((error) => console.warn('[collab-room] version :', error)),
  pendingStore: storagePendingStore(browserStorage),
  clock: systemClock,
  newId: () => crypto.randomUUID(),
});

cloudHooks.readOnly = () => editorAccess.readOnly;
cloudHooks.roomLive = (projectId) => engine.live && engine.projectId === projectId;
cloudHooks.sharedHistory = () =>
  engine.live && engine.projectId === session.projectId
    ? {
        canUndo: engine.canUndo,
        canRedo: engine.canRedo,
        undo: () => engine.collabUndo(),
        redo: () => engine.collabRedo(),
      }
    : null;

cloudHooks.liveShift = (projectId, fps, rebase, ended) =>
  engine.startShift(projectId, fps, rebase, ended);

/** Joins the open cloud project's room, or leaves the room for any other project or none. */
export function followOpenProject(projectId: string | null, multilingual: boolean): void {
  const isCloud = projectId !== null && cloudSync.isCloud(projectId);
  editorAccess.isCloud = isCloud;
  editorAccess.multilingual = multilingual;
  editorAccess.role = projectId === null ? null : cloudSync.cloudRole(projectId);
  // A role this page does not know is the index's; once marked, the project is followed again.
  if (projectId !== null && !cloudSync.roleById[projectId]) void cloudSync.roleOnOpening(projectId);
  if (!isCloud || !account.currentUser) {
    // Detaching from the room: the owner's last private changes go first.
    const leaving = session.currentProject;
    if (engine.projectId !== null && leaving?.metadata.id === engine.projectId)
      void cloudSync.pushPrivateFields(leaving);
    detachEngine();
    room.leaveRoom();
    return;
  }
  room.joinRoom(projectId);
  room.setPlaybackSink((message) => sharedPlayback.applyPlaybackMessage(message));
  attachEngine(projectId);
}

/** The room's status as the editor's access state sees it. */
export function trackRoomStatus(): void {
  editorAccess.roomStatus = room.status;
  showRoomReach();
  if (room.status === 'connected' && room.projectId && room.projectId === session.projectId)
    attachEngine(room.projectId);
}

/**
 * The sync badge says what the room says: "offline" once the room is (the editor then reads
 * only), and synced again when the room is back.
 */
function showRoomReach(): void {
  const id = room.projectId;
  if (!id || !cloudSync.isCloud(id)) return;
  if (room.status === 'offline') cloudSync.setStatus(id, 'offline');
  else if (room.status === 'connected' && cloudSync.getStatus(id) === 'offline')
    cloudSync.setStatus(id, 'synced');
}

/** What the engine last showed of the open document when it left it (signed out meanwhile). */
let leftContent: { projectId: string; generation: number; content: SharedContent } | null = null;

function detachEngine(): void {
  const projectId = engine.projectId;
  const content = engine.detach();
  leftContent =
    projectId !== null && content ? { projectId, generation: session.generation, content } : null;
}

/**
 * The engine follows the open project from what the service was last given of it: what the
 * engine showed before it left this same document, else the file last saved (the one opened from
 * the service, or the one just sent to it). Edits beyond it are the user's own and go to the room.
 */
function attachEngine(projectId: string): void {
  if (engine.projectId === projectId) return;
  const left = leftContent;
  const saved = session.lastSaved;
  const known =
    left?.projectId === projectId && left.generation === session.generation
      ? left.content
      : saved?.metadata.id === projectId
        ? sharedContentOf(saved)
        : null;
  engine.attach(projectId, known);
}

phraseLockHooks.heldBy = (phraseId) => roster.locks.lockedByOther(phraseId, selfId())?.name ?? null;
phraseLockHooks.holderId = (phraseId) =>
  roster.locks.lockedByOther(phraseId, selfId())?.userId ?? null;
phraseLockHooks.colourOf = (userId) => roster.colours.get(userId);
phraseLockHooks.refuse = (phraseId) => {
  const refusal = roster.locks.editRefusal(phraseId, selfId());
  if (refusal) showNotice(refusal, 'info');
  return refusal !== null;
};
/** The phrase this member edits (its lock asked for), to tell when another member takes it. */
let editingPhrase: string | null = null;

const lockTakeOver = new LockTakeOver(
  systemClock,
  (message) => room.sendRoomMessage(message),
  () => showNotice(LOCK_TEXTS.takeOverFailed, 'info'),
);

phraseLockHooks.acquire = (phraseId) => {
  if (!room.projectId) return;
  editingPhrase = phraseId;
  room.sendRoomMessage({ type: 'lock_acquire', phraseId });
};
phraseLockHooks.refuseDrag = (phraseIds) => {
  const refusal =
    phraseIds.length > 1
      ? roster.locks.moveRefusal(phraseIds, selfId())
      : roster.locks.editRefusal(phraseIds[0], selfId());
  if (refusal) showNotice(refusal, 'info');
  return refusal !== null;
};
phraseLockHooks.holdForDrag = (phraseIds) => {
  if (!room.projectId) return () => {};
  const taken = phraseIds.filter((id) => !roster.locks.lockedByMe(id, selfId()));
  for (const phraseId of taken) room.sendRoomMessage({ type: 'lock_acquire', phraseId });
  return () => {
    for (const phraseId of taken)
      if (phraseId !== editingPhrase) room.sendRoomMessage({ type: 'lock_release', phraseId });
  };
};
phraseLockHooks.release = (phraseId) => {
  if (!room.projectId) return;
  if (editingPhrase === phraseId) editingPhrase = null;
  room.sendRoomMessage({ type: 'lock_release', phraseId });
};
phraseLockHooks.takeOver = async (phraseId) => {
  roster.takingOver = phraseId;
  const mine = await lockTakeOver.start(phraseId);
  if (roster.takingOver === phraseId) roster.takingOver = null;
  return mine;
};
phraseLockHooks.takingOver = (phraseId) => roster.takingOver === phraseId;

/** "Appeler tout le monde": the other members are asked to come to this playhead. */
export function summonEveryone(): void {
  const sent = room.sendRoomMessage({ type: 'summon', t: playhead.time });
  if (sent) showNotice(SUMMON_TEXTS.sent, 'info', 3_000);
  else showNotice(SUMMON_TEXTS.unavailable, 'warn', 4_000);
}

/** This member's following and session, as the presence bar and the band markers show them. */
export function ownPlayback(): OwnPlayback {
  const s = sharedPlayback.collabSession;
  return {
    selfId: selfId(),
    followTarget: sharedPlayback.follow.targetUserId,
    hostUserId: s.hostUserId,
    hosting: s.hosting,
    joined: s.joined,
    sessionLive: s.hosting || sharedPlayback.sessionIsLive(),
  };
}

const PLAYER_EVENTS: LocalEvent[] = ['play', 'pause', 'seeking', 'seeked'];

/** The player's own plays, pauses and seeks: a host tells its session, a follower may take over. */
export function watchPlayer(player: MediaClock): () => void {
  const listeners = PLAYER_EVENTS.map((event) => {
    const listener = () => {
      sharedPlayback.localEvent(event, localPlayer());
      if (event === 'play' || event === 'pause') {
        sharedPlayback.sendPlayback(event, player.currentTime);
        cursorBroadcast.sendNow();
      } else if (event === 'seeked') sharedPlayback.sendPlayback('seek', player.currentTime);
    };
    player.addEventListener(event, listener);
    return [event, listener] as const;
  });
  return () => {
    for (const [event, listener] of listeners) player.removeEventListener(event, listener);
  };
}

/** A move of the playhead without a player (no video): a seek as the player would report it. */
export function playheadMoved(time: number): void {
  if (videoHost.player) return;
  sharedPlayback.localEvent('seeked', localPlayer());
  sharedPlayback.sendPlayback('seek', time);
}

/** Pointer, key and wheel presses hold the corrections back for a moment. */
export function watchGestures(target: Window): () => void {
  const pointer = () => sharedPlayback.noteGesture('pointer');
  const key = () => sharedPlayback.noteGesture('key');
  const wheel = () => sharedPlayback.noteGesture('wheel');
  target.addEventListener('pointerdown', pointer, true);
  target.addEventListener('keydown', key, true);
  target.addEventListener('wheel', wheel, { capture: true, passive: true });
  return () => {
    target.removeEventListener('pointerdown', pointer, true);
    target.removeEventListener('keydown', key, true);
    target.removeEventListener('wheel', wheel, true);
  };
}

/** A marker's width: its avatars (16 px each), its name and its "+n". */
function markerWidth(label: string, avatars: number, more: number): number {
  return 8 + avatars * 16 + Math.ceil(label.length * 6.5) + (more > 0 ? 22 : 0);
}

function nameOf(userId: string): string {
  return rosterName(userId) ?? 'Un collaborateur';
}

peerMarkerHooks.markers = (pixelsPerSecond) => {
  const own = ownPlayback();
  return peerMarkers({
    self: roster.self,
    selfT: playhead.time,
    selfPilot: sharedPlayback.pilot,
    peers: roster.peers,
    cursors: roster.cursors,
    pixelsPerSecond,
    status: (userId) => peerStatus(userId, roster.cursors, nameOf, own),
    measure: markerWidth,
  }).map((marker): BandMarker => ({
    key: marker.pilotId,
    x: marker.x,
    row: marker.row,
    width: marker.width,
    label: marker.own ? '' : marker.pilotName,
    title: marker.title,
    avatars: marker.avatars.map((userId) => ({
      userId,
      name: nameOf(userId),
      colour: roster.colours.get(userId) ?? '',
    })),
    more: marker.more,
  }));
};

peerMarkerHooks.menu = (userId) => {
  const peer = roster.peers.find((p) => p.userId === userId);
  const cursor = roster.cursors.get(userId);
  if (!peer || !cursor) return [];
  const followed = sharedPlayback.pilot === userId;
  return [
    {
      label: `Suivre ${peer.name}`,
      enabled: !followed,
      hint: followed ? 'Vous la suivez déjà' : undefined,
      run: () => void sharedPlayback.startFollowing(peer),
    },
    { label: 'Aller à sa position', enabled: true, run: () => void playhead.seekToTime(cursor.t) },
  ];
};

/** The keyboard's follow toggle: stops following, or follows the only other member. */
export function toggleFollowing(): void {
  const { follow, collabSession } = sharedPlayback;
  if (follow.targetUserId || collabSession.joined) return sharedPlayback.stopAll();
  if (roster.peers.length === 0)
    return void showNotice("Personne d'autre n'est connecté.", 'info', 3_000);
  if (roster.peers.length > 1)
    return void showNotice('Choisissez qui suivre dans la barre de présence.', 'info', 4_000);
  sharedPlayback.startFollowing(roster.peers[0]);
}

/** The keyboard's session toggle: ends the session this member hosts, or starts one. */
export function toggleSession(): void {
  if (sharedPlayback.collabSession.hosting) return sharedPlayback.stopHosting();
  const refusal = sharedPlayback.hostingRefusal();
  if (refusal) return void showNotice(refusal, 'info', 3_000);
  sharedPlayback.startHosting();
}
