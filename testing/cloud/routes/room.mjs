// Collaboration rooms: one per project, holding the shared content, the sequence counter and the
// phrase locks. Sequence numbers reach every socket in order: the author learns its own as an
// `ops_ack` (batch mode) or an echoed `op` (single mode), the others as `ops` / `op`.
//
// Controls: POST /__control/room/config { pingMs?, capabilities? } (applies to new connections),
// POST /__control/room/drop { projectId, userId? } (terminates sockets),
// POST /__control/room/send { projectId, userId?, message } (a raw message to sockets),
// POST /__control/room/member { projectId, userId, role },
// POST /__control/room/skip-seq { projectId } (the next applied operation leaves a hole),
// POST /__control/room/horizon { projectId, seq } (older states answer 409),
// GET /__control/room/:projectId (content, seq, locks, connections).
import { randomUUID } from "node:crypto";
import { sendJson, jsonBody } from "../http.mjs";
import { roleOf } from "./projects.mjs";

const KEYED = {
  phrase: ["phrases", "id"],
  role: ["roles", "id"],
  bookmark: ["bookmarks", "id"],
  sign: ["customSigns", "code"],
  loop: ["loops", "id"],
  track: ["tracks", "id"],
  roleCategory: ["roleCategories", "id"],
};

function rooms(state) {
  return state.area("room", () => ({
    config: { pingMs: 15_000, capabilities: ["opsBatch", "zezeraShift"] },
    byProject: new Map(),
  }));
}

function contentOf(document) {
  const timeline = document.timeline ?? {};
  const metadata = document.metadata ?? {};
  return {
    phrases: structuredClone(document.phrases ?? timeline.phrases ?? []),
    roles: structuredClone(document.roles ?? []),
    bookmarks: structuredClone(document.bookmarks ?? []),
    customSigns: structuredClone(document.customSigns ?? []),
    loops: structuredClone(document.loops ?? []),
    tracks: structuredClone(timeline.tracks ?? []),
    roleCategories: structuredClone(document.roleCategories ?? []),
    meta: {
      name: metadata.name ?? "",
      author: metadata.author,
      description: metadata.description,
    },
    startTimecodeOffset: timeline.startTimecodeOffset ?? 0,
  };
}

/** `document` with the shared content `content` in place of its own. */
function withContent(document, content) {
  const copy = structuredClone(content);
  const metadata = { ...document.metadata, name: copy.meta.name };
  for (const field of ["author", "description"]) {
    if (copy.meta[field] === undefined || copy.meta[field] === null)
      delete metadata[field];
    else metadata[field] = copy.meta[field];
  }
  return {
    ...document,
    metadata,
    phrases: copy.phrases,
    roles: copy.roles,
    bookmarks: copy.bookmarks,
    customSigns: copy.customSigns,
    loops: copy.loops,
    roleCategories: copy.roleCategories,
    timeline: {
      ...document.timeline,
      tracks: copy.tracks,
      startTimecodeOffset: copy.startTimecodeOffset,
    },
  };
}

/** A whole save replaced the project's document: its room takes the new content. */
export function contentReplaced(state, project) {
  const room = rooms(state).byProject.get(project.id);
  if (room) room.content = contentOf(project.document);
}

/** The project's room, made on first use; `log` holds every applied operation. */
export function roomOf(state, project) {
  const all = rooms(state).byProject;
  if (!all.has(project.id)) {
    const content = contentOf(project.document);
    all.set(project.id, {
      project,
      content,
      base: structuredClone(content),
      log: [],
      horizon: 0,
      seq: 0,
      skipNext: false,
      sockets: new Set(),
      locks: new Map(),
    });
  }
  return all.get(project.id);
}

function send(ws, message) {
  if (ws.readyState === 1) ws.send(JSON.stringify(message));
}

function member(user) {
  const out = { userId: user.id, name: user.name };
  if (user.image) out.avatarUrl = user.image;
  return out;
}

function others(room, client) {
  return [...room.sockets].filter((other) => other !== client);
}

function userConnected(room, userId, except) {
  return [...room.sockets].some((c) => c !== except && c.user.id === userId);
}

