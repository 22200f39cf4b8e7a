#!/usr/bin/env node
// Loopback stand-in of the cloud service, for tests only.
//
//   node testing/cloud/server.mjs --port 0
//
// prints "cloud: http://127.0.0.1:<port>" as its first line once it accepts connections. It
// serves the REST and WebSocket routes of every module in routes/ (each exports
// `routes(state)` and optionally `sockets(state)`), and a control API under /__control/ for
// tests: users and tokens, failure injection, the request log, reset. Routes under /api/ need
// `Authorization: Bearer <token>` unless they declare `auth: 'none'`; WebSockets carry the token
// as the subprotocol `bearer.<token>`. Bearers never reach the request log.
//
// A route module: `export function routes(state) { return [{ method, path, auth?, handler }] }`
// with paths such as '/api/v1/projects/:id/media' (segments arrive decoded in `params`) and
// `handler(req, res, params, state)`; `req.user` is the caller, `req.body` the parsed JSON body,
// `req.rawBody` the bytes, `req.query` the URLSearchParams. Sockets: `sockets(state)` returns
// `[{ path, auth?, handler(ws, req, params, state) }]`. A module keeps its own data in
// `state.area('<name>', () => initial)`, dropped on reset; control routes of its own go under
// /__control/<area>/.
import http from "node:http";
import { readdirSync } from "node:fs";
import { createRequire } from "node:module";
import { fileURLToPath, pathToFileURL } from "node:url";
import path from "node:path";
import { createState } from "./state.mjs";
import { sendEmpty, sendJson, jsonBody } from "./http.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const { WebSocketServer } = createRequire(
  path.join(here, "../../ui/package.json"),
)("ws");

const LOGGED_BODY_LIMIT = 64 * 1024;
const SECRET_KEYS = new Set(["token", "sig", "password", "uploadToken"]);

/** '/api/v1/projects/:id/media' → matcher of decoded path segments. */
export function compilePath(pattern) {
  const parts = pattern.split("/").filter(Boolean);
  const literals = parts.filter((part) => !part.startsWith(":")).length;
  return {
    literals,
    match(segments) {
      if (segments.length !== parts.length) return undefined;
      const params = {};
      for (let i = 0; i < parts.length; i++) {
        if (parts[i].startsWith(":")) params[parts[i].slice(1)] = segments[i];
        else if (parts[i] !== segments[i]) return undefined;
      }
      return params;
    },
  };
}

function splitPath(pathname) {
  try {
    return pathname.split("/").filter(Boolean).map(decodeURIComponent);
  } catch {
    return undefined;
  }
}

/** The most literal route matching the method and path wins ('/members/me' over '/members/:id'). */
function findRoute(table, method, segments) {
  let best;
  for (const route of table) {
    if (
      route.method !== method &&
      !(method === "HEAD" && route.method === "GET")
    )
      continue;
    const params = route.matcher.match(segments);
    if (!params) continue;
    const exact = route.method === method ? 1 : 0;
    const score = route.matcher.literals * 2 + exact;
    if (!best || score > best.score) best = { route, params, score };
  }
  return best;
}

function bearerOf(req) {
  const header = req.headers.authorization ?? "";
  const match = /^Bearer (.+)$/.exec(header);
  return match ? match[1] : undefined;
}

function redactedHeaders(headers) {
  const out = {};
  for (const [name, value] of Object.entries(headers)) {
    if (name === "host" || name === "connection") continue;
    if (name === "authorization")
      out[name] = value.replace(
        /^(\S+)\s+(.*)$/,
        (_, scheme, secret) => `${scheme} <${secret.length}>`,
      );
    else if (name === "sec-websocket-protocol")
      out[name] = value.replace(
        /bearer\.[^,\s]*/g,
        (p) => `bearer.<${p.length - 7}>`,
      );
    else out[name] = value;
  }
  return out;
}

