// The log of the operations a project's room applied, in pages (optionally with each gesture
// collapsed into one item), and the shared content as it stood after a given sequence number.
import { sendJson } from "../http.mjs";
import { projectFor } from "./projects.mjs";
import { applyOperation, roomOf } from "./room.mjs";

function plainItem(entry) {
  const item = {
    seq: entry.seq,
    opId: entry.opId,
    authorId: entry.authorId,
    authorName: entry.authorName,
    entity: entry.entity,
    action: entry.action,
    createdAt: entry.createdAt,
  };
  for (const field of ["entityKey", "data", "gestureId"])
    if (entry[field] !== undefined) item[field] = entry[field];
  return item;
}

function gestureItem(run) {
  const parts = new Map();
  for (const entry of run) {
    const key = `${entry.entity}|${entry.action}|${entry.created}`;
    const part = parts.get(key) ?? {
      entity: entry.entity,
      action: entry.action,
      created: entry.created,
      n: 0,
    };
    part.n += 1;
    parts.set(key, part);
  }
  const last = run[run.length - 1];
  return {
    kind: "gesture",
    seq: last.seq,
    seqFirst: run[0].seq,
    authorId: last.authorId,
    authorName: last.authorName,
    gestureId: last.gestureId,
    breakdown: [...parts.values()],
    count: run.length,
    createdAt: last.createdAt,
  };
}

/** Consecutive entries of one gesture and author become one item when there are several. */
function collapsed(entries) {
  const items = [];
  let run = [];
  const close = () => {
    if (run.length > 1) items.push(gestureItem(run));
    else items.push(...run.map(plainItem));
    run = [];
  };
  for (const entry of entries) {
    const head = run[0];
    if (
      head &&
      (!entry.gestureId ||
        entry.gestureId !== head.gestureId ||
        entry.authorId !== head.authorId)
    )
      close();
    if (entry.gestureId) run.push(entry);
    else items.push(plainItem(entry));
  }
  close();
  return items;
}

function page(room, query) {
  const limit = Math.max(1, Math.min(200, Number(query.get("limit")) || 50));
  const before = query.has("before") ? Number(query.get("before")) : Infinity;
  const older = room.log.filter((entry) => entry.seq < before);
  const items =
    query.get("collapse") === "gesture"
      ? collapsed(older)
      : older.map(plainItem);
  const ops = items.slice(-limit);
  const first = ops[0];
  const nextBefore =
    items.length > ops.length && first ? (first.seqFirst ?? first.seq) : null;
  return { ops, nextBefore };
}

/** The content after the logged operation `seq`, replayed from the room's first content. */
function stateAt(room, seq) {
  if (seq !== 0 && !room.log.some((entry) => entry.seq === seq))
    return undefined;
  const content = structuredClone(room.base);
  for (const entry of room.log) {
    if (entry.seq > seq) break;
    const { entity, action, entityKey: id, data } = entry;
    applyOperation(content, {
      entity,
      action,
      id,
      data: structuredClone(data),
    });
  }
  return content;
}

export function routes(state) {
  return [
    {
      method: "GET",
      path: "/api/v1/projects/:id/ops",
      handler: async (req, res, { id }) => {
        const project = projectFor(state, res, id, req.user);
        if (project)
          sendJson(res, 200, page(roomOf(state, project), req.query));
      },
    },
    {
      method: "GET",
      path: "/api/v1/projects/:id/state-at",
      handler: async (req, res, { id }) => {
        const project = projectFor(state, res, id, req.user);
        if (!project) return;
        const room = roomOf(state, project);
        const seq = Number(req.query.get("seq"));
        if (!Number.isInteger(seq) || seq < 0 || seq > room.seq)
          return sendJson(res, 400, { error: "no_such_point" });
        if (seq < room.horizon)
          return sendJson(res, 409, { error: "beyond_history" });
        const doc = stateAt(room, seq);
        if (!doc) return sendJson(res, 400, { error: "no_such_point" });
        sendJson(res, 200, { doc });
      },
    },
  ];
}
