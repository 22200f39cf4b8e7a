// Cloud transcription: the multipart upload that creates a job, jobs that move through their
// stages on a timer (or only when a test moves them), polling, cancel and the live stream. The
// transcript is scripted.
//
// Control (tests): POST /__control/transcriptions/config { stepMs, steps: [{ status, progress }],
// auto: bool, result, detectedLang, failWith: { code, message } | null, partialReason };
// GET /__control/transcriptions lists the jobs (payload, audio size and head);
// POST /__control/transcriptions/:jobId { status, progress, result, errorCode, errorMessage,
// partialReason } moves one job.
import { jsonBody, multipartParts, sendEmpty, sendJson } from "../http.mjs";

const TERMINAL = new Set(["done", "done_partial", "failed", "canceled"]);

/** Two voices, a question and its answer: enough to see speakers become roles. */
export const SCRIPTED_TRANSCRIPT = {
  version: 3,
  language: "fr",
  speakers: [{ id: "A" }, { id: "B" }],
  words: [
    { text: "Tu", startMs: 200, endMs: 350, confidence: 0.98, speakerId: "A" },
    {
      text: "viens",
      startMs: 380,
      endMs: 700,
      confidence: 0.97,
      speakerId: "A",
    },
    { text: "ce", startMs: 730, endMs: 850, confidence: 0.95, speakerId: "A" },
    {
      text: "soir ?",
      startMs: 880,
      endMs: 1300,
      confidence: 0.96,
      speakerId: "A",
    },
    {
      text: "Oui,",
      startMs: 1900,
      endMs: 2200,
      confidence: 0.99,
      speakerId: "B",
    },
    {
      text: "bien",
      startMs: 2250,
      endMs: 2500,
      confidence: 0.94,
      speakerId: "B",
    },
    {
      text: "sûr.",
      startMs: 2530,
      endMs: 2900,
      confidence: 0.93,
      speakerId: "B",
    },
  ],
};

function store(state) {
  return state.area("transcription", () => ({
    config: {
      stepMs: 150,
      steps: [
        { status: "uploading", progress: 10 },
        { status: "transcribing", progress: 40 },
        { status: "transcribed", progress: 90 },
      ],
      auto: true,
      result: SCRIPTED_TRANSCRIPT,
      detectedLang: "fr",
      failWith: null,
      partialReason: null,
    },
    jobs: new Map(), // jobId → Job
    sockets: new Map(), // jobId → Set(ws)
  }));
}

function publicView(job) {
  return {
    jobId: job.id,
    status: job.status,
    progress: job.progress,
    detectedLang: job.detectedLang,
    result: ["transcribed", "done", "done_partial"].includes(job.status)
      ? job.result
      : null,
    partialReason: job.partialReason,
    errorCode: job.errorCode,
    errorMessage: job.errorMessage,
  };
}

function messageOf(job) {
  const base = { jobId: job.id, status: job.status, progress: job.progress };
  switch (job.status) {
    case "transcribed":
      return { ...base, type: "transcribed", result: job.result };
    case "done":
    case "done_partial":
      return {
        ...base,
        type: job.status,
        result: job.result,
        partialReason: job.partialReason,
      };
    case "failed":
      return {
        ...base,
        type: "error",
        code: job.errorCode,
        message: job.errorMessage,
      };
    case "canceled":
      return { ...base, type: "canceled" };
    default:
      return { ...base, type: "state", detectedLang: job.detectedLang };
  }
}

function broadcast(state, job) {
  const message = JSON.stringify(messageOf(job));
  for (const ws of store(state).sockets.get(job.id) ?? []) {
    ws.send(message);
    if (TERMINAL.has(job.status)) ws.close(1000, "terminal");
  }
}

function update(state, job, change) {
  Object.assign(job, change);
  if (TERMINAL.has(job.status)) clearTimeout(job.timer);
  broadcast(state, job);
}

