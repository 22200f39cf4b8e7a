// Comment threads of a project (one per phrase) and the unread mentions of each member. Every
// change is announced to the project's room as a `comment` message; the REST answers carry no
// state the client relies on. A new mention reaches the mentioned member's user stream, and
// mentions read reach the reader's.
//
// Control: GET /__control/comments/:projectId (threads and mentions as stored).
import { jsonBody, sendEmpty, sendJson } from "../http.mjs";
import { nowIso } from "../state.mjs";
import { projectFor, roleOf } from "./projects.mjs";
import { broadcastToRoom } from "./room.mjs";
import { pushToUser } from "./notifications.mjs";

const BODY_LIMIT = 4_000;
const EXCERPT_LIMIT = 140;

function allStores(state) {
  return state.area("comments", () => new Map());
}

function store(state, projectId) {
  const all = allStores(state);
  if (!all.has(projectId))
    all.set(projectId, { threads: new Map(), mentions: [] });
  return all.get(projectId);
}

/** A stored mention as the account's notifications show it. */
function accountMention(state, projectId, comments, mention) {
  const project = state.projects.get(projectId);
  const thread = comments.threads.get(mention.phraseId);
  const comment = thread?.comments.find(
    (c) => c.commentId === mention.commentId,
  );
  const out = {
    commentId: mention.commentId,
    projectId,
    projectName: project?.name ?? "",
    phraseId: mention.phraseId,
    phraseExcerpt: thread?.phraseExcerpt ?? "",
    authorId: mention.authorId,
    authorName: mention.authorName,
    bodyExcerpt: (comment?.body ?? "").slice(0, EXCERPT_LIMIT),
    createdAt: mention.createdAt,
  };
  const image = state.users.get(mention.authorId)?.image;
  if (image) out.avatarUrl = image;
  return out;
}

/** The user's unread mentions of every project still shared with them, newest first. */
export function unreadAccountMentions(state, userId) {
  const out = [];
  for (const [projectId, comments] of allStores(state)) {
    const project = state.projects.get(projectId);
    if (!project || !roleOf(project, userId)) continue;
    for (const mention of comments.mentions)
      if (mention.userId === userId && mention.readAt === null)
        out.push(accountMention(state, projectId, comments, mention));
  }
  return out.sort((a, b) => b.createdAt.localeCompare(a.createdAt));
}

/** Marks the user's mentions read (by comment, or by phrase in one project); tells their streams. */
function markRead(state, userId, matches) {
  const marked = [];
  const at = nowIso();
  for (const [projectId, comments] of allStores(state))
    for (const mention of comments.mentions)
      if (
        mention.userId === userId &&
        mention.readAt === null &&
        matches(projectId, mention)
      ) {
        mention.readAt = at;
        marked.push(mention.commentId);
      }
  if (marked.length)
    pushToUser(state, userId, { type: "mention-read", commentIds: marked });
  return marked;
}

export function markAccountMentionsRead(state, userId, commentIds) {
  const ids = new Set(commentIds);
  return markRead(state, userId, (_, mention) => ids.has(mention.commentId));
}

function threadFields(thread) {
  const { comments: _comments, ...fields } = thread;
  return fields;
}

function findComment(comments, commentId) {
  for (const thread of comments.threads.values()) {
    const comment = thread.comments.find((c) => c.commentId === commentId);
    if (comment) return { thread, comment };
  }
  return null;
}

/** The trimmed body, or undefined after answering 400 / 413. */
function checkedBody(res, body) {
  if (typeof body !== "string" || !body.trim()) {
    sendJson(res, 400, { error: "empty_body" });
    return undefined;
  }
  if (body.trim().length > BODY_LIMIT) {
    sendJson(res, 413, { error: "too_long" });
    return undefined;
  }
  return body.trim();
}

function create(state, req, res, project) {
  const request = jsonBody(req, res);
  if (!request) return;
  if (roleOf(project, req.user.id) === "viewer")
    return sendJson(res, 403, { code: "NotEditor" });
  if (typeof request.phraseId !== "string" || !request.phraseId)
    return sendJson(res, 400, { error: "bad_request" });
  const body = checkedBody(res, request.body);
  if (body === undefined) return;
  const comments = store(state, project.id);
  const known =
    typeof request.commentId === "string" &&
    findComment(comments, request.commentId);
  if (known)
    return sendJson(res, 200, {
      comment: known.comment,
      thread: threadFields(known.thread),
    });
  const now = nowIso();
  let thread = comments.threads.get(request.phraseId);
  if (!thread) {
    thread = {
      phraseId: request.phraseId,
      phraseExcerpt: String(request.phraseExcerpt ?? ""),
      resolved: false,
      resolvedAt: null,
      resolvedBy: null,
      createdAt: now,
      comments: [],
    };
    comments.threads.set(request.phraseId, thread);
  }
  const mentions = Array.isArray(request.mentions)
    ? [...new Set(request.mentions.filter((id) => typeof id === "string"))]
    : [];
  const comment = {
    commentId:
      typeof request.commentId === "string" && request.commentId
        ? request.commentId
        : state.newId(),
    authorId: req.user.id,
    authorName: req.user.name,
    body,
    mentions,
    createdAt: now,
    editedAt: null,
  };
  thread.comments.push(comment);
  for (const userId of mentions) {
    if (userId === req.user.id || !roleOf(project, userId)) continue;
    const mention = {
      userId,
      commentId: comment.commentId,
      phraseId: thread.phraseId,
      authorId: req.user.id,
      authorName: req.user.name,
      createdAt: now,
      readAt: null,
    };
    comments.mentions.push(mention);
    pushToUser(state, userId, {
      type: "mention",
      mention: accountMention(state, project.id, comments, mention),
    });
  }
  broadcastToRoom(state, project.id, {
    type: "comment",
    event: "created",
    thread: threadFields(thread),
    comment,
  });
  sendJson(res, 201, { comment, thread: threadFields(thread) });
}

