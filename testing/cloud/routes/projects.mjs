// Cloud projects: list, create, read, versioned whole saves, private pushes, delete. A project's
// document is one: its room's operations change its shared content, a whole save replaces it
// (the room's too), and the owner's private push replaces everything else, which every member
// then reads.
import { jsonBody, sendEmpty, sendJson } from "../http.mjs";
import { nowIso } from "../state.mjs";
import { contentReplaced } from "./room.mjs";

const ROLES = new Set(["owner", "editor", "viewer"]);

/** { id, name, ownerId, members: Map(userId → role), document, version, updatedAt, privateDocuments } */
export function createProject(
  state,
  { id, name, ownerId, members = [], document = {}, version = 1 },
) {
  const project = {
    id: id ?? state.newId(),
    name: name ?? document?.metadata?.name ?? "Sans titre",
    ownerId,
    members: new Map(members.map((m) => [m.userId, m.role])),
    document,
    version,
    updatedAt: nowIso(),
    privateDocuments: new Map(),
  };
  state.projects.set(project.id, project);
  return project;
}

// The shared content and the view state of each member: what a private push leaves alone.
const SHARED = [
  "adaptation",
  "phrases",
  "roles",
  "bookmarks",
  "customSigns",
  "loops",
  "roleCategories",
];
const SHARED_IN = {
  metadata: ["name", "author", "description", "updatedAt"],
  timeline: [
    "startTimecodeOffset",
    "tracks",
    "playheadPosition",
    "zoom",
    "pixelsPerSecond",
    "scrollPosition",
    "selectedPhraseId",
    "activeRoleId",
    "activeTrackId",
    "waveform",
  ],
  video: ["currentTime", "isPlaying", "isMuted", "volume", "playbackSpeed"],
};

/** `document` with every field of `pushed` but the shared ones. */
function withPrivateFields(document, pushed) {
  const out = structuredClone(pushed);
  for (const key of SHARED) {
    if (key in document) out[key] = document[key];
    else delete out[key];
  }
  for (const [section, keys] of Object.entries(SHARED_IN)) {
    const kept = document[section] ?? {};
    const merged = { ...(out[section] ?? {}) };
    for (const key of keys) {
      if (key in kept) merged[key] = kept[key];
      else delete merged[key];
    }
    out[section] = merged;
  }
  return out;
}

export function roleOf(project, userId) {
  if (project.ownerId === userId) return "owner";
  return project.members.get(userId);
}

/** The project if the caller may see it; answers 404 and returns undefined otherwise. */
export function projectFor(state, res, id, user) {
  const project = state.projects.get(id);
  if (project && roleOf(project, user.id)) return project;
  sendJson(res, 404, { error: "not_found" });
  return undefined;
}

export function summaryOf(project, userId) {
  return {
    id: project.id,
    name: project.name,
    version: project.version,
    updatedAt: project.updatedAt,
    ownerId: project.ownerId,
    role: roleOf(project, userId),
  };
}

function controlView(project) {
  return {
    ...summaryOf(project, project.ownerId),
    members: [...project.members].map(([userId, role]) => ({ userId, role })),
    document: project.document,
    privateDocuments: Object.fromEntries(project.privateDocuments),
  };
}

