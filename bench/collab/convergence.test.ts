// @vitest-environment node
// Two members on loopback through the cloud stand-in's room, 1,000 random phrase edits each,
// interleaved: both documents end with the same shared content. The edit-to-remote-paint p95 is
// reported against its 100 ms budget, not gated: the unit suite must not hang on the load.
import { afterAll, beforeAll, expect, it } from "vitest";
import WebSocket from "ws";
import { createProject } from "$lib/document/defaults";
import type { Phrase, ZezeraProject } from "$lib/document/types";
import type { Clock } from "$lib/cloud/clock";
import {
  OperationEngine,
  type PendingStore,
} from "$lib/cloud/op-engine.svelte";
import { sharedContentOf } from "$lib/cloud/operations";
import { Room, type RoomSocket } from "$lib/cloud/room.svelte";

const OPS_EACH = 1_000;
const P95_BUDGET_MS = 100;

interface Cloud {
  origin: string;
  control(method: string, route: string, body?: unknown): Promise<any>;
  stop(): Promise<void>;
}

const clock: Clock = {
  now: () => performance.now(),
  setTimeout: (run, ms) => setTimeout(run, ms) as unknown as number,
  clearTimeout: (id) => clearTimeout(id),
};
const noStore: PendingStore = { load: () => [], save: () => {} };
let cloud: Cloud;

beforeAll(async () => {
  const harness = new URL("../../testing/cloud/harness.mjs", import.meta.url)
    .href;
  cloud = await (await import(/* @vite-ignore */ harness)).launchCloud();
  const tokens: Record<string, string> = {};
  for (const id of ["u-a", "u-b"])
    tokens[id] = (
      await cloud.control("POST", "users", { id, name: id })
    ).bearer;
  await cloud.control("POST", "projects", {
    id: "p1",
    ownerId: "u-a",
    members: [{ userId: "u-b", role: "editor" }],
    document: {
      metadata: { name: "Banc" },
      phrases: [],
      roles: [],
      timeline: { tracks: [] },
    },
  });
  (globalThis as { benchTokens?: Record<string, string> }).benchTokens = tokens;
});
afterAll(() => cloud?.stop());

function member(
  userId: string,
  paints: Map<string, number>,
  sentAt: Map<string, number>,
) {
  let doc: ZezeraProject = createProject({ name: "Banc", newId: () => "p1" });
  doc.metadata.id = "p1";
  const tokens = (globalThis as { benchTokens?: Record<string, string> })
    .benchTokens!;
  const room = new Room({
    baseUrl: async () => cloud.origin,
    token: async () => tokens[userId],
    openSocket: (url, protocols) =>
      new WebSocket(url, protocols) as unknown as RoomSocket,
    clock,
  });
  const engine = new OperationEngine({
    room,
    document: () => doc,
    showDocument: (next) => {
      doc = next;
      const now = performance.now();
      for (const phrase of next.phrases)
        if (
          sentAt.has(phrase.text) &&
          !paints.has(phrase.text) &&
          !phrase.text.startsWith(userId)
        )
          paints.set(phrase.text, now - sentAt.get(phrase.text)!);
    },
    readOnly: () => false,
    becomeViewer: () => {},
    notice: (message) => {
      throw new Error(message);
    },
    pendingCount: () => {},
    synced: () => {},
    pendingStore: noStore,
    clock,
    newId: () => crypto.randomUUID(),
  });
  room.joinRoom("p1");
  engine.attach("p1");
  return {
    room,
    engine,
    get doc() {
      return doc;
    },
    edit(change: (phrases: Phrase[]) => Phrase[]) {
      doc = { ...doc, phrases: change(doc.phrases) };
      engine.runDiff();
    },
  };
}

function randomPhrase(id: string, text: string): Phrase {
  const start = Math.random() * 600;
  return {
    id,
    startTime: start,
    endTime: start + 1,
    startTC: "",
    endTC: "",
    text,
    roleId: "r",
    trackId: 0,
    formatting: {} as Phrase["formatting"],
    segments: [],
  };
}

async function until(check: () => boolean, what: string): Promise<void> {
  const end = Date.now() + 30_000;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

it("two members converge after 1,000 random edits each, painting the other's edits", async () => {
  const paints = new Map<string, number>();
  const sentAt = new Map<string, number>();
  const a = member("u-a", paints, sentAt);
  const b = member("u-b", paints, sentAt);
  await until(() => a.engine.live && b.engine.live, "both live");
  const started = performance.now();
  let serial = 0;
  for (let i = 0; i < OPS_EACH; i++) {
    for (const [name, who] of [
      ["u-a", a],
      ["u-b", b],
    ] as const) {
      const text = `${name}#${serial++}`;
      const roll = Math.random();
      who.edit((phrases) => {
        if (phrases.length < 5 || roll < 0.45)
          return [...phrases, randomPhrase(crypto.randomUUID(), text)];
        const at = Math.floor(Math.random() * phrases.length);
        if (roll < 0.85)
          return phrases.map((p, j) => (j === at ? { ...p, text } : p));
        return phrases.filter((_, j) => j !== at);
      });
      sentAt.set(text, performance.now());
    }
    await new Promise((resolve) => setImmediate(resolve));
  }
  await until(
    () => a.engine.pendingOps.length === 0 && b.engine.pendingOps.length === 0,
    "everything acknowledged",
  );
  await new Promise((resolve) => setTimeout(resolve, 100));
  const elapsed = performance.now() - started;
  const bytes = (doc: ZezeraProject) =>
    JSON.stringify(sharedContentOf(doc).phrases);
  expect(bytes(a.doc)).toBe(bytes(b.doc));
  const server = await cloud.control("GET", "room/p1");
  expect(JSON.stringify(server.content.phrases)).toBe(bytes(a.doc));

  const latencies = [...paints.values()].sort((x, y) => x - y);
  const p95 = latencies[Math.floor(latencies.length * 0.95)];
  console.log(
    `[bench] collaboration: ${2 * OPS_EACH} edits in ${elapsed.toFixed(0)} ms, ${latencies.length} remote paints, ` +
      `p50 ${latencies[Math.floor(latencies.length / 2)].toFixed(1)} ms, p95 ${p95.toFixed(1)} ms ` +
      `(${(p95 / P95_BUDGET_MS).toFixed(2)} of the 100 ms budget)`,
  );
  expect(latencies.length).toBeGreaterThan(OPS_EACH / 2);
  a.room.leaveRoom();
  b.room.leaveRoom();
}, 60_000);