/** Applies one operation; false when it is not valid. */
export function applyOperation(content, op) {
  const keyed = KEYED[op.entity];
  if (keyed) {
    const [list, key] = keyed;
    if (typeof op.id !== "string") return false;
    const items = content[list];
    const index = items.findIndex((item) => String(item[key]) === op.id);
    if (op.action === "delete") {
      if (index >= 0) items.splice(index, 1);
      return true;
    }
    if (op.action !== "upsert" || !op.data || typeof op.data !== "object")
      return false;
    if (index >= 0) items[index] = op.data;
    else items.push(op.data);
    return true;
  }
  if (op.entity === "meta" && op.action === "set" && op.data) {
    for (const field of ["name", "author", "description"])
      if (field in op.data) content.meta[field] = op.data[field] ?? undefined;
    return true;
  }
  if (op.entity === "startTimecode" && typeof op.data === "number") {
    content.startTimecodeOffset = op.data;
    return true;
  }
  if (op.entity === "zezeraShift" && op.data) {
    const offset = op.data.offsetSec;
    if (!Number.isFinite(offset)) return false;
    const earliest = Math.min(
      ...content.phrases.map((p) => p.startTime),
      ...content.loops.map((l) => l.startTime),
      Infinity,
    );
    if (earliest + offset < 0) return "ShiftOutOfBounds";
    const segments = content.phrases.flatMap((p) => p.segments ?? []);
    for (const item of [...content.phrases, ...content.loops, ...segments]) {
      item.startTime += offset;
      item.endTime += offset;
    }
    for (const bookmark of content.bookmarks) bookmark.timecode += offset;
    return true;
  }
  return false;
}

function snapshotOf(room) {
  return {
    type: "snapshot",
    ...structuredClone(room.content),
    seq: room.seq,
    version: room.project.version,
    capabilities: room.capabilities,
  };
}

/** The operation as the room stores and relays it, keys in wire order. */
function wireOp(op, seq) {
  const out = { opId: op.opId, entity: op.entity, action: op.action };
  if (op.id !== undefined) out.id = op.id;
  if (op.data !== undefined) out.data = op.data;
  if (seq !== undefined) out.seq = seq;
  return out;
}

function holdsUnsupportedText(op) {
  return /\u0000|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(
    JSON.stringify(op.data ?? null),
  );
}

/** What the operation's entity holds now: an item, the meta, the offset; undefined when absent. */
function currentValue(content, op) {
  const keyed = KEYED[op.entity];
  if (keyed) {
    const [list, key] = keyed;
    const item = content[list].find((each) => String(each[key]) === op.id);
    return item === undefined ? undefined : structuredClone(item);
  }
  if (op.entity === "meta") return { ...content.meta };
  if (op.entity === "startTimecode") return content.startTimecodeOffset;
  return undefined;
}

/** The operation that undoes a logged one, or null when there is none. */
function inverseOf(entry) {
  const { entity, entityKey: id, previous } = entry;
  if (KEYED[entity]) {
    if (entry.action === "upsert" && entry.created)
      return { entity, action: "delete", id };
    return previous === undefined
      ? null
      : { entity, action: "upsert", id, data: previous };
  }
  if (entity === "meta") {
    const data = {};
    for (const field of ["name", "author", "description"])
      data[field] = previous?.[field] ?? null;
    return { entity, action: "set", data };
  }
  if (entity === "startTimecode" && typeof previous === "number")
    return { entity, action: "set", data: previous };
  if (entity === "zezeraShift" && Number.isFinite(entry.data?.offsetSec))
    return {
      entity,
      action: "set",
      data: { offsetSec: -entry.data.offsetSec, fps: entry.data.fps },
    };
  return null;
}

function logApplied(room, client, op, gestureId, previous) {
  const entry = {
    seq: room.seq,
    opId: op.opId,
    authorId: client.user.id,
    authorName: client.user.name,
    entity: op.entity,
    action: op.action,
    data: structuredClone(op.data),
    gestureId,
    created: op.action === "upsert" && previous === undefined,
    createdAt: new Date().toISOString(),
    previous,
  };
  if (op.id !== undefined) entry.entityKey = op.id;
  room.log.push(entry);
}

/** `{ status, seq?, reason? }` of one operation from this client. */
function accept(room, client, op, gestureId) {
  if (!op || typeof op.opId !== "string")
    return { status: "rejected", reason: "Malformed" };
  if (client.role === "viewer")
    return { status: "rejected", reason: "NotEditor" };
  if (holdsUnsupportedText(op)) return { status: "ignored" };
  const previous = currentValue(room.content, op);
  const applied = applyOperation(room.content, op);
  if (applied === "ShiftOutOfBounds")
    return { status: "rejected", reason: applied };
  if (!applied) return { status: "rejected", reason: "Malformed" };
  if (room.skipNext) {
    room.seq += 1;
    room.skipNext = false;
  }
  room.seq += 1;
  logApplied(room, client, op, gestureId, previous);
  return { status: "applied", seq: room.seq };
}

/**
 * Operations were applied: the project's document and name hold the room's content, one version
 * on.
 */