function redactedQuery(searchParams) {
  const out = {};
  for (const [key, value] of searchParams)
    out[key] = SECRET_KEYS.has(key) ? `<${value.length}>` : value;
  return out;
}

/** The body with the values of secret keys (at any depth) replaced by their length. */
function redactedBody(value) {
  if (Array.isArray(value)) return value.map(redactedBody);
  if (!value || typeof value !== "object") return value;
  return Object.fromEntries(
    Object.entries(value).map(([key, inner]) => [
      key,
      SECRET_KEYS.has(key) && typeof inner === "string"
        ? `<${inner.length}>`
        : redactedBody(inner),
    ]),
  );
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

function parseJsonBody(req, raw) {
  const type = req.headers["content-type"] ?? "";
  if (!raw.length || !type.includes("json") || req.headers["content-encoding"])
    return undefined;
  try {
    return JSON.parse(raw.toString("utf8"));
  } catch {
    return undefined;
  }
}

/** The first armed failure rule matching the request, consumed by one use. */
function takeFailure(state, method, pathname) {
  const rule = state.failures.find(
    (r) =>
      (!r.method || r.method === method) &&
      r.pattern.test(pathname) &&
      r.times !== 0,
  );
  if (rule && rule.times > 0) rule.times -= 1;
  return rule;
}

function controlRoutes(state) {
  return [
    {
      method: "POST",
      path: "/__control/reset",
      handler: async (req, res) => {
        state.reset();
        sendJson(res, 200, { ok: true });
      },
    },
    {
      method: "POST",
      path: "/__control/users",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        const user = state.addUser(body);
        const bearer = state.issueToken(user.id, body.token);
        sendJson(res, 200, { user, bearer });
      },
    },
    {
      method: "POST",
      path: "/__control/tokens",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        if (!state.users.has(body.userId))
          return sendJson(res, 404, { error: "unknown user" });
        sendJson(res, 200, {
          bearer: state.issueToken(body.userId, body.token),
        });
      },
    },
    {
      method: "POST",
      path: "/__control/revoke",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        state.revokeTokens(body.userId);
        sendJson(res, 200, { ok: true });
      },
    },
    {
      // { method?, path: regex source, status?, body?, headers?, times? (1; -1 = until cleared),
      //   drop? (reset the connection), delayMs? (wait, then answer or go on),
      //   dropAfterBytes? (the body, the route's or the rule's, is cut after that many bytes),
      //   chunkBytes? + chunkDelayMs? (the route's body trickles in such pieces) }
      method: "POST",
      path: "/__control/fail",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        state.failures.push({
          method: body.method,
          pattern: new RegExp(body.path ?? ""),
          status: body.status,
          body: body.body,
          headers: body.headers ?? {},
          times: body.times ?? 1,
          drop: Boolean(body.drop),
          delayMs: body.delayMs ?? 0,
          dropAfterBytes: body.dropAfterBytes,
          chunkBytes: body.chunkBytes,
          chunkDelayMs: body.chunkDelayMs ?? 0,
        });
        sendJson(res, 200, { armed: state.failures.length });
      },
    },
    {
      method: "DELETE",
      path: "/__control/fail",
      handler: async (req, res) => {
        state.failures.length = 0;
        sendJson(res, 200, { ok: true });
      },
    },
    {
      // ?method=PUT&path=<regex source>
      method: "GET",
      path: "/__control/requests",
      handler: async (req, res) => {
        const method = req.query.get("method");
        const pattern = new RegExp(req.query.get("path") ?? "");
        const requests = state.requests.filter(
          (entry) =>
            (!method || entry.method === method) && pattern.test(entry.path),
        );
        sendJson(res, 200, { requests });
      },
    },
    {
      method: "DELETE",
      path: "/__control/requests",
      handler: async (req, res) => {
        state.requests.length = 0;
        sendJson(res, 200, { ok: true });
      },
    },
  ];
}

