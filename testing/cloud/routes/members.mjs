// Members of a project: the owner and every member, with their names as the service knows them.
import { sendJson } from "../http.mjs";
import { projectFor, roleOf } from "./projects.mjs";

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
  ];
}