function bumpVersion(room) {
  const { project } = room;
  project.document = withContent(project.document, room.content);
  if (room.content.meta?.name) project.name = room.content.meta.name;
  project.version += 1;
  project.updatedAt = new Date().toISOString();
}

function handleOps(room, client, message) {
  const ops = Array.isArray(message.ops) ? message.ops : [];
  const results = [];
  const applied = [];
  for (const op of ops) {
    const gestureId =
      typeof message.gestureId === "string" ? message.gestureId : undefined;
    const result = accept(room, client, op, gestureId);
    results.push({ opId: op?.opId, ...result });
    if (result.status === "applied") applied.push(wireOp(op, result.seq));
  }
  if (applied.length) bumpVersion(room);
  const version = room.project.version;
  send(client.ws, { type: "ops_ack", results, version });
  if (!applied.length) return;
  const relay = {
    type: "ops",
    ops: applied,
    authorId: client.user.id,
    version,
  };
  if (typeof message.gestureId === "string")
    relay.gestureId = message.gestureId;
  for (const other of others(room, client)) send(other.ws, relay);
}

function handleSingle(room, client, message) {
  const { type: _type, ...op } = message;
  const result = accept(room, client, op);
  if (result.status !== "applied") {
    send(client.ws, {
      type: "op_rejected",
      opId: op.opId,
      reason: result.reason ?? "Unsupported",
    });
    return;
  }
  bumpVersion(room);
  const relay = {
    type: "op",
    ...wireOp(op, result.seq),
    authorId: client.user.id,
    version: room.project.version,
  };
  for (const each of room.sockets) send(each.ws, relay);
}

function broadcastLocks(room) {
  const locks = [...room.locks].map(([phraseId, holder]) => ({
    phraseId,
    userId: holder.userId,
    name: holder.name,
  }));
  for (const each of room.sockets) send(each.ws, { type: "locks", locks });
}

function handleLock(room, client, message) {
  const { phraseId } = message;
  if (typeof phraseId !== "string") return;
  const holder = room.locks.get(phraseId);
  if (message.type === "lock_acquire") {
    if (holder && holder.userId !== client.user.id && message.steal !== true)
      return broadcastLocks(room);
    room.locks.set(phraseId, {
      userId: client.user.id,
      name: client.user.name,
    });
  } else if (holder?.userId === client.user.id) room.locks.delete(phraseId);
  broadcastLocks(room);
}

function relayToOthers(room, client, message) {
  for (const other of others(room, client)) send(other.ws, message);
}

/** The owner undoes one logged operation: its inverse is applied as a new one, sent to all. */
function handleRevert(room, client, message) {
  const reject = (reason) =>
    send(client.ws, { type: "revert_rejected", opId: message.opId, reason });
  if (client.role !== "owner") return reject("not_owner");
  const entry = room.log.find((each) => each.opId === message.opId);
  if (!entry) return reject("op_not_found");
  const changedSince = room.log.some(
    (each) =>
      each.seq > entry.seq &&
      each.entity === entry.entity &&
      each.entityKey === entry.entityKey,
  );
  if (changedSince) return reject("entity_changed_since");
  const inverse = inverseOf(entry);
  if (!inverse) return reject("no_inverse_available");
  const op = { opId: randomUUID(), ...inverse };
  const result = accept(room, client, op, undefined);
  if (result.status !== "applied") return reject("no_inverse_available");
  bumpVersion(room);
  const relay = {
    type: "ops",
    ops: [wireOp(op, result.seq)],
    authorId: client.user.id,
    version: room.project.version,
  };
  for (const each of room.sockets) send(each.ws, relay);
}

const HANDLERS = {
  pong: () => {},
  ops: handleOps,
  op: handleSingle,
  revert_op: handleRevert,
  lock_acquire: handleLock,
  lock_release: handleLock,
  cursor: (room, client, m) => {
    if (!Number.isFinite(m.t)) return;
    const relay = { type: "cursor", userId: client.user.id, t: m.t };
    if (typeof m.playing === "boolean") relay.playing = m.playing;
    if (typeof m.following === "string") relay.following = m.following;
    relayToOthers(room, client, relay);
  },
  summon: (room, client, m) =>
    relayToOthers(room, client, {
      type: "summon",
      from: member(client.user),
      t: m.t,
    }),
  session: (room, client, m) =>
    relayToOthers(room, client, {
      type: "session",
      event: m.event,
      host: member(client.user),
    }),
  playback: (room, client, m) =>
    relayToOthers(room, client, {
      type: "playback",
      event: m.event,
      t: m.t,
      fromUserId: client.user.id,
    }),
};

