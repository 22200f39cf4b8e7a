// Members of a project (the owner and every member, with their names as the service knows them),
// the owner's invitations by e-mail and the project's invitation link; the invitations a user
// received (those sent to their e-mail address), pushed to their user stream as they come and go;
// joining through the invitation link; the people the caller recently worked with.
//
// Control: GET /__control/members/:projectId (members, invitations and link as stored).
import { jsonBody, sendEmpty, sendJson } from "../http.mjs";
import { mintToken, nowIso } from "../state.mjs";
import { projectFor, roleOf, summaryOf } from "./projects.mjs";
import { pushToUser } from "./notifications.mjs";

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

const sameAddress = (a, b) =>
  Boolean(a) && Boolean(b) && a.toLowerCase() === b.toLowerCase();

function receivedView(state, project, invite) {
  const inviter = state.users.get(invite.invitedById);
  const out = {
    inviteId: invite.inviteId,
    projectId: project.id,
    projectName: project.name,
    role: invite.role,
    invitedById: invite.invitedById,
    invitedByName: inviter?.name ?? "",
    createdAt: invite.createdAt,
  };
  if (inviter?.image) out.avatarUrl = inviter.image;
  return out;
}

/** The pending invitations sent to the user's address, newest first. */
export function receivedInvitesOf(state, user) {
  const out = [];
  for (const project of state.projects.values())
    for (const invite of team(state, project.id).invites)
      if (invite.status === "pending" && sameAddress(invite.email, user.email))
        out.push(receivedView(state, project, invite));
  return out.sort((a, b) => b.createdAt.localeCompare(a.createdAt));
}

/** The people sharing a project with `userId`, with how many and when last, latest first. */
function recentCollaborators(state, userId) {
  const people = new Map();
  for (const project of state.projects.values()) {
    if (!roleOf(project, userId)) continue;
    for (const other of [project.ownerId, ...project.members.keys()]) {
      if (other === userId) continue;
      const { name, email, avatarUrl } = memberOf(state, project, other);
      const held = people.get(other) ?? {
        userId: other,
        name,
        email: email ?? "",
        avatarUrl,
        projectCount: 0,
        lastCollaboratedAt: "",
      };
      held.projectCount += 1;
      if (project.updatedAt > held.lastCollaboratedAt)
        held.lastCollaboratedAt = project.updatedAt;
      people.set(other, held);
    }
  }
  return [...people.values()].sort((a, b) =>
    b.lastCollaboratedAt.localeCompare(a.lastCollaboratedAt),
  );
}

function inviteeOf(state, invite) {
  return [...state.users.values()].find((user) =>
    sameAddress(user.email, invite.email),
  );
}

/** The caller's pending invitation with its project, or undefined after answering InviteInvalid. */
function receivedInvite(state, req, res, inviteId) {
  for (const project of state.projects.values()) {
    const invite = team(state, project.id).invites.find(
      (each) => each.inviteId === inviteId,
    );
    if (
      invite &&
      invite.status === "pending" &&
      sameAddress(invite.email, req.user.email)
    )
      return { project, invite };
  }
  sendJson(res, 404, { code: "InviteInvalid" });
  return undefined;
}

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
          invitedById: req.user.id,
        };
        team(state, project.id).invites.push(invite);
        const invitee = inviteeOf(state, invite);
        if (invitee)
          pushToUser(state, invitee.id, {
            type: "invite",
            invite: receivedView(state, project, invite),
          });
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
        const revoked = held.invites.find((i) => i.inviteId === inviteId);
        if (!revoked) return sendJson(res, 404, { code: "NotFound" });
        held.invites = held.invites.filter((i) => i !== revoked);
        const invitee = inviteeOf(state, revoked);
        if (invitee)
          pushToUser(state, invitee.id, { type: "invite-revoked", inviteId });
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
      path: "/api/v1/invites/received",
      handler: async (req, res) =>
        sendJson(res, 200, { invites: receivedInvitesOf(state, req.user) }),
    },
    {
      // Joining through an invitation; a member already (409) gets the project too.
      method: "POST",
      path: "/api/v1/invites/received/:inviteId/accept",
      handler: async (req, res, { inviteId }) => {
        const found = receivedInvite(state, req, res, inviteId);
        if (!found) return;
        const { project, invite } = found;
        const held = team(state, project.id);
        held.invites = held.invites.filter((each) => each !== invite);
        if (roleOf(project, req.user.id))
          return sendJson(res, 409, summaryOf(project, req.user.id));
        project.members.set(req.user.id, invite.role);
        sendJson(res, 200, summaryOf(project, req.user.id));
      },
    },
    {
      // Joining through the project's invitation link; a member already (409) gets it too.
      method: "POST",
      path: "/api/v1/invites/accept",
      handler: async (req, res) => {
        const token = req.body?.token;
        const project = [...state.projects.values()].find(
          (each) =>
            typeof token === "string" &&
            team(state, each.id).link?.token === token,
        );
        if (!project) return sendJson(res, 404, { code: "InviteInvalid" });
        if (roleOf(project, req.user.id))
          return sendJson(res, 409, summaryOf(project, req.user.id));
        project.members.set(req.user.id, team(state, project.id).link.role);
        sendJson(res, 200, summaryOf(project, req.user.id));
      },
    },
    {
      method: "POST",
      path: "/api/v1/invites/received/:inviteId/decline",
      handler: async (req, res, { inviteId }) => {
        const found = receivedInvite(state, req, res, inviteId);
        if (!found) return;
        found.invite.status = "declined";
        sendEmpty(res, 204);
      },
    },
    {
      method: "GET",
      path: "/api/v1/collaborators/recent",
      handler: async (req, res) =>
        sendJson(res, 200, {
          collaborators: recentCollaborators(state, req.user.id),
        }),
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
