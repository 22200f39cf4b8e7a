// Members of a project (the owner and every member, with their names as the service knows them),
// the owner's invitations by e-mail and the project's invitation link.
//
// Control: GET /__control/members/:projectId (members, invitations and link as stored).
import { jsonBody, sendEmpty, sendJson } from "../http.mjs";
import { mintToken, nowIso } from "../state.mjs";
import { projectFor, roleOf } from "./projects.mjs";

const ROLES = new Set(["editor", "viewer"]);

function memberOf(state, project, userId) {
  const user = state.users.get(userId);
  const out = {
    userId,
    name: user?.name ?? "",
    role: roleOf(project, userId),
    joinedAt: project.updatedAt,
  };
  if (user?.email) out.email = user.email;
  if (user?.image) out.avatarUrl = user.image;
  return out;
}

function team(state, projectId) {
  const all = state.area("team", () => new Map());
  if (!all.has(projectId)) all.set(projectId, { invites: [], link: null });
  return all.get(projectId);
}

function linkView(link) {
  return link
    ? {
        token: link.token,
        url: `velmiran://join/${link.token}`,
        enabled: true,
        role: link.role,
      }
    : { token: null, url: null, enabled: false, role: "editor" };
}

const roleFrom = (value) => (ROLES.has(value) ? value : "editor");

/** The project when the caller owns it; answers 403 NotOwner (or 404) otherwise. */
function ownedProject(state, req, res, id) {
  const project = projectFor(state, res, id, req.user);
  if (!project) return undefined;
  if (roleOf(project, req.user.id) === "owner") return project;
  sendJson(res, 403, { code: "NotOwner" });
  return undefined;
}

export function routes(state) {
  return [
    {
      method: "GET",
      path: "/api/v1/projects/:id/members",
      handler: async (req, res, { id }) => {
        const project = projectFor(state, res, id, req.user);
        if (!project) return;
        const ids = [project.ownerId, ...project.members.keys()];
        sendJson(res, 200, {
          members: ids.map((userId) => memberOf(state, project, userId)),
        });
      },
    },
    {
      // The owner changes a member's role.
      method: "PATCH",
      path: "/api/v1/projects/:id/members/:userId",
      handler: async (req, res, { id, userId }) => {
        const project = ownedProject(state, req, res, id);
        if (!project) return;
        const body = jsonBody(req, res);
        if (!body) return;
        if (!project.members.has(userId))
          return sendJson(res, 404, { code: "NotFound" });
        project.members.set(userId, roleFrom(body.role));
        sendEmpty(res, 204);
      },
    },
    {
      // The owner removes a member, or a member leaves ("me"); the owner cannot leave.
      method: "DELETE",
      path: "/api/v1/projects/:id/members/:userId",
      handler: async (req, res, { id, userId }) => {
        const project = projectFor(state, res, id, req.user);
        if (!project) return;
        const target = userId === "me" ? req.user.id : userId;
        const callerRole = roleOf(project, req.user.id);
        if (target === project.ownerId)
          return sendJson(res, 400, { code: "BadRequest" });
        if (target !== req.user.id && callerRole !== "owner")
          return sendJson(res, 403, { code: "NotOwner" });
        if (!project.members.delete(target))
          return sendJson(res, 404, { code: "NotFound" });
        sendEmpty(res, 204);
      },
    },
    {
      method: "GET",
      path: "/api/v1/projects/:id/invites",
      handler: async (req, res, { id }) => {
        const project = ownedProject(state, req, res, id);
        if (project)
          sendJson(res, 200, { invites: team(state, project.id).invites });
      },
    },
    {
      method: "POST",
      path: "/api/v1/projects/:id/invites",
      handler: async (req, res, { id }) => {
        const project = ownedProject(state, req, res, id);
        if (!project) return;
        const body = jsonBody(req, res);
        if (!body) return;
        if (
          typeof body.email !== "string" ||
          !/^[^@\s]+@[^@\s]+$/.test(body.email)
        )
          return sendJson(res, 400, { code: "BadRequest" });
        const invite = {
          inviteId: state.newId(),
          email: body.email,
          role: roleFrom(body.role),
          status: "pending",
          createdAt: nowIso(),
        };
        team(state, project.id).invites.push(invite);
        sendJson(res, 201, invite);
      },
    },
    {
      method: "DELETE",
      path: "/api/v1/projects/:id/invites/:inviteId",
      handler: async (req, res, { id, inviteId }) => {
        const project = ownedProject(state, req, res, id);
        if (!project) return;
        const held = team(state, project.id);
        const kept = held.invites.filter((i) => i.inviteId !== inviteId);
        if (kept.length === held.invites.length)
          return sendJson(res, 404, { code: "NotFound" });
        held.invites = kept;
        sendEmpty(res, 204);
      },
    },
    {
      method: "GET",
      path: "/api/v1/projects/:id/invite-link",
      handler: async (req, res, { id }) => {
        const project = ownedProject(state, req, res, id);
        if (project) sendJson(res, 200, linkView(team(state, project.id).link));
      },
    },
    {
      method: "POST",
      path: "/api/v1/projects/:id/invite-link",
      handler: async (req, res, { id }) => {
        const project = ownedProject(state, req, res, id);
        if (!project) return;
        const held = team(state, project.id);
        held.link = { token: mintToken(), role: roleFrom(req.body?.role) };
        sendJson(res, 200, linkView(held.link));
      },
    },
    {
      method: "DELETE",
      path: "/api/v1/projects/:id/invite-link",
      handler: async (req, res, { id }) => {
        const project = ownedProject(state, req, res, id);
        if (!project) return;
        const held = team(state, project.id);
        if (!held.link) return sendJson(res, 404, { code: "NotFound" });
        held.link = null;
        sendEmpty(res, 204);
      },
    },
    {
      method: "GET",
      path: "/__control/members/:projectId",
      handler: async (req, res, { projectId }) => {
        const project = state.projects.get(projectId);
        if (!project) return sendJson(res, 404, { error: "not_found" });
        const held = team(state, projectId);
        sendJson(res, 200, {
          members: Object.fromEntries(project.members),
          invites: held.invites,
          link: linkView(held.link),
        });
      },
    },
  ];
}