function leave(room, client) {
  if (!room.sockets.delete(client)) return;
  clearInterval(client.pinger);
  if (userConnected(room, client.user.id)) return;
  for (const other of room.sockets)
    send(other.ws, { type: "left", userId: client.user.id });
  let released = false;
  for (const [phraseId, holder] of room.locks)
    if (holder.userId === client.user.id) {
      room.locks.delete(phraseId);
      released = true;
    }
  if (released) broadcastLocks(room);
}

function join(state, ws, req, params) {
  const project = state.projects.get(params.id);
  const role = project && roleOf(project, req.user.id);
  if (!role) return ws.close(4404, "not_found");
  const room = roomOf(state, project);
  const { config } = rooms(state);
  room.capabilities = [...config.capabilities];
  const client = { ws, user: req.user, role };
  const firstOfUser = !userConnected(room, req.user.id);
  room.sockets.add(client);
  const peers = new Map();
  for (const other of others(room, client))
    if (other.user.id !== req.user.id)
      peers.set(other.user.id, member(other.user));
  send(ws, {
    type: "presence",
    self: member(req.user),
    peers: [...peers.values()],
  });
  send(ws, snapshotOf(room));
  if (room.locks.size) broadcastLocks(room);
  if (firstOfUser)
    for (const other of others(room, client))
      send(other.ws, { type: "joined", peer: member(req.user) });
  client.pinger = setInterval(() => send(ws, { type: "ping" }), config.pingMs);
  ws.on("message", (data) => {
    let message;
    try {
      message = JSON.parse(String(data));
    } catch {
      return;
    }
    HANDLERS[message?.type]?.(room, client, message);
  });
  ws.on("close", () => leave(room, client));
}

/** Sends a message to every socket of the project's room (comment changes made over REST). */
export function broadcastToRoom(state, projectId, message) {
  const room = rooms(state).byProject.get(projectId);
  for (const each of room?.sockets ?? []) send(each.ws, message);
}

function targets(state, body) {
  const room = rooms(state).byProject.get(body.projectId);
  if (!room) return [];
  return [...room.sockets].filter(
    (c) => body.userId === undefined || c.user.id === body.userId,
  );
}

export function routes(state) {
  return [
    {
      method: "POST",
      path: "/__control/room/config",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        const { config } = rooms(state);
        if (Number.isFinite(body.pingMs)) config.pingMs = body.pingMs;
        if (Array.isArray(body.capabilities))
          config.capabilities = body.capabilities;
        sendJson(res, 200, config);
      },
    },
    {
      method: "POST",
      path: "/__control/room/drop",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        const dropped = targets(state, body);
        for (const client of dropped) client.ws.terminate();
        sendJson(res, 200, { dropped: dropped.length });
      },
    },
    {
      method: "POST",
      path: "/__control/room/send",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        const text =
          typeof body.message === "string"
            ? body.message
            : JSON.stringify(body.message);
        const to = targets(state, body);
        for (const client of to) client.ws.send(text);
        sendJson(res, 200, { sent: to.length });
      },
    },
    {
      // { projectId, userId, role }: makes the user a member of the project
      method: "POST",
      path: "/__control/room/member",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        const project = state.projects.get(body.projectId);
        if (!project || !state.users.has(body.userId))
          return sendJson(res, 404, { error: "not_found" });
        project.members.set(body.userId, body.role ?? "editor");
        sendJson(res, 200, { ok: true });
      },
    },
    {
      method: "POST",
      path: "/__control/room/skip-seq",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        const room = rooms(state).byProject.get(body.projectId);
        if (room) room.skipNext = true;
        sendJson(res, 200, { armed: Boolean(room) });
      },
    },
    {
      method: "POST",
      path: "/__control/room/horizon",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        const room = rooms(state).byProject.get(body.projectId);
        if (room && Number.isFinite(body.seq)) room.horizon = body.seq;
        sendJson(res, 200, { set: Boolean(room) });
      },
    },
    {
      method: "GET",
      path: "/__control/room/:projectId",
      handler: async (req, res, params) => {
        const room = rooms(state).byProject.get(params.projectId);
        if (!room) return sendJson(res, 404, { error: "not_found" });
        sendJson(res, 200, {
          content: room.content,
          seq: room.seq,
          locks: Object.fromEntries(room.locks),
          connections: [...room.sockets].map((c) => c.user.id),
        });
      },
    },
  ];
}

export function sockets(state) {
  return [
    {
      path: "/api/v1/projects/:id/room",
      handler: (ws, req, params) => join(state, ws, req, params),
    },
  ];
}
