import { fitsSubprotocol, webSocketOrigin } from './base';
import type { CloudClient } from './client';

/*
 * The page's WebSockets to the cloud service (collaboration room, user stream, transcription
 * and separation streams): the bearer token travels as the only subprotocol, "bearer.<token>".
 * A token that a subprotocol cannot carry would make every attempt throw; it is refused once,
 * with a sign-in prompt, and callers stop reconnecting instead of looping.
 */

export const UNUSABLE_TOKEN_MESSAGE =
  'Votre session ne permet pas la connexion en direct au cloud. Reconnectez-vous.';

export type SocketOpening =
  | { kind: 'open'; socket: WebSocket }
  /** No session: nothing to connect with. */
  | { kind: 'no-token' }
  /** The session's token cannot be a subprotocol: do not try again with it. */
  | { kind: 'unusable-token' };

export interface ServiceSockets {
  open(path: string): Promise<SocketOpening>;
}

export interface ServiceSocketPorts {
  client: CloudClient;
  /** Asks the user to sign in again; called once per unusable token. */
  promptSignIn: (message: string) => void;
  createSocket?: (url: string, protocols: string[]) => WebSocket;
}

export function serviceSockets(ports: ServiceSocketPorts): ServiceSockets {
  const prompted = new Set<string>();
  const create = ports.createSocket ?? ((url, protocols) => new WebSocket(url, protocols));
  return {
    async open(path) {
      const token = await ports.client.token('lenient');
      if (!token) return { kind: 'no-token' };
      if (!fitsSubprotocol(token)) {
        if (!prompted.has(token)) {
          prompted.add(token);
          ports.promptSignIn(UNUSABLE_TOKEN_MESSAGE);
        }
        return { kind: 'unusable-token' };
      }
      const origin = webSocketOrigin(await ports.client.baseUrl());
      return { kind: 'open', socket: create(`${origin}${path}`, [`bearer.${token}`]) };
    },
  };
}
