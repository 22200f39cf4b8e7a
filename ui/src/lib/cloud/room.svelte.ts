import { fitsSubprotocol, segment, webSocketOrigin } from './base';
import { isRecord } from './client';
import type { Clock } from './clock';

/*
 * The open cloud project's collaboration room: one WebSocket (the bearer token as the subprotocol
 * `bearer.<token>`), its status, server pings, reconnection with back-off, and the dispatch of
 * incoming messages to the engine (content) and to the presence, comment and playback handlers.
 */

export type RoomStatus =
  'idle' | 'connecting' | 'connected' | 'reconnecting' | 'offline' | 'unavailable';

export type RoomEvent = 'leave' | 'join' | 'roster' | 'grace-expired' | 'drop';

export const GRACE_MS = 12_000;
export const IDLE_MS = 40_000;
const BACKOFF_BASE_MS = 1_000;
const BACKOFF_MAX_MS = 15_000;

export function nextRoomStatus(
  status: RoomStatus,
  event: RoomEvent,
  everConnected: boolean,
): RoomStatus {
  switch (event) {
    case 'leave':
      return 'idle';
    case 'join':
      return 'connecting';
    case 'roster':
      return 'connected';
    case 'grace-expired':
      return status === 'reconnecting' ? 'offline' : status;
    case 'drop':
      if (!everConnected) return 'unavailable';
      return status === 'offline' ? 'offline' : 'reconnecting';
  }
}

/** Milliseconds before reconnection attempt `attempt` (from 0), doubling from 1 s up to `maxMs`. */
export function backoffDelay(attempt: number, maxMs: number): number {
  return Math.min(BACKOFF_BASE_MS * 2 ** attempt, maxMs);
}

export function nextBackoffDelay(attempt: number): number {
  return backoffDelay(attempt, BACKOFF_MAX_MS);
}

export type AccessReason = 'viewer' | 'adaptation-server' | 'offline' | null;

export interface AccessInputs {
  role: string | null;
  isCloud: boolean;
  roomStatus: RoomStatus;
  multilingual: boolean;
}

export function accessReason({
  role,
  isCloud,
  roomStatus,
  multilingual,
}: AccessInputs): AccessReason {
  if (role === 'viewer') return 'viewer';
  if (isCloud && multilingual) return 'adaptation-server';
  if (isCloud && roomStatus === 'offline') return 'offline';
  return null;
}

/** The read-only status line: a bold lead and its text. */
export const ACCESS_LINES: Record<Exclude<AccessReason, null>, [string, string]> = {
  offline: ['Hors ligne', ' : lecture seule, reconnexion en cours…'],
  'adaptation-server': [
    'Projet multilingue en lecture seule',
    ' : la collaboration nécessite un serveur compatible. Vos textes restent consultables, copiables et exportables.',
  ],
  viewer: ['Lecture seule', ' : vous consultez ce projet partagé en tant que lecteur.'],
};

export interface Member {
  userId: string;
  name: string;
  avatarUrl?: string;
}

export interface RemoteCursor {
  userId: string;
  t: number;
  playing?: boolean;
  following?: string;
}

export interface LockEntry {
  phraseId: string;
  userId: string;
  name: string;
}

/** What the other collaboration parts take from the room. */
export interface RoomHandlers {
  presence(self: Member | null, peers: Member[], reconnection: boolean): void;
  joined(peer: Member): void;
  left(userId: string): void;
  cursor(cursor: RemoteCursor): void;
  locks(locks: LockEntry[]): void;
  summon(message: Record<string, unknown>): void;
  session(message: Record<string, unknown>): void;
  comment(message: Record<string, unknown>): void;
  media(shareMediaKey: string): void;
  /** The room is being left, its socket still open: a hosted session ends. */
  leaving(): void;
  /** The room was left: forget everything about it. */
  reset(): void;
}

export type RoomMessage = Record<string, unknown> & { type: string };
export type MessageSink = (message: RoomMessage) => void;

/** The part of a WebSocket the room uses. */
export interface RoomSocket {
  readonly readyState: number;
  send(text: string): void;
  close(): void;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
}

