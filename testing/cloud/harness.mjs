// Starts the cloud stand-in as a child process for a test and drives its control API.
import { spawn } from "node:child_process";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const serverPath = path.join(
  path.dirname(fileURLToPath(import.meta.url)),
  "server.mjs",
);
const ORIGIN_LINE = /^cloud: (http:\/\/127\.0\.0\.1:\d+)$/;

/**
 * Resolves once the stand-in listens: `{ origin, control(method, path, body), requests(filter),
 * stop() }`. The child ends with the test process (its stdin is our pipe).
 */
export async function launchCloud() {
  const child = spawn(
    process.execPath,
    [serverPath, "--port", "0", "--exit-with-stdin"],
    {
      stdio: ["pipe", "pipe", "pipe"],
    },
  );
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const origin = await new Promise((resolve, reject) => {
    const fail = (reason) =>
      reject(new Error(`cloud stand-in: ${reason}\n${stderr}`));
    createInterface({ input: child.stdout }).once("line", (line) => {
      const match = ORIGIN_LINE.exec(line);
      if (match) resolve(match[1]);
      else fail(`unexpected first line: ${line}`);
    });
    child.once("exit", (code) => fail(`exited (${code})`));
  });

  async function control(method, route, body) {
    const response = await fetch(`${origin}/__control/${route}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok)
      throw new Error(`control ${method} ${route}: ${response.status} ${text}`);
    return text ? JSON.parse(text) : undefined;
  }

  return {
    origin,
    control,
    /** The request log, optionally only `method` and paths matching the regex source `path`. */
    async requests({ method, path: pattern } = {}) {
      const query = new URLSearchParams();
      if (method) query.set("method", method);
      if (pattern) query.set("path", pattern);
      return (await control("GET", `requests?${query}`)).requests;
    },
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.stdin.end();
      child.kill("SIGTERM");
      await ended;
    },
  };
}