async function loadModules(state) {
  const folder = path.join(here, "routes");
  const files = readdirSync(folder)
    .filter((name) => name.endsWith(".mjs"))
    .sort();
  const routes = [];
  const sockets = [];
  for (const file of files) {
    const module = await import(pathToFileURL(path.join(folder, file)).href);
    if (module.routes) routes.push(...module.routes(state));
    if (module.sockets) sockets.push(...module.sockets(state));
  }
  const compile = (entry) => ({ ...entry, matcher: compilePath(entry.path) });
  return {
    routes: [...controlRoutes(state), ...routes].map(compile),
    sockets: sockets.map(compile),
  };
}

function authNeeded(route) {
  return (
    (route.auth ?? (route.path.startsWith("/api/") ? "bearer" : "none")) ===
    "bearer"
  );
}

// The route's body as the rule shapes it: sent in `chunkBytes` pieces `chunkDelayMs` apart, the
// connection closed once `dropAfterBytes` went out (the head still promising the whole length).
function shapeBody(rule, res) {
  const end = res.end.bind(res);
  res.end = (body) => {
    const bytes = Buffer.from(body ?? "");
    const limit = Math.min(rule.dropAfterBytes ?? bytes.length, bytes.length);
    const step = rule.chunkBytes ?? Math.max(limit, 1);
    let sent = 0;
    const next = () => {
      if (sent >= limit) {
        if (limit < bytes.length) res.socket?.destroy();
        else end();
        return;
      }
      const piece = bytes.subarray(sent, Math.min(limit, sent + step));
      sent += piece.length;
      res.write(piece, () => setTimeout(next, rule.chunkDelayMs));
    };
    next();
    return res;
  };
}

async function applyFailure(rule, res) {
  if (rule.delayMs)
    await new Promise((resolve) => setTimeout(resolve, rule.delayMs));
  if (rule.drop) {
    res.socket?.destroy();
    return true;
  }
  if (rule.dropAfterBytes !== undefined || rule.chunkBytes !== undefined) {
    shapeBody(rule, res);
    // Without a status of its own the route answers, its body shaped.
    if (rule.status === undefined) return false;
  }
  if (rule.status === undefined) return false;
  if (rule.body === undefined) sendEmpty(res, rule.status, rule.headers);
  else if (typeof rule.body === "string") {
    res.writeHead(rule.status, {
      "Content-Type": "text/plain",
      ...rule.headers,
    });
    res.end(rule.body);
  } else sendJson(res, rule.status, rule.body, rule.headers);
  return true;
}

/**
 * A page (the studio's web view playing an online stream) may read the service from its own
 * origin: answers carry the CORS headers, and a preflight is answered here, unlogged. True when
 * the request was a preflight.
 */
function allowPage(req, res) {
  const origin = req.headers.origin;
  if (!origin) return false;
  res.setHeader("Access-Control-Allow-Origin", origin);
  res.setHeader("Vary", "Origin");
  if (req.method !== "OPTIONS") return false;
  res.writeHead(204, {
    "Access-Control-Allow-Methods": "GET, HEAD",
    "Access-Control-Allow-Headers": "Authorization, Range",
    "Access-Control-Max-Age": "600",
  });
  res.end();
  return true;
}

async function handleRequest(state, table, req, res) {
  const url = new URL(req.url, "http://127.0.0.1");
  const raw = await readBody(req);
  req.rawBody = raw;
  req.body = parseJsonBody(req, raw);
  req.query = url.searchParams;
  const control = url.pathname.startsWith("/__control/");
  if (!control && allowPage(req, res)) return;
  if (!control) {
    const entry = {
      seq: state.requests.length + 1,
      time: new Date().toISOString(),
      method: req.method,
      path: url.pathname,
      query: redactedQuery(url.searchParams),
      headers: redactedHeaders(req.headers),
      bodyBytes: raw.length,
      body:
        raw.length <= LOGGED_BODY_LIMIT ? redactedBody(req.body) : undefined,
      status: undefined,
    };
    state.requests.push(entry);
    res.on("finish", () => (entry.status = res.statusCode));
    const rule = takeFailure(state, req.method, url.pathname);
    if (rule && (await applyFailure(rule, res))) return;
  }
  const segments = splitPath(url.pathname);
  const found = segments && findRoute(table, req.method, segments);
  if (!found) return sendJson(res, 404, { error: "not_found" });
  if (authNeeded(found.route)) {
    req.user = state.userForToken(bearerOf(req));
    if (!req.user) return sendJson(res, 401, { error: "unauthorized" });
  }
  await found.route.handler(req, res, found.params, state);
}