export interface RoomPorts {
  baseUrl(): Promise<string>;
  /** The bearer token, null when there is none or the store fails. */
  token(): Promise<string | null>;
  openSocket(url: string, protocols: string[]): RoomSocket;
  clock: Clock;
  log?: Pick<Console, 'warn' | 'error'>;
}

const OPEN = 1;
const CONTENT_TYPES = new Set([
  'snapshot',
  'op',
  'ops',
  'ops_ack',
  'op_rejected',
  'revert_rejected',
]);

function memberOf(value: unknown): Member | null {
  if (!isRecord(value) || typeof value.userId !== 'string') return null;
  const member: Member = {
    userId: value.userId,
    name: typeof value.name === 'string' ? value.name : '',
  };
  if (typeof value.avatarUrl === 'string') member.avatarUrl = value.avatarUrl;
  return member;
}

function locksOf(value: unknown): LockEntry[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry) =>
    isRecord(entry) && typeof entry.phraseId === 'string' && typeof entry.userId === 'string'
      ? [
          {
            phraseId: entry.phraseId,
            userId: entry.userId,
            name: typeof entry.name === 'string' ? entry.name : '',
          },
        ]
      : [],
  );
}

export class Room {
  status = $state<RoomStatus>('idle');
  projectId = $state<string | null>(null);

  private socket: RoomSocket | null = null;
  private stopped = true;
  private generation = 0;
  private attempt = 0;
  private everConnected = false;
  private reconnectTimer: number | null = null;
  private graceTimer: number | null = null;
  private idleTimer: number | null = null;
  private sink: MessageSink | null = null;
  private beforeLeave: (() => void) | null = null;
  private playbackSink: MessageSink | null = null;

  constructor(
    private readonly ports: RoomPorts,
    private readonly handlers: Partial<RoomHandlers> = {},
  ) {}

  setRoomMessageSink(sink: MessageSink | null): void {
    this.sink = sink;
  }

  setRoomBeforeLeave(hook: (() => void) | null): void {
    this.beforeLeave = hook;
  }

  setPlaybackSink(sink: MessageSink | null): void {
    this.playbackSink = sink;
  }

  joinRoom(projectId: string): void {
    if (this.projectId === projectId && !this.stopped) return;
    this.leaveRoom();
    this.stopped = false;
    this.everConnected = false;
    this.attempt = 0;
    this.projectId = projectId;
    this.apply('join');
    void this.connect();
  }

