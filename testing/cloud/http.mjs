// Response helpers shared by the stand-in's route modules.

export function sendJson(res, status, body, headers = {}) {
  const text = JSON.stringify(body);
  res.writeHead(status, {
    "Content-Type": "application/json",
    "Content-Length": Buffer.byteLength(text),
    ...headers,
  });
  res.end(text);
}

export function sendEmpty(res, status, headers = {}) {
  res.writeHead(status, { "Content-Length": 0, ...headers });
  res.end();
}

export function sendBytes(res, status, bytes, contentType, headers = {}) {
  res.writeHead(status, {
    "Content-Type": contentType,
    "Content-Length": bytes.length,
    ...headers,
  });
  res.end(bytes);
}

/** Answers 400 and returns undefined unless the request carried a JSON object. */
export function jsonBody(req, res) {
  if (req.body && typeof req.body === "object" && !Array.isArray(req.body))
    return req.body;
  sendJson(res, 400, {
    error: "bad_request",
    detail: "JSON object body expected",
  });
  return undefined;
}

/** The parts of a multipart/form-data body: [{ name, filename, type, data }]. */
export function multipartParts(req) {
  const match = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(
    req.headers["content-type"] ?? "",
  );
  if (!match) return [];
  const boundary = Buffer.from(`--${match[1] ?? match[2]}`);
  const raw = req.rawBody;
  const parts = [];
  let start = raw.indexOf(boundary);
  while (start >= 0) {
    const next = raw.indexOf(boundary, start + boundary.length);
    if (next < 0) break;
    const section = raw.subarray(start + boundary.length + 2, next - 2);
    const split = section.indexOf("\r\n\r\n");
    const head = section.subarray(0, split).toString("utf8");
    const name = /name="([^"]*)"/.exec(head)?.[1];
    const filename = /filename="([^"]*)"/.exec(head)?.[1];
    const type = /content-type:\s*([^\r\n]+)/i.exec(head)?.[1];
    parts.push({ name, filename, type, data: section.subarray(split + 4) });
    start = next;
  }
  return parts;
}
