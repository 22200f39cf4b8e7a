// Profile pictures: users made with `image: "/avatars/<name>.svg"` get a picture the page can load
// (a coloured disc, its hue drawn from the name). Public, like a service's picture storage.
import { sendBytes, sendEmpty } from "../http.mjs";

function hueOf(name) {
  let hash = 0;
  for (const char of name) hash = (hash * 31 + char.charCodeAt(0)) % 360;
  return hash;
}

export function routes() {
  return [
    {
      method: "GET",
      path: "/avatars/:file",
      auth: "none",
      handler: async (req, res, params) => {
        const match = /^([A-Za-z0-9_-]{1,64})\.svg$/.exec(params.file);
        if (!match) return sendEmpty(res, 404);
        const svg =
          `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">` +
          `<circle cx="32" cy="32" r="32" fill="hsl(${hueOf(match[1])} 60% 45%)"/></svg>`;
        sendBytes(res, 200, Buffer.from(svg), "image/svg+xml");
      },
    },
  ];
}