function edit(state, req, res, project, commentId) {
  const request = jsonBody(req, res);
  if (!request) return;
  const found = findComment(store(state, project.id), commentId);
  if (!found) return sendJson(res, 404, { error: "not_found" });
  if (found.comment.authorId !== req.user.id)
    return sendJson(res, 403, { error: "forbidden" });
  const body = checkedBody(res, request.body);
  if (body === undefined) return;
  found.comment.body = body;
  found.comment.editedAt = nowIso();
  broadcastToRoom(state, project.id, {
    type: "comment",
    event: "edited",
    phraseId: found.thread.phraseId,
    comment: { commentId, body, editedAt: found.comment.editedAt },
  });
  sendEmpty(res, 204);
}

function remove(state, req, res, project, commentId) {
  const comments = store(state, project.id);
  const found = findComment(comments, commentId);
  if (!found) return sendJson(res, 404, { error: "not_found" });
  if (found.comment.authorId !== req.user.id && project.ownerId !== req.user.id)
    return sendJson(res, 403, { error: "forbidden" });
  const { thread } = found;
  thread.comments = thread.comments.filter((c) => c.commentId !== commentId);
  comments.mentions = comments.mentions.filter(
    (m) => m.commentId !== commentId,
  );
  const threadDeleted = thread.comments.length === 0;
  if (threadDeleted) comments.threads.delete(thread.phraseId);
  broadcastToRoom(state, project.id, {
    type: "comment",
    event: "deleted",
    phraseId: thread.phraseId,
    commentId,
    threadDeleted,
  });
  sendEmpty(res, 204);
}

function resolve(state, req, res, project, phraseId, resolved) {
  const thread = store(state, project.id).threads.get(phraseId);
  if (!thread) return sendJson(res, 404, { error: "not_found" });
  if (roleOf(project, req.user.id) === "viewer")
    return sendJson(res, 403, { code: "NotEditor" });
  const by = { userId: req.user.id, name: req.user.name };
  thread.resolved = resolved;
  thread.resolvedAt = resolved ? nowIso() : null;
  thread.resolvedBy = resolved ? by : null;
  broadcastToRoom(
    state,
    project.id,
    resolved
      ? {
          type: "comment",
          event: "resolved",
          phraseId,
          at: thread.resolvedAt,
          by,
        }
      : { type: "comment", event: "unresolved", phraseId },
  );
  sendEmpty(res, 204);
}

function unreadOf(comments, userId) {
  return comments.mentions
    .filter((m) => m.userId === userId && m.readAt === null)
    .map(({ userId: _userId, ...mention }) => mention);
}

export function routes(state) {
  const withProject = (handler) => async (req, res, params) => {
    const project = projectFor(state, res, params.id, req.user);
    if (project) handler(req, res, project, params);
  };
  return [
    {
      method: "GET",
      path: "/api/v1/projects/:id/comments",
      handler: withProject((req, res, project) =>
        sendJson(res, 200, {
          threads: [...store(state, project.id).threads.values()],
          truncated: false,
        }),
      ),
    },
    {
      method: "POST",
      path: "/api/v1/projects/:id/comments",
      handler: withProject((req, res, project) =>
        create(state, req, res, project),
      ),
    },
    {
      method: "PATCH",
      path: "/api/v1/projects/:id/comments/:commentId",
      handler: withProject((req, res, project, params) =>
        edit(state, req, res, project, params.commentId),
      ),
    },
    {
      method: "DELETE",
      path: "/api/v1/projects/:id/comments/:commentId",
      handler: withProject((req, res, project, params) =>
        remove(state, req, res, project, params.commentId),
      ),
    },
    {
      method: "POST",
      path: "/api/v1/projects/:id/comments/threads/:phraseId/resolve",
      handler: withProject((req, res, project, params) =>
        resolve(state, req, res, project, params.phraseId, true),
      ),
    },
    {
      method: "POST",
      path: "/api/v1/projects/:id/comments/threads/:phraseId/unresolve",
      handler: withProject((req, res, project, params) =>
        resolve(state, req, res, project, params.phraseId, false),
      ),
    },
    {
      method: "GET",
      path: "/api/v1/projects/:id/mentions",
      handler: withProject((req, res, project) =>
        sendJson(res, 200, {
          mentions: unreadOf(store(state, project.id), req.user.id),
        }),
      ),
    },
    {
      method: "POST",
      path: "/api/v1/projects/:id/mentions/read",
      handler: withProject((req, res, project) => {
        const body = jsonBody(req, res);
        if (!body) return;
        const phraseIds = new Set(
          Array.isArray(body.phraseIds) ? body.phraseIds : [],
        );
        const marked = markRead(
          state,
          req.user.id,
          (projectId, mention) =>
            projectId === project.id && phraseIds.has(mention.phraseId),
        );
        sendJson(res, 200, { marked: marked.length });
      }),
    },
    {
      method: "GET",
      path: "/__control/comments/:projectId",
      handler: async (req, res, params) => {
        const comments = store(state, params.projectId);
        sendJson(res, 200, {
          threads: [...comments.threads.values()],
          mentions: comments.mentions,
        });
      },
    },
  ];
}