  leaveRoom(): void {
    this.beforeLeave?.();
    this.generation += 1;
    this.stopped = true;
    this.cancel('reconnectTimer');
    this.cancel('graceTimer');
    this.cancel('idleTimer');
    this.handlers.leaving?.();
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      this.detach(socket);
      socket.close();
    }
    this.handlers.reset?.();
    this.playbackSink = null;
    this.projectId = null;
    this.everConnected = false;
    this.apply('leave');
  }

  sendRoomMessage(message: Record<string, unknown>): boolean {
    return this.sendRoomRaw(JSON.stringify(message));
  }

  sendRoomRaw(text: string): boolean {
    const socket = this.socket;
    if (this.status !== 'connected' || !socket) return false;
    if (socket.readyState !== OPEN) {
      this.drop(socket);
      return false;
    }
    try {
      socket.send(text);
      return true;
    } catch {
      this.drop(socket);
      return false;
    }
  }

  /** A new connection brings a fresh snapshot. */
  requestRoomResync(): void {
    if (this.socket) this.drop(this.socket);
  }

  private apply(event: RoomEvent): void {
    const next = nextRoomStatus(this.status, event, this.everConnected);
    if (next === 'connected') {
      this.everConnected = true;
      this.attempt = 0;
      this.cancel('graceTimer');
    }
    if (next === 'reconnecting' && this.graceTimer === null)
      this.graceTimer = this.ports.clock.setTimeout(() => {
        this.graceTimer = null;
        this.apply('grace-expired');
      }, GRACE_MS);
    this.status = next;
  }

  private cancel(timer: 'reconnectTimer' | 'graceTimer' | 'idleTimer'): void {
    const id = this[timer];
    if (id !== null) this.ports.clock.clearTimeout(id);
    this[timer] = null;
  }

  private async connect(): Promise<void> {
    const projectId = this.projectId;
    if (this.stopped || projectId === null) return;
    const generation = this.generation;
    let token: string | null = null;
    let base = '';
    try {
      [token, base] = await Promise.all([this.ports.token(), this.ports.baseUrl()]);
    } catch {
      token = null;
    }
    if (this.stopped || generation !== this.generation) return;
    if (!token || !fitsSubprotocol(token)) {
      this.apply('drop');
      this.scheduleReconnect();
      return;
    }
    const url = `${webSocketOrigin(base)}/api/v1/projects/${segment(projectId)}/room?caps=opsBatch`;
    let socket: RoomSocket;
    try {
      socket = this.ports.openSocket(url, [`bearer.${token}`]);
    } catch {
      this.apply('drop');
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onopen = () => this.touch();
    socket.onmessage = (event) => {
      if (socket !== this.socket) return;
      this.touch();
      this.dispatch(event.data);
    };
    socket.onclose = () => this.drop(socket);
    socket.onerror = () => {};
    this.touch();
  }

  private touch(): void {
    this.cancel('idleTimer');
    const socket = this.socket;
    if (!socket) return;
    this.idleTimer = this.ports.clock.setTimeout(() => this.drop(socket), IDLE_MS);
  }

  private detach(socket: RoomSocket): void {
    socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
  }

  private drop(socket: RoomSocket): void {
    if (this.stopped || socket !== this.socket) return;
    this.detach(socket);
    this.socket = null;
    this.cancel('idleTimer');
    try {
      socket.close();
    } catch {
      // already closed
    }
    this.apply('drop');
    try {
      this.sink?.({ type: 'local:disconnected' });
    } catch (error) {
      this.ports.log?.error(
        '[collab-room] le moteur a échoué à traiter la coupure de la connexion (reconnexion maintenue):',
        error,
      );
    }
    this.scheduleReconnect();
  }

  private scheduleReconnect(): void {
    this.cancel('reconnectTimer');
    const delay = nextBackoffDelay(this.attempt);
    this.attempt += 1;
    this.reconnectTimer = this.ports.clock.setTimeout(() => {
      this.reconnectTimer = null;
      void this.connect();
    }, delay);
  }

  private dispatch(data: unknown): void {
    if (typeof data !== 'string') return;
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (!isRecord(message) || typeof message.type !== 'string') return;
    const typed = message as RoomMessage;
    const h = this.handlers;
    switch (typed.type) {
      case 'presence': {
        const reconnection = this.everConnected;
        this.apply('roster');
        const peers = Array.isArray(typed.peers) ? typed.peers.map(memberOf) : [];
        h.presence?.(
          memberOf(typed.self),
          peers.filter((p): p is Member => p !== null),
          reconnection,
        );
        return;
      }
      case 'joined': {
        const peer = memberOf(typed.peer);
        if (peer) h.joined?.(peer);
        return;
      }
      case 'left':
        if (typeof typed.userId === 'string') h.left?.(typed.userId);
        return;
      case 'ping':
        try {
          this.socket?.send('{"type":"pong"}');
        } catch {
          // the close follows
        }
        return;
      case 'cursor': {
        if (typeof typed.userId !== 'string' || typeof typed.t !== 'number') return;
        const cursor: RemoteCursor = { userId: typed.userId, t: typed.t };
        if (typeof typed.playing === 'boolean') cursor.playing = typed.playing;
        if (typeof typed.following === 'string') cursor.following = typed.following;
        h.cursor?.(cursor);
        return;
      }
      case 'locks':
        h.locks?.(locksOf(typed.locks));
        return;
      case 'summon':
        h.summon?.(typed);
        return;
      case 'session':
        h.session?.(typed);
        return;
      case 'comment':
        h.comment?.(typed);
        return;
      case 'playback':
        this.playbackSink?.(typed);
        return;
      case 'media':
        if (this.projectId !== null && typeof typed.shareMediaKey === 'string')
          h.media?.(typed.shareMediaKey);
        return;
      default:
        if (CONTENT_TYPES.has(typed.type)) this.sink?.(typed);
    }
  }
}
