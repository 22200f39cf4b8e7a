// Project media, waveform and thumbnail blobs, share videos, and the presigned object store.
//
// The upload-url routes hand out presigned addresses on this server,
// `<origin>/__objects/<id>?sig=<secret>`: a PUT there needs the right `sig`, no Authorization
// and a Content-Length equal to the body's length. A project media finalize unpacks the stored
// tar into the bundle store, served under `/api/v1/projects/:id/media/proxy/:key/:name` (with
// byte ranges), and marks the project's media "ready", after a "preparing" moment when the control
// API asked for one, and tells the project's room ("media"). Objects and bundles live in one temporary folder, removed when the process
// ends.
import { execFileSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import os from "node:os";
import path from "node:path";
import { jsonBody, sendBytes, sendEmpty, sendJson } from "../http.mjs";
import { broadcastToRoom } from "./room.mjs";

const root = mkdtempSync(path.join(os.tmpdir(), "velmiran-cloud-media-"));
process.on("exit", () => rmSync(root, { recursive: true, force: true }));

const KEY = /^[A-Za-z0-9_-]{1,160}$/;
const FILE_NAME = /^[A-Za-z0-9_-][A-Za-z0-9._-]*$/;
const TYPES = {
  ".m3u8": "application/vnd.apple.mpegurl",
  ".ts": "video/mp2t",
  ".m4s": "video/iso.segment",
  ".mp4": "video/mp4",
  ".aac": "audio/aac",
};

function store(state) {
  return state.area("media", () => ({
    // id → { sig, file, bytes, sha256, contentType, purpose }
    objects: new Map(),
    // projectId → { status, shareMediaKey?, streamBaseUrl?, pending?: { key, objectId },
    // readyTimer? }
    media: new Map(),
    // How long a finalized bundle stays "preparing" before it is "ready" (ms).
    preparationMs: 0,
    // `${projectId}/${kind}` → Buffer; projectId → Buffer
    waveforms: new Map(),
    thumbnails: new Map(),
    // shareId → { videoObject, posterObject, finalize }
    shares: new Map(),
  }));
}

function mediaOf(area, projectId) {
  if (!area.media.has(projectId)) area.media.set(projectId, { status: "none" });
  return area.media.get(projectId);
}

/**
 * The bundle `key` is served: "ready" at once, or after the configured preparation; once ready,
 * the project's room hears of it.
 */
function finishPreparation(state, projectId, media, key) {
  const area = store(state);
  const ready = () => {
    media.status = "ready";
    broadcastToRoom(state, projectId, { type: "media", shareMediaKey: key });
  };
  clearTimeout(media.readyTimer);
  Object.assign(media, { shareMediaKey: key, pending: undefined });
  if (area.preparationMs <= 0) return ready();
  media.status = "preparing";
  media.readyTimer = setTimeout(() => {
    if (media.shareMediaKey === key) ready();
  }, area.preparationMs);
  media.readyTimer.unref();
}

function bundleDir(projectId, key) {
  return path.join(
    root,
    "bundles",
    Buffer.from(projectId).toString("hex"),
    key,
  );
}

function newObject(state, purpose) {
  const id = state.newId();
  const sig = randomBytes(16).toString("hex");
  store(state).objects.set(id, { sig, purpose, file: undefined });
  return { id, url: `${state.origin}/__objects/${id}?sig=${sig}` };
}

function digest(bytes) {
  return createHash("sha256").update(bytes).digest("hex");
}

function keyOf(req, res) {
  const key = req.body?.shareMediaKey;
  if (typeof key === "string" && KEY.test(key)) return key;
  sendJson(res, 400, { error: "bad_request", detail: "shareMediaKey" });
  return undefined;
}

/** The stored object's bytes, or undefined when nothing was put there. */
function objectBytes(state, id) {
  const object = store(state).objects.get(id);
  return object?.file ? readFileSync(object.file) : undefined;
}

function serveFile(req, res, file) {
  const size = statSync(file).size;
  const type = TYPES[path.extname(file)] ?? "application/octet-stream";
  const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? "");
  const bytes = readFileSync(file);
  if (!range)
    return sendBytes(res, 200, bytes, type, { "Accept-Ranges": "bytes" });
  const start = Number(range[1]);
  const end = range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
  if (start >= size)
    return sendEmpty(res, 416, { "Content-Range": `bytes */${size}` });
  sendBytes(res, 206, bytes.subarray(start, end + 1), type, {
    "Content-Range": `bytes ${start}-${end}/${size}`,
    "Accept-Ranges": "bytes",
  });
}

