// Public presentation links of a project: create, list, delete. The video upload of a share is
// in media.mjs.
import { jsonBody, sendEmpty, sendJson } from "../http.mjs";
import { mintToken, nowIso } from "../state.mjs";
import { roleOf } from "./projects.mjs";

function shares(state) {
  return state.area("shares", () => new Map());
}

function validScope(scope) {
  if (scope?.kind === "whole") return true;
  if (scope?.kind === "loop")
    return typeof scope.loopId === "string" && scope.loopId !== "";
  if (scope?.kind === "range") {
    return (
      Number.isFinite(scope.startSec) &&
      Number.isFinite(scope.endSec) &&
      scope.startSec >= 0 &&
      scope.endSec > scope.startSec
    );
  }
  return false;
}

export function routes(state) {
  return [
    {
      method: "POST",
      path: "/api/v1/shares",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        const project = state.projects.get(body.projectId);
        if (!project || !roleOf(project, req.user.id))
          return sendJson(res, 404, { error: "not_found" });
        if (!validScope(body.scope))
          return sendJson(res, 400, { error: "bad_scope" });
        const token = mintToken();
        const share = {
          id: state.newId(),
          projectId: project.id,
          token,
          url: `${state.origin}/s/${token}`,
          expiresAt: null,
          hasPassword:
            typeof body.password === "string" && body.password !== "",
          scope: body.scope,
          label: typeof body.label === "string" ? body.label : null,
          createdAt: nowIso(),
        };
        shares(state).set(share.id, {
          share,
          ownerId: req.user.id,
          password: body.password ?? null,
        });
        sendJson(res, 201, share);
      },
    },
    {
      method: "GET",
      path: "/api/v1/shares",
      handler: async (req, res) => {
        const mine = [...shares(state).values()].filter(
          (entry) => entry.ownerId === req.user.id,
        );
        sendJson(res, 200, { shares: mine.map((entry) => entry.share) });
      },
    },
    {
      method: "DELETE",
      path: "/api/v1/shares/:id",
      handler: async (req, res, { id }) => {
        const entry = shares(state).get(id);
        if (!entry || entry.ownerId !== req.user.id)
          return sendJson(res, 404, { error: "not_found" });
        shares(state).delete(id);
        sendEmpty(res, 204);
      },
    },
  ];
}
