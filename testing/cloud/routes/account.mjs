// Sign-in through the browser, one-time token exchange and the session.
import { jsonBody, sendJson } from "../http.mjs";
import { mintToken } from "../state.mjs";

const SESSION_DAYS = 30;

function account(state) {
  return state.area("account", () => ({
    browserUserId: undefined,
    otts: new Map(),
    lastRedirect: undefined,
  }));
}

function withQuery(url, key, value) {
  return `${url}${url.includes("?") ? "&" : "?"}${key}=${encodeURIComponent(value)}`;
}

function mintOtt(state, userId) {
  const ott = mintToken();
  account(state).otts.set(ott, userId);
  return ott;
}

export function routes(state) {
  return [
    {
      // The browser's sign-in page: the configured browser user signs in at once.
      method: "GET",
      path: "/auth/desktop",
      handler: async (req, res) => {
        const redirect = req.query.get("redirect_url");
        const store = account(state);
        store.lastRedirect = redirect ?? undefined;
        if (!redirect || !store.browserUserId) {
          res.writeHead(400, { "Content-Type": "text/plain; charset=utf-8" });
          return res.end(redirect ? "no browser user" : "redirect_url missing");
        }
        res.writeHead(302, {
          Location: withQuery(
            redirect,
            "token",
            mintOtt(state, store.browserUserId),
          ),
        });
        res.end();
      },
    },
    {
      method: "POST",
      path: "/api/auth/one-time-token/verify",
      auth: "none",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        const otts = account(state).otts;
        const userId = otts.get(body.token);
        if (userId === undefined)
          return sendJson(res, 401, { error: "invalid_token" });
        otts.delete(body.token);
        const expiresAt = new Date(
          Date.now() + SESSION_DAYS * 86_400_000,
        ).toISOString();
        sendJson(res, 200, {
          session: { token: state.issueToken(userId), expiresAt },
          user: state.users.get(userId),
        });
      },
    },
    {
      method: "GET",
      path: "/api/auth/get-session",
      handler: async (req, res) => sendJson(res, 200, { user: req.user }),
    },
    {
      method: "POST",
      path: "/__control/browser-user",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        if (!state.users.has(body.userId))
          return sendJson(res, 404, { error: "unknown user" });
        account(state).browserUserId = body.userId;
        sendJson(res, 200, { ok: true });
      },
    },
    {
      method: "POST",
      path: "/__control/ott",
      handler: async (req, res) => {
        const body = jsonBody(req, res);
        if (!body) return;
        if (!state.users.has(body.userId))
          return sendJson(res, 404, { error: "unknown user" });
        sendJson(res, 200, { ott: mintOtt(state, body.userId) });
      },
    },
    {
      method: "GET",
      path: "/__control/last-auth-redirect",
      handler: async (req, res) =>
        sendJson(res, 200, {
          redirectUrl: account(state).lastRedirect ?? null,
        }),
    },
  ];
}