function refuseUpgrade(socket, status) {
  socket.end(
    `HTTP/1.1 ${status} ${http.STATUS_CODES[status] ?? ""}\r\nContent-Length: 0\r\n\r\n`,
  );
}

async function handleUpgrade(state, sockets, wss, req, socket, head) {
  const url = new URL(req.url, "http://127.0.0.1");
  req.query = url.searchParams;
  state.requests.push({
    seq: state.requests.length + 1,
    time: new Date().toISOString(),
    method: "WS",
    path: url.pathname,
    query: redactedQuery(url.searchParams),
    headers: redactedHeaders(req.headers),
    bodyBytes: 0,
    status: undefined,
  });
  const entry = state.requests.at(-1);
  const rule = takeFailure(state, "WS", url.pathname);
  if (rule?.drop) return socket.destroy();
  if (rule?.status) {
    entry.status = rule.status;
    return refuseUpgrade(socket, rule.status);
  }
  const segments = splitPath(url.pathname);
  let found;
  for (const route of sockets) {
    const params = segments && route.matcher.match(segments);
    if (
      params &&
      (!found || route.matcher.literals > found.route.matcher.literals)
    )
      found = { route, params };
  }
  if (!found) {
    entry.status = 404;
    return refuseUpgrade(socket, 404);
  }
  const offered = (req.headers["sec-websocket-protocol"] ?? "")
    .split(",")
    .map((p) => p.trim());
  const bearer = offered
    .find((p) => p.startsWith("bearer."))
    ?.slice("bearer.".length);
  req.user = state.userForToken(bearer);
  if ((found.route.auth ?? "bearer") === "bearer" && !req.user) {
    entry.status = 401;
    return refuseUpgrade(socket, 401);
  }
  entry.status = 101;
  wss.handleUpgrade(req, socket, head, (ws) =>
    found.route.handler(ws, req, found.params, state),
  );
}

/** Starts the stand-in in this process; `close()` ends every connection. */
export async function startCloud({ port = 0 } = {}) {
  const state = createState();
  const { routes, sockets } = await loadModules(state);
  const wss = new WebSocketServer({
    noServer: true,
    handleProtocols: (protocols) =>
      [...protocols].find((p) => p.startsWith("bearer.")) ?? false,
  });
  const server = http.createServer((req, res) => {
    handleRequest(state, routes, req, res).catch((error) => {
      if (!res.headersSent)
        sendJson(res, 500, {
          error: "internal",
          detail: String(error?.message ?? error),
        });
      else res.destroy();
    });
  });
  server.on("upgrade", (req, socket, head) => {
    handleUpgrade(state, sockets, wss, req, socket, head).catch(() =>
      socket.destroy(),
    );
  });
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  state.origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin: state.origin,
    state,
    async close() {
      for (const client of wss.clients) client.terminate();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

if (
  process.argv[1] &&
  path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)
) {
  const portIndex = process.argv.indexOf("--port");
  const port = portIndex > 0 ? Number(process.argv[portIndex + 1]) : 0;
  const cloud = await startCloud({ port });
  process.stdout.write(`cloud: ${cloud.origin}\n`);
  // Ends with its parent: tests hold our stdin open.
  if (process.argv.includes("--exit-with-stdin")) {
    process.stdin.on("end", () => process.exit(0));
    process.stdin.resume();
  }
  for (const signal of ["SIGTERM", "SIGINT"])
    process.on(signal, () => process.exit(0));
}
