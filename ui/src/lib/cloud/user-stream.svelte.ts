import { isRecord } from './client';
import type { Clock, TimerId } from './clock';
import { backoffDelay } from './room.svelte';
import type { ServiceSockets, SocketOpening } from './sockets';

/*
 * The signed-in user's stream: a WebSocket outside any project through which the service pushes
 * the invitations and mentions of every project as they happen. It reconnects forever with
 * back-off while a user is signed in; a silent connection is closed and made again.
 */

export const STREAM_PATH = '/api/v1/me/stream';
export const STREAM_IDLE_MS = 70_000;
export const STREAM_BACKOFF_MAX_MS = 30_000;

/** What the stream's messages change; fields arrive as sent, each receiver checks its own. */
export interface UserStreamHandlers {
  snapshot(invites: unknown, mentions: unknown): void;
  invite(invite: unknown): void;
  inviteRevoked(inviteId: string): void;
  mention(mention: unknown): void;
  mentionRead(commentIds: string[]): void;
}

export interface UserStreamPorts {
  sockets: ServiceSockets;
  clock: Clock;
  /** The notifications over REST, loaded when the stream starts and on focus without it. */
  load(): void;
}

/** The part of a WebSocket the stream uses. */
type StreamSocket = Pick<
  WebSocket,
  'send' | 'close' | 'onopen' | 'onmessage' | 'onclose' | 'onerror'
>;

export class UserStream {
  connected = $state(false);

  private socket: StreamSocket | null = null;
  private stopped = true;
  private generation = 0;
  private attempt = 0;
  private reconnectTimer: TimerId | null = null;
  private idleTimer: TimerId | null = null;

  constructor(
    private readonly ports: UserStreamPorts,
    private readonly handlers: UserStreamHandlers,
  ) {}

  /** Only a stopped stream starts: the notifications load, then the socket opens. */
  start(): void {
    if (!this.stopped) return;
    this.stopped = false;
    this.attempt = 0;
    this.ports.load();
    void this.connect();
  }

  /** Without a live stream, coming back to the window brings the notifications up to date. */
  windowFocused(signedIn: boolean): void {
    if (signedIn && !this.connected) this.ports.load();
  }

  stop(): void {
    this.generation += 1;
    this.stopped = true;
    this.cancel('reconnectTimer');
    this.cancel('idleTimer');
    const socket = this.socket;
    this.socket = null;
    if (socket) this.shut(socket);
    this.connected = false;
  }

  private cancel(timer: 'reconnectTimer' | 'idleTimer'): void {
    const id = this[timer];
    if (id !== null) this.ports.clock.clearTimeout(id);
    this[timer] = null;
  }

  private shut(socket: StreamSocket): void {
    socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
    try {
      socket.close();
    } catch {
      // already closed
    }
  }

  private async connect(): Promise<void> {
    if (this.stopped) return;
    const generation = this.generation;
    let opening: SocketOpening;
    try {
      opening = await this.ports.sockets.open(STREAM_PATH);
    } catch {
      if (!this.stopped && generation === this.generation) this.scheduleReconnect();
      return;
    }
    if (this.stopped || generation !== this.generation) {
      if (opening.kind === 'open') this.shut(opening.socket);
      return;
    }
    // A token no subprotocol can carry was refused with a sign-in prompt: trying again with it
    // would fail the same way.
    if (opening.kind === 'unusable-token') return;
    if (opening.kind === 'no-token') return this.scheduleReconnect();
    const socket: StreamSocket = opening.socket;
    this.socket = socket;
    socket.onopen = () => {
      if (socket !== this.socket) return;
      this.connected = true;
      this.attempt = 0;
      this.touch(socket);
    };
    socket.onmessage = (event) => {
      if (socket !== this.socket) return;
      this.touch(socket);
      this.dispatch(socket, event.data);
    };
    socket.onclose = () => this.closed(socket);
    socket.onerror = () => {};
  }

  private touch(socket: StreamSocket): void {
    this.cancel('idleTimer');
    this.idleTimer = this.ports.clock.setTimeout(() => this.closed(socket), STREAM_IDLE_MS);
  }

  private closed(socket: StreamSocket): void {
    if (this.stopped || socket !== this.socket) return;
    this.socket = null;
    this.shut(socket);
    this.connected = false;
    this.cancel('idleTimer');
    this.scheduleReconnect();
  }

  private scheduleReconnect(): void {
    this.cancel('reconnectTimer');
    const delay = backoffDelay(this.attempt, STREAM_BACKOFF_MAX_MS);
    this.attempt += 1;
    this.reconnectTimer = this.ports.clock.setTimeout(() => {
      this.reconnectTimer = null;
      void this.connect();
    }, delay);
  }

  private dispatch(socket: StreamSocket, data: unknown): void {
    if (typeof data !== 'string') return;
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (!isRecord(message)) return;
    const h = this.handlers;
    switch (message.type) {
      case 'ping':
        try {
          socket.send('{"type":"pong"}');
        } catch {
          // the close follows
        }
        return;
      case 'snapshot':
        h.snapshot(message.invites, message.mentions);
        return;
      case 'invite':
        h.invite(message.invite);
        return;
      case 'invite-revoked':
        if (typeof message.inviteId === 'string') h.inviteRevoked(message.inviteId);
        return;
      case 'mention':
        h.mention(message.mention);
        return;
      case 'mention-read':
        if (Array.isArray(message.commentIds))
          h.mentionRead(message.commentIds.filter((id): id is string => typeof id === 'string'));
        return;
    }
  }
}
