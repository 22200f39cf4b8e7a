// In-memory store of the cloud stand-in. Everything is lost on reset or exit.
import { randomBytes, randomUUID } from "node:crypto";

const TOKEN_ALPHABET =
  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

/** 32 characters a WebSocket subprotocol can carry, like the service's own bearers. */
export function mintToken() {
  const bytes = randomBytes(32);
  let token = "";
  for (const byte of bytes)
    token += TOKEN_ALPHABET[byte % TOKEN_ALPHABET.length];
  return token;
}

export function nowIso() {
  return new Date().toISOString();
}

export function createState() {
  const state = {
    users: new Map(), // id → { id, name, email, image? }
    tokens: new Map(), // bearer → user id
    projects: new Map(), // id → Project (see routes/projects.mjs)
    failures: [], // { method, pattern, status, body, headers, times, drop, delayMs,
    // dropAfterBytes, chunkBytes, chunkDelayMs }
    requests: [], // request log, oldest first
    areas: new Map(), // per-module stores, see area()
    origin: "", // http://127.0.0.1:<port>, set once listening

    reset() {
      state.users.clear();
      state.tokens.clear();
      state.projects.clear();
      state.failures.length = 0;
      state.requests.length = 0;
      state.areas.clear();
    },

    /** A module's own store, created by `init` on first use and dropped on reset. */
    area(name, init) {
      if (!state.areas.has(name)) state.areas.set(name, init());
      return state.areas.get(name);
    },

    addUser({ id, name, email, image }) {
      const user = {
        id: id ?? randomUUID(),
        name: name ?? "",
        email: email ?? "",
      };
      if (image) user.image = image;
      state.users.set(user.id, user);
      return user;
    },

    issueToken(userId, token = mintToken()) {
      if (!state.users.has(userId)) throw new Error(`unknown user ${userId}`);
      state.tokens.set(token, userId);
      return token;
    },

    revokeTokens(userId) {
      for (const [token, owner] of state.tokens)
        if (owner === userId) state.tokens.delete(token);
    },

    userForToken(token) {
      const id = state.tokens.get(token);
      return id === undefined ? undefined : state.users.get(id);
    },

    newId() {
      return randomUUID();
    },
  };
  return state;
}