/** Through the configured stages, then done (or failed). */
function advance(state, job, step = 0) {
  const { config } = store(state);
  if (!config.auto) return;
  job.timer = setTimeout(() => {
    if (TERMINAL.has(job.status)) return;
    if (step < config.steps.length) {
      update(state, job, {
        ...config.steps[step],
        detectedLang: config.detectedLang,
      });
      advance(state, job, step + 1);
    } else if (config.failWith)
      update(state, job, {
        status: "failed",
        errorCode: config.failWith.code,
        errorMessage: config.failWith.message,
      });
    else
      update(state, job, {
        status: config.partialReason ? "done_partial" : "done",
        progress: 100,
        partialReason: config.partialReason,
      });
  }, config.stepMs);
}

function jobFor(state, res, jobId, user) {
  const job = store(state).jobs.get(jobId);
  if (job && job.userId === user.id) return job;
  sendJson(res, 404, { error: "not_found" });
  return undefined;
}

async function create(state, req, res) {
  const parts = multipartParts(req);
  const payloadPart = parts.find((p) => p.name === "payload");
  const audioPart = parts.find((p) => p.name === "audio");
  if (!payloadPart || !audioPart || audioPart.filename !== "audio.m4a")
    return sendJson(res, 400, {
      error: "bad_request",
      detail: "payload and audio parts",
    });
  let payload;
  try {
    payload = JSON.parse(payloadPart.data.toString("utf8"));
  } catch {
    return sendJson(res, 400, { error: "bad_request", detail: "payload" });
  }
  if (payload?.mode !== "transcribe")
    return sendJson(res, 400, { error: "bad_request", detail: "mode" });
  const jobs = store(state).jobs;
  for (const job of jobs.values())
    if (job.userId === req.user.id && !TERMINAL.has(job.status))
      return sendJson(res, 409, {
        code: "job_in_progress",
        activeJobId: job.id,
      });
  const { config } = store(state);
  const job = {
    id: state.newId(),
    userId: req.user.id,
    payload,
    audio: audioPart.data,
    audioType: audioPart.type,
    status: "pending",
    progress: 0,
    detectedLang: null,
    result: config.result,
    partialReason: null,
    errorCode: null,
    errorMessage: null,
  };
  jobs.set(job.id, job);
  advance(state, job);
  sendJson(res, 201, {
    jobId: job.id,
    status: job.status,
    wsUrl: `${state.origin.replace(/^http/, "ws")}/api/v1/transcriptions/${job.id}/stream`,
  });
}

export function routes(state) {
  return [
    {
      method: "POST",
      path: "/api/v1/transcriptions",
      handler: (req, res) => create(state, req, res),
    },
    {
      method: "GET",
      path: "/api/v1/transcriptions/:jobId",
      handler: async (req, res, params) => {
        const job = jobFor(state, res, params.jobId, req.user);
        if (job) sendJson(res, 200, publicView(job));
      },
    },
    {
      method: "DELETE",
      path: "/api/v1/transcriptions/:jobId",
      handler: async (req, res, params) => {
        const job = jobFor(state, res, params.jobId, req.user);
        if (!job) return;
        if (!TERMINAL.has(job.status))
          update(state, job, { status: "canceled" });
        sendEmpty(res, 204);
      },
    },
    {
      method: "POST",
      path: "/__control/transcriptions/config",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        Object.assign(store(state).config, body);
        sendJson(res, 200, store(state).config);
      },
    },
    {
      method: "GET",
      path: "/__control/transcriptions",
      handler: async (req, res) => {
        const jobs = [...store(state).jobs.values()].map((job) => ({
          ...publicView(job),
          userId: job.userId,
          payload: job.payload,
          audioType: job.audioType,
          audioBytes: job.audio.length,
          audioHead: job.audio.subarray(0, 12).toString("latin1"),
        }));
        sendJson(res, 200, { jobs });
      },
    },
    {
      method: "POST",
      path: "/__control/transcriptions/:jobId",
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
      path: "/api/v1/transcriptions/:jobId/stream",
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
