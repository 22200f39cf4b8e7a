// The signed-in user's account-wide notifications: the user stream (a WebSocket per device that
// receives invitations and mentions of every project as they happen), the list of them over
// REST, and read marks. Comment and invitation routes push to the stream with `pushToUser`.
//
// Controls: POST /__control/stream/config { pingMs } (applies to new connections),
// POST /__control/stream/send { userId, message } (a raw message, text or JSON),
// POST /__control/stream/drop { userId } (terminates the user's streams),
// GET /__control/stream (user ids with an open stream, one entry per socket).
import { jsonBody, sendJson } from "../http.mjs";
import { markAccountMentionsRead, unreadAccountMentions } from "./comments.mjs";
import { receivedInvitesOf } from "./members.mjs";

function streams(state) {
  return state.area("stream", () => ({
    config: { pingMs: 30_000 },
    byUser: new Map(), // user id → Set of sockets
  }));
}

function socketsOf(state, userId) {
  return [...(streams(state).byUser.get(userId) ?? [])];
}

/** Sends a message to every open stream of the user. */
export function pushToUser(state, userId, message) {
  const text = JSON.stringify(message);
  for (const ws of socketsOf(state, userId))
    if (ws.readyState === 1) ws.send(text);
}

function connect(state, ws, req) {
  const { config, byUser } = streams(state);
  const userId = req.user.id;
  if (!byUser.has(userId)) byUser.set(userId, new Set());
  byUser.get(userId).add(ws);
  ws.send(
    JSON.stringify({
      type: "snapshot",
      invites: receivedInvitesOf(state, req.user),
      mentions: unreadAccountMentions(state, userId),
    }),
  );
  const pinger = setInterval(() => {
    if (ws.readyState === 1) ws.send('{"type":"ping"}');
  }, config.pingMs);
  ws.on("close", () => {
    clearInterval(pinger);
    byUser.get(userId)?.delete(ws);
  });
}

export function routes(state) {
  return [
    {
      method: "GET",
      path: "/api/v1/me/notifications",
      handler: async (req, res) =>
        sendJson(res, 200, {
          invites: receivedInvitesOf(state, req.user),
          mentions: unreadAccountMentions(state, req.user.id),
        }),
    },
    {
      method: "POST",
      path: "/api/v1/me/mentions/read",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        if (!Array.isArray(body.commentIds) || body.commentIds.length === 0)
          return sendJson(res, 400, { code: "BadRequest" });
        const marked = markAccountMentionsRead(
          state,
          req.user.id,
          body.commentIds,
        );
        sendJson(res, 200, { marked: marked.length });
      },
    },
    {
      method: "POST",
      path: "/__control/stream/config",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        const { config } = streams(state);
        if (Number.isFinite(body.pingMs)) config.pingMs = body.pingMs;
        sendJson(res, 200, config);
      },
    },
    {
      method: "POST",
      path: "/__control/stream/send",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        const text =
          typeof body.message === "string"
            ? body.message
            : JSON.stringify(body.message);
        const to = socketsOf(state, body.userId);
        for (const ws of to) ws.send(text);
        sendJson(res, 200, { sent: to.length });
      },
    },
    {
      method: "POST",
      path: "/__control/stream/drop",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        const dropped = socketsOf(state, body.userId);
        for (const ws of dropped) ws.terminate();
        sendJson(res, 200, { dropped: dropped.length });
      },
    },
    {
      method: "GET",
      path: "/__control/stream",
      handler: async (req, res) => {
        const connections = [];
        for (const [userId, sockets] of streams(state).byUser)
          for (const ws of sockets)
            if (ws.readyState === 1) connections.push(userId);
        sendJson(res, 200, { connections });
      },
    },
  ];
}

export function sockets(state) {
  return [
    {
      path: "/api/v1/me/stream",
      handler: (ws, req) => connect(state, ws, req),
    },
  ];
}
