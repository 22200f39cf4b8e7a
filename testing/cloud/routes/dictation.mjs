// Dictation: the short-lived token the cloud hands out, and a stand-in of the outside
// speech-to-text service on the same port (/__stt) that replays scripted turns as the audio it
// receives reaches their time.
//
// Control (tests): POST /__control/stt/script { turns: [{ atMs, turn_order, end_of_turn,
// words: [{ text, start, end, confidence }] }], finalTurn?: { turn_order, words },
// closeCode?, closeAtMs?, begin?: bool, maxSessionSeconds? }; GET /__control/stt/sessions lists
// the sessions: their query, audio frames and bytes, when the first audio arrived (ms since the
// epoch), the level of the audio between `fromMs` and `toMs` (?fromMs=&toMs=), and the texts
// the client sent.
import { sendJson, jsonBody } from "../http.mjs";
import { mintToken } from "../state.mjs";

const BYTES_PER_MS = 32; // 16 kHz, 16-bit mono

function store(state) {
  return state.area("dictation", () => ({
    script: {
      turns: [],
      finalTurn: null,
      closeCode: null,
      closeAtMs: null,
      begin: true,
      maxSessionSeconds: 600,
    },
    tokens: new Set(),
    sessions: [],
  }));
}

/** Root mean square of s16le samples from `fromMs` to `toMs`, in 0 … 1. */
function levelBetween(audio, fromMs, toMs) {
  const start = Math.min(audio.length, Math.floor(fromMs * BYTES_PER_MS));
  const end = Math.min(audio.length, Math.floor(toMs * BYTES_PER_MS));
  let sum = 0;
  let count = 0;
  for (let at = start; at + 1 < end; at += 2) {
    const sample = audio.readInt16LE(at) / 32768;
    sum += sample * sample;
    count++;
  }
  return count ? Math.sqrt(sum / count) : 0;
}

function sessionView(session, fromMs, toMs) {
  const audio = Buffer.concat(session.chunks);
  return {
    query: session.query,
    frames: session.chunks.length,
    frameSizes: [...new Set(session.chunks.map((c) => c.length))],
    audioBytes: audio.length,
    firstAudioAt: session.firstAudioAt,
    level: levelBetween(audio, fromMs, toMs),
    texts: session.texts,
    closeCode: session.closeCode,
  };
}

function turnMessage(turn) {
  return {
    type: "Turn",
    turn_order: turn.turn_order,
    end_of_turn: Boolean(turn.end_of_turn),
    words: turn.words,
  };
}

function sttSession(state, ws, req) {
  const { script, tokens, sessions } = store(state);
  const query = Object.fromEntries(req.query);
  if (!tokens.has(query.token)) return ws.close(1008, "invalid token");
  const session = { query, chunks: [], firstAudioAt: null, texts: [], closeCode: null };
  sessions.push(session);
  const pending = [...script.turns].sort((a, b) => a.atMs - b.atMs);
  let receivedMs = 0;
  let terminated = false;
  if (script.begin) ws.send(JSON.stringify({ type: "Begin", id: state.newId() }));
  ws.on("message", (data, isBinary) => {
    if (terminated) return;
    if (isBinary) {
      session.firstAudioAt ??= Date.now();
      session.chunks.push(Buffer.from(data));
      receivedMs += data.length / BYTES_PER_MS;
      while (pending.length && pending[0].atMs <= receivedMs)
        ws.send(JSON.stringify(turnMessage(pending.shift())));
      if (script.closeCode && script.closeAtMs !== null && receivedMs >= script.closeAtMs) {
        terminated = true;
        ws.close(script.closeCode, "scripted");
      }
      return;
    }
    const text = data.toString("utf8");
    session.texts.push(text);
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (message.type === "ForceEndpoint" && script.finalTurn)
      ws.send(
        JSON.stringify(turnMessage({ ...script.finalTurn, end_of_turn: true })),
      );
    if (message.type === "Terminate") {
      terminated = true;
      ws.send(JSON.stringify({ type: "Termination" }));
      ws.close(1000);
    }
  });
  ws.on("close", (code) => (session.closeCode = code));
}

export function routes(state) {
  return [
    {
      method: "POST",
      path: "/api/v1/dictation/token",
      handler: async (req, res) => {
        const { script, tokens } = store(state);
        const token = mintToken();
        tokens.add(token);
        sendJson(res, 200, {
          token,
          expiresAt: new Date(Date.now() + 600_000).toISOString(),
          maxSessionSeconds: script.maxSessionSeconds,
          wsUrl: `${state.origin.replace(/^http/, "ws")}/__stt`,
        });
      },
    },
    {
      method: "POST",
      path: "/__control/stt/script",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        Object.assign(store(state).script, body);
        sendJson(res, 200, store(state).script);
      },
    },
    {
      method: "GET",
      path: "/__control/stt/sessions",
      handler: async (req, res) => {
        const fromMs = Number(req.query.get("fromMs") ?? 0);
        const toMs = Number(req.query.get("toMs") ?? Infinity);
        sendJson(res, 200, {
          sessions: store(state).sessions.map((s) =>
            sessionView(s, fromMs, toMs),
          ),
        });
      },
    },
  ];
}

export function sockets(state) {
  return [
    {
      path: "/__stt",
      auth: "none",
      handler: (ws, req) => sttSession(state, ws, req),
    },
  ];
}
