// The usage analytics endpoint: gzip-compressed batches of events, no bearer. Answers 200 with
// an empty `rejected` list unless a test scripted other answers.
//
// Control: POST /__control/analytics/responses { statuses: [{ status, body?, headers? }] } (used
// in order, one per batch); GET /__control/analytics/events → { events, batches }.
import { gunzipSync } from "node:zlib";
import { jsonBody, sendJson, sendEmpty } from "../http.mjs";

function store(state) {
  return state.area("analytics", () => ({
    events: [],
    batches: [],
    responses: [],
  }));
}

function decode(req) {
  const raw =
    req.headers["content-encoding"] === "gzip"
      ? gunzipSync(req.rawBody)
      : req.rawBody;
  return JSON.parse(raw.toString("utf8"));
}

export function routes(state) {
  return [
    {
      method: "POST",
      path: "/api/analytics/events",
      auth: "none",
      handler: async (req, res) => {
        const analytics = store(state);
        let batch;
        try {
          batch = decode(req);
        } catch {
          return sendJson(res, 400, { error: "bad_batch" });
        }
        if (!Array.isArray(batch?.events))
          return sendJson(res, 400, { error: "bad_batch" });
        const scripted = analytics.responses.shift();
        if (scripted && scripted.status !== 200) {
          if (scripted.body === undefined)
            return sendEmpty(res, scripted.status, scripted.headers);
          return sendJson(
            res,
            scripted.status,
            scripted.body,
            scripted.headers,
          );
        }
        analytics.batches.push({
          batchId: req.headers["x-batch-id"] ?? null,
          clientVersion: req.headers["x-client-version"] ?? null,
          clientSentAt: batch.clientSentAt ?? null,
          count: batch.events.length,
        });
        analytics.events.push(...batch.events);
        sendJson(res, 200, scripted?.body ?? { rejected: [] });
      },
    },
    {
      method: "POST",
      path: "/__control/analytics/responses",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        store(state).responses.push(...(body.statuses ?? []));
        sendJson(res, 200, { queued: store(state).responses.length });
      },
    },
    {
      method: "GET",
      path: "/__control/analytics/events",
      handler: async (req, res) => {
        const { events, batches } = store(state);
        sendJson(res, 200, { events, batches });
      },
    },
  ];
}
