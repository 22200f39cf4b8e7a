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