export function routes(state) {
  return [
    {
      method: "GET",
      path: "/api/v1/projects",
      handler: async (req, res) => {
        const projects = [...state.projects.values()]
          .filter((project) => roleOf(project, req.user.id))
          .map((project) => summaryOf(project, req.user.id));
        sendJson(res, 200, { projects });
      },
    },
    {
      method: "POST",
      path: "/api/v1/projects",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        if (
          typeof body.id !== "string" ||
          !body.id ||
          typeof body.document !== "object" ||
          !body.document
        ) {
          return sendJson(res, 400, { error: "bad_request" });
        }
        if (state.projects.has(body.id))
          return sendJson(res, 409, { error: "exists" });
        const project = createProject(state, {
          id: body.id,
          name: typeof body.name === "string" ? body.name : undefined,
          ownerId: req.user.id,
          document: body.document,
        });
        sendJson(res, 201, summaryOf(project, req.user.id));
      },
    },
    {
      method: "GET",
      path: "/api/v1/projects/:id",
      handler: async (req, res, { id }) => {
        const project = projectFor(state, res, id, req.user);
        if (project)
          sendJson(res, 200, {
            ...summaryOf(project, req.user.id),
            document: project.document,
          });
      },
    },
    {
      method: "PUT",
      path: "/api/v1/projects/:id",
      handler: async (req, res, { id }) => {
        const project = projectFor(state, res, id, req.user);
        if (!project) return;
        if (roleOf(project, req.user.id) === "viewer")
          return sendJson(res, 403, { code: "NotEditor" });
        const body = jsonBody(req, res);
        if (!body) return;
        if (typeof body.document !== "object" || !body.document)
          return sendJson(res, 400, { error: "bad_request" });
        const expected = Number(req.headers["if-match"]);
        if (
          req.headers["if-match"] === undefined ||
          expected !== project.version
        ) {
          return sendJson(res, 409, {
            detail: { serverVersion: project.version },
          });
        }
        project.document = body.document;
        contentReplaced(state, project);
        if (typeof body.name === "string") project.name = body.name;
        project.version += 1;
        project.updatedAt = nowIso();
        sendJson(res, 200, {
          version: project.version,
          updatedAt: project.updatedAt,
        });
      },
    },
    {
      method: "PUT",
      path: "/api/v1/projects/:id/private",
      handler: async (req, res, { id }) => {
        const project = projectFor(state, res, id, req.user);
        if (!project) return;
        if (roleOf(project, req.user.id) !== "owner")
          return sendJson(res, 403, { code: "NotOwner" });
        const body = jsonBody(req, res);
        if (!body) return;
        if (typeof body.document !== "object" || !body.document)
          return sendJson(res, 400, { error: "bad_request" });
        project.privateDocuments.set(req.user.id, body.document);
        project.document = withPrivateFields(project.document, body.document);
        sendJson(res, 200, { updatedAt: nowIso() });
      },
    },
    {
      method: "DELETE",
      path: "/api/v1/projects/:id",
      handler: async (req, res, { id }) => {
        const project = projectFor(state, res, id, req.user);
        if (!project) return;
        if (roleOf(project, req.user.id) !== "owner")
          return sendJson(res, 403, { code: "NotOwner" });
        state.projects.delete(id);
        sendEmpty(res, 204);
      },
    },
    {
      // { id?, name?, ownerId, members: [{ userId, role }], document, version? }
      method: "POST",
      path: "/__control/projects",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        if (!state.users.has(body.ownerId))
          return sendJson(res, 400, { error: "unknown owner" });
        if (
          (body.members ?? []).some(
            (m) => !state.users.has(m.userId) || !ROLES.has(m.role),
          )
        ) {
          return sendJson(res, 400, { error: "bad member" });
        }
        sendJson(res, 200, controlView(createProject(state, body)));
      },
    },
    {
      method: "GET",
      path: "/__control/projects/:id",
      handler: async (req, res, { id }) => {
        const project = state.projects.get(id);
        if (!project) return sendJson(res, 404, { error: "not_found" });
        sendJson(res, 200, controlView(project));
      },
    },
    {
      // Moves a project on as another client would: { version?, document?, name? }
      method: "PATCH",
      path: "/__control/projects/:id",
      handler: async (req, res, { id }) => {
        const project = state.projects.get(id);
        if (!project) return sendJson(res, 404, { error: "not_found" });
        const body = jsonBody(req, res);
        if (!body) return;
        if (body.document) {
          project.document = body.document;
          contentReplaced(state, project);
        }
        if (typeof body.name === "string") project.name = body.name;
        project.version = body.version ?? project.version + 1;
        project.updatedAt = nowIso();
        sendJson(res, 200, controlView(project));
      },
    },
  ];
}
