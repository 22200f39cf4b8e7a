// Cloud separation: upload tickets and presigned PUTs, finalised or multipart uploads, jobs that
// move through their states on a timer, their live stream and polling, cancel, stem downloads.
//
// Control (tests): POST /__control/separations/config { stepMs, progress: [..], ticket: bool,
// failWith: { code, message } | null }; POST /__control/separations/seed { userId, stems:
// [{ kind, file }] } makes a finished job whose stems are read from files; GET
// /__control/separations lists the jobs (payload, audio size, status); POST
// /__control/separations/:jobId { status, progress, errorCode, errorMessage } moves one job.
import { createReadStream, statSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { jsonBody, multipartParts, sendEmpty, sendJson } from "../http.mjs";

const TERMINAL = new Set(["done", "failed", "canceled"]);
const STEM_KINDS = ["instrumental", "voice"];

function store(state) {
  return state.area("separation", () => ({
    config: {
      stepMs: 150,
      progress: [15, 40, 65, 90],
      ticket: true,
      failWith: null,
    },
    uploads: new Map(), // uploadId → { token, objectId, userId }
    objects: new Map(), // objectId → Buffer (presigned PUTs)
    jobs: new Map(), // jobId → Job
    sockets: new Map(), // jobId → Set(ws)
  }));
}

function publicView(job) {
  const view = {
    jobId: job.id,
    status: job.status,
    progress: job.progress,
    etaSeconds: job.etaSeconds,
  };
  if (job.status === "done") view.stems = job.stems.map(stemView);
  if (job.status === "failed") {
    view.errorCode = job.errorCode;
    view.errorMessage = job.errorMessage;
  }
  return view;
}

function stemView(stem) {
  return {
    kind: stem.kind,
    downloadUrl: stem.downloadUrl,
    sizeBytes: stem.sizeBytes,
  };
}

function messageOf(job) {
  if (job.status === "done")
    return { type: "done", jobId: job.id, stems: job.stems.map(stemView) };
  if (job.status === "failed")
    return {
      type: "error",
      jobId: job.id,
      code: job.errorCode,
      message: job.errorMessage,
    };
  if (job.status === "canceled") return { type: "canceled", jobId: job.id };
  return {
    type: "state",
    jobId: job.id,
    status: job.status,
    progress: job.progress,
    etaSeconds: job.etaSeconds,
  };
}

function broadcast(state, job) {
  const message = JSON.stringify(messageOf(job));
  for (const ws of store(state).sockets.get(job.id) ?? []) {
    ws.send(message);
    if (TERMINAL.has(job.status)) ws.close(1000, "terminal");
  }
}

function stemsOf(state, job, sources) {
  return sources.map(({ kind, bytes, file }) => ({
    kind,
    bytes,
    file,
    sizeBytes: file ? statSync(file).size : bytes.length,
    downloadUrl: `${state.origin}/api/v1/separations/${job.id}/stems/${kind}`,
  }));
}

/**
 * The stand-in's "separation" of a 16-bit PCM WAV: the voice is the audio as sent, the music and
 * effects an 880 Hz tone of the same format and length, so a test hears which one plays.
 */
export function separatedStems(wav) {
  const format = wav.indexOf("fmt ");
  const data = wav.indexOf("data");
  if (format < 0 || data < 0) return { voice: wav, instrumental: wav };
  const channels = wav.readUInt16LE(format + 10);
  const rate = wav.readUInt32LE(format + 12);
  const bytes = Math.min(wav.readUInt32LE(data + 4), wav.length - data - 8);
  const frames = Math.floor(bytes / (2 * channels));
  const tone = Buffer.from(wav.subarray(0, data + 8 + frames * 2 * channels));
  for (let frame = 0; frame < frames; frame++) {
    const sample = Math.round(
      8000 * Math.sin((2 * Math.PI * 880 * frame) / rate),
    );
    for (let c = 0; c < channels; c++)
      tone.writeInt16LE(sample, data + 8 + (frame * channels + c) * 2);
  }
  return { voice: wav, instrumental: tone };
}

function update(state, job, change) {
  Object.assign(job, change);
  if (job.status === "done" && !job.stems) {
    const separated = separatedStems(job.audio);
    job.stems = stemsOf(
      state,
      job,
      STEM_KINDS.map((kind) => ({ kind, bytes: separated[kind] })),
    );
  }
  if (TERMINAL.has(job.status)) clearTimeout(job.timer);
  broadcast(state, job);
}

/** Queued, then running through the configured percentages, then done (or failed). */
function advance(state, job, step = 0) {
  const { config } = store(state);
  job.timer = setTimeout(() => {
    if (TERMINAL.has(job.status)) return;
    if (step < config.progress.length) {
      const left = config.progress.length - step;
      update(state, job, {
        status: "running",
        progress: config.progress[step],
        etaSeconds: Math.ceil((left * config.stepMs) / 1000),
      });
      advance(state, job, step + 1);
    } else if (config.failWith) {
      update(state, job, {
        status: "failed",
        errorCode: config.failWith.code,
        errorMessage: config.failWith.message,
      });
    } else update(state, job, { status: "done", progress: 100, etaSeconds: 0 });
  }, config.stepMs);
}

function createJob(state, user, payload, audio) {
  const job = {
    id: state.newId(),
    userId: user.id,
    payload,
    audio,
    status: "queued",
    progress: 0,
    etaSeconds: null,
    stems: null,
  };
  store(state).jobs.set(job.id, job);
  advance(state, job);
  return job;
}

function activeJobOf(state, user) {
  for (const job of store(state).jobs.values())
    if (job.userId === user.id && !TERMINAL.has(job.status)) return job;
  return undefined;
}

function jobFor(state, res, jobId, user) {
  const job = store(state).jobs.get(jobId);
  if (job && job.userId === user.id) return job;
  sendJson(res, 404, { error: "not_found" });
  return undefined;
}

function answerCreated(state, res, job) {
  const wsOrigin = state.origin.replace(/^http/, "ws");
  sendJson(res, 201, {
    jobId: job.id,
    status: job.status,
    wsUrl: `${wsOrigin}/api/v1/separations/${job.id}/stream`,
  });
}

async function finalize(state, req, res) {
  const areaStore = store(state);
  let payload;
  let audio;
  if ((req.headers["content-type"] ?? "").startsWith("multipart/form-data")) {
    const parts = multipartParts(req);
    const payloadPart = parts.find((p) => p.name === "payload");
    const audioPart = parts.find((p) => p.name === "audio");
    if (!payloadPart || !audioPart || audioPart.filename !== "audio.wav")
      return sendJson(res, 400, {
        error: "bad_request",
        detail: "payload and audio parts",
      });
    payload = JSON.parse(payloadPart.data.toString("utf8"));
    audio = audioPart.data;
  } else {
    const body = jsonBody(req, res);
    if (!body) return;
    const upload = areaStore.uploads.get(body.uploadId);
    if (
      !upload ||
      upload.token !== body.uploadToken ||
      upload.userId !== req.user.id
    )
      return sendJson(res, 403, {
        error: "forbidden",
        detail: "unknown upload",
      });
    audio = areaStore.objects.get(upload.objectId);
    if (!audio)
      return sendJson(res, 400, {
        error: "bad_request",
        detail: "nothing uploaded",
      });
    areaStore.uploads.delete(body.uploadId);
    payload = body.payload;
  }
  const active = activeJobOf(state, req.user);
  if (active)
    return sendJson(res, 409, {
      code: "job_in_progress",
      activeJobId: active.id,
    });
  answerCreated(state, res, createJob(state, req.user, payload, audio));
}

function sendStem(res, stem) {
  res.writeHead(200, {
    "Content-Type": "audio/wav",
    "Content-Length": stem.sizeBytes,
  });
  if (stem.file)
    createReadStream(stem.file, { highWaterMark: 1 << 20 }).pipe(res);
  else res.end(stem.bytes);
}

export function routes(state) {
  return [
    {
      method: "POST",
      path: "/api/v1/separations/upload-url",
      handler: async (req, res) => {
        const areaStore = store(state);
        if (!areaStore.config.ticket)
          return sendJson(res, 404, { error: "not_found" });
        const body = jsonBody(req, res);
        if (!body) return;
        if (!Number.isInteger(body.sizeBytes) || body.sizeBytes < 0)
          return sendJson(res, 400, {
            error: "bad_request",
            detail: "sizeBytes",
          });
        const upload = {
          token: randomBytes(16).toString("hex"),
          objectId: state.newId(),
          userId: req.user.id,
        };
        const uploadId = state.newId();
        areaStore.uploads.set(uploadId, upload);
        sendJson(res, 200, {
          uploadId,
          uploadUrl: `${state.origin}/__objects/separation/${upload.objectId}?sig=${randomBytes(8).toString("hex")}`,
          uploadToken: upload.token,
        });
      },
    },
    {
      method: "PUT",
      path: "/__objects/separation/:objectId",
      auth: "none",
      handler: async (req, res, params) => {
        if (req.headers.authorization)
          return sendJson(res, 400, {
            error: "authorization sent to the storage",
          });
        if (req.headers["content-type"] !== "audio/wav")
          return sendJson(res, 400, {
            error: "content type audio/wav expected",
          });
        store(state).objects.set(params.objectId, req.rawBody);
        sendEmpty(res, 200);
      },
    },
    {
      method: "POST",
      path: "/api/v1/separations",
      handler: (req, res) => finalize(state, req, res),
    },
    {
      method: "GET",
      path: "/api/v1/separations/:jobId",
      handler: async (req, res, params) => {
        const job = jobFor(state, res, params.jobId, req.user);
        if (job) sendJson(res, 200, publicView(job));
      },
    },
    {
      method: "DELETE",
      path: "/api/v1/separations/:jobId",
      handler: async (req, res, params) => {
        const job = jobFor(state, res, params.jobId, req.user);
        if (!job) return;
        if (!TERMINAL.has(job.status))
          update(state, job, { status: "canceled" });
        sendEmpty(res, 204);
      },
    },
    {
      method: "GET",
      path: "/api/v1/separations/:jobId/stems/:kind",
      handler: async (req, res, params) => {
        const job = jobFor(state, res, params.jobId, req.user);
        if (!job) return;
        const stem = job.stems?.find((s) => s.kind === params.kind);
        if (!stem) return sendJson(res, 404, { error: "not_found" });
        sendStem(res, stem);
      },
    },
    {
      method: "POST",
      path: "/__control/separations/config",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        Object.assign(store(state).config, body);
        sendJson(res, 200, store(state).config);
      },
    },
    {
      method: "POST",
      path: "/__control/separations/seed",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        const job = {
          id: state.newId(),
          userId: body.userId,
          status: "done",
          progress: 100,
          etaSeconds: 0,
        };
        job.stems = stemsOf(state, job, body.stems);
        store(state).jobs.set(job.id, job);
        sendJson(res, 200, publicView(job));
      },
    },
    {
      method: "GET",
      path: "/__control/separations",
      handler: async (req, res) => {
        const jobs = [...store(state).jobs.values()].map((job) => ({
          ...publicView(job),
          userId: job.userId,
          payload: job.payload,
          audioBytes: job.audio?.length ?? 0,
        }));
        sendJson(res, 200, { jobs });
      },
    },
    {
      method: "POST",
      path: "/__control/separations/:jobId",
      handler: async (req, res, params) => {
        const body = jsonBody(req, res);
        if (!body) return;
        const job = store(state).jobs.get(params.jobId);
        if (!job) return sendJson(res, 404, { error: "not_found" });
        update(state, job, body);
        sendJson(res, 200, publicView(job));
      },
    },
  ];
}

export function sockets(state) {
  return [
    {
      path: "/api/v1/separations/:jobId/stream",
      handler: (ws, req, params) => {
        const job = store(state).jobs.get(params.jobId);
        if (!job || job.userId !== req.user.id)
          return ws.close(4404, "not_found");
        const watchers = store(state).sockets;
        if (!watchers.has(job.id)) watchers.set(job.id, new Set());
        watchers.get(job.id).add(ws);
        ws.on("close", () => watchers.get(job.id)?.delete(ws));
        ws.send(JSON.stringify(messageOf(job)));
        if (TERMINAL.has(job.status)) ws.close(1000, "terminal");
      },
    },
  ];
}