function blobRoutes(state, name, mapOf, keyFor, contentType) {
  return [
    {
      method: "PUT",
      path: `/api/v1/projects/:id/media/${name}`,
      handler: async (req, res, { id }) => {
        const key = req.query.get("shareMediaKey");
        if (!key || !KEY.test(key))
          return sendJson(res, 400, {
            error: "bad_request",
            detail: "shareMediaKey",
          });
        mapOf(store(state)).set(keyFor(id, req), {
          bytes: req.rawBody,
          shareMediaKey: key,
          contentType: req.headers["content-type"],
        });
        sendEmpty(res, 204);
      },
    },
    {
      method: "GET",
      path: `/api/v1/projects/:id/media/${name}`,
      handler: async (req, res, { id }) => {
        const blob = mapOf(store(state)).get(keyFor(id, req));
        if (!blob) return sendJson(res, 404, { error: "not_found" });
        sendBytes(res, 200, blob.bytes, contentType);
      },
    },
  ];
}

const waveformKey = (id, req) => `${id}/${req.query.get("kind") ?? "mix"}`;
const thumbnailKey = (id) => id;

export function routes(state) {
  return [
    {
      method: "GET",
      path: "/api/v1/projects/:id/media",
      handler: async (req, res, { id }) => {
        const { status, shareMediaKey, streamBaseUrl } = mediaOf(
          store(state),
          id,
        );
        sendJson(res, 200, { status, shareMediaKey, streamBaseUrl });
      },
    },
    {
      method: "POST",
      path: "/api/v1/projects/:id/media/upload-url",
      handler: async (req, res, { id }) => {
        const key = keyOf(req, res);
        if (!key) return;
        const media = mediaOf(store(state), id);
        if (existsSync(bundleDir(id, key)))
          return sendJson(res, 200, { deduped: true, uploadUrl: null });
        const object = newObject(state, "media");
        media.pending = { key, objectId: object.id };
        sendJson(res, 200, { uploadUrl: object.url, deduped: false });
      },
    },
    {
      method: "POST",
      path: "/api/v1/projects/:id/media",
      handler: async (req, res, { id }) => {
        const key = keyOf(req, res);
        if (!key) return;
        const media = mediaOf(store(state), id);
        const object =
          media.pending?.key === key
            ? store(state).objects.get(media.pending.objectId)
            : undefined;
        if (!object?.file) return sendJson(res, 409, { error: "no_upload" });
        const folder = bundleDir(id, key);
        mkdirSync(folder, { recursive: true });
        try {
          execFileSync("tar", [
            "-xf",
            object.file,
            "-C",
            folder,
            "--no-same-owner",
          ]);
        } catch (error) {
          rmSync(folder, { recursive: true, force: true });
          media.status = "failed";
          return sendJson(res, 422, {
            error: "bad_archive",
            detail: String(error.message),
          });
        }
        finishPreparation(state, id, media, key);
        sendJson(res, 200, { status: media.status, shareMediaKey: key });
      },
    },
    {
      method: "GET",
      path: "/api/v1/projects/:id/media/proxy/:key/:name",
      handler: async (req, res, { id, key, name }) => {
        const file = path.join(bundleDir(id, key), name);
        if (!KEY.test(key) || !FILE_NAME.test(name) || !existsSync(file))
          return sendJson(res, 404, { error: "not_found" });
        serveFile(req, res, file);
      },
    },
    ...blobRoutes(
      state,
      "waveform",
      (area) => area.waveforms,
      waveformKey,
      "application/octet-stream",
    ),
    ...blobRoutes(
      state,
      "thumbnail",
      (area) => area.thumbnails,
      thumbnailKey,
      "image/jpeg",
    ),
    {
      method: "POST",
      path: "/api/v1/shares/:id/video/upload-url",
      handler: async (req, res, { id }) => {
        const video = newObject(state, "share-video");
        const poster = newObject(state, "share-poster");
        store(state).shares.set(id, {
          videoObject: video.id,
          posterObject: poster.id,
        });
        sendJson(res, 200, {
          videoUploadUrl: video.url,
          posterUploadUrl: poster.url,
        });
      },
    },
    {
      method: "POST",
      path: "/api/v1/shares/:id/video",
      handler: async (req, res, { id }) => {
        const share = store(state).shares.get(id);
        if (!share) return sendJson(res, 404, { error: "not_found" });
        const body = jsonBody(req, res);
        if (!body) return;
        if (!objectBytes(state, share.videoObject))
          return sendJson(res, 409, { error: "no_video" });
        share.finalize = body;
        sendJson(res, 200, { ok: true });
      },
    },
    {
      method: "PUT",
      path: "/__objects/:id",
      handler: async (req, res, { id }) => {
        const object = store(state).objects.get(id);
        if (!object || req.query.get("sig") !== object.sig)
          return sendJson(res, 403, { error: "bad_signature" });
        if (req.headers.authorization)
          return sendJson(res, 400, { error: "authorization_not_allowed" });
        const declared = req.headers["content-length"];
        if (declared === undefined || Number(declared) !== req.rawBody.length)
          return sendJson(res, 411, { error: "length_mismatch" });
        const file = path.join(root, "objects", id);
        mkdirSync(path.dirname(file), { recursive: true });
        writeFileSync(file, req.rawBody);
        Object.assign(object, {
          file,
          bytes: req.rawBody.length,
          sha256: digest(req.rawBody),
          contentType: req.headers["content-type"],
        });
        sendEmpty(res, 200);
      },
    },
    {
      // { bytes, sha256, contentType, purpose } of a presigned object, without its content.
      method: "GET",
      path: "/__control/objects/:id",
      handler: async (req, res, { id }) => {
        const object = store(state).objects.get(id);
        if (!object?.file) return sendJson(res, 404, { error: "not_found" });
        const { bytes, sha256, contentType, purpose } = object;
        sendJson(res, 200, { bytes, sha256, contentType, purpose });
      },
    },
    {
      // The share's finalize body and its two objects' descriptions.
      method: "GET",
      path: "/__control/shares/:id/video",
      handler: async (req, res, { id }) => {
        const share = store(state).shares.get(id);
        if (!share) return sendJson(res, 404, { error: "not_found" });
        const describe = (objectId) => {
          const object = store(state).objects.get(objectId);
          return object?.file
            ? {
                bytes: object.bytes,
                sha256: object.sha256,
                contentType: object.contentType,
              }
            : null;
        };
        sendJson(res, 200, {
          finalize: share.finalize ?? null,
          video: describe(share.videoObject),
          poster: describe(share.posterObject),
        });
      },
    },
    {
      // Forgets the project's mix waveform, as a service that lost it would.
      method: "DELETE",
      path: "/__control/media/:projectId/waveform",
      handler: async (req, res, { projectId }) => {
        store(state).waveforms.delete(`${projectId}/mix`);
        sendEmpty(res, 204);
      },
    },
    {
      // { status, shareMediaKey?, streamBaseUrl? }
      method: "POST",
      path: "/__control/media/:projectId",
      handler: async (req, res, { projectId }) => {
        const body = jsonBody(req, res);
        if (!body) return;
        const media = mediaOf(store(state), projectId);
        clearTimeout(media.readyTimer);
        Object.assign(media, {
          status: body.status ?? media.status,
          shareMediaKey: body.shareMediaKey ?? media.shareMediaKey,
          streamBaseUrl: body.streamBaseUrl ?? media.streamBaseUrl,
        });
        const { status, shareMediaKey, streamBaseUrl } = media;
        sendJson(res, 200, { status, shareMediaKey, streamBaseUrl });
      },
    },
    {
      // { preparationMs }: how long the next finalized bundles stay "preparing".
      method: "POST",
      path: "/__control/media-preparation",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        const ms = Number(body.preparationMs);
        if (!Number.isFinite(ms) || ms < 0)
          return sendJson(res, 400, {
            error: "bad_request",
            detail: "preparationMs",
          });
        store(state).preparationMs = ms;
        sendJson(res, 200, { preparationMs: ms });
      },
    },
  ];
}
