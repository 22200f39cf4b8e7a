// A stand-in for the Discord desktop client's local presence socket: it listens on
// `<folder>/discord-ipc-0`, answers the handshake with READY and every command with its nonce,
// and keeps what it received. Frames: opcode and length, little-endian 32 bits each, then JSON.
import { createServer } from "node:net";
import path from "node:path";

const OPCODE = { handshake: 0, frame: 1, close: 2 };

function frame(opcode, body) {
  const json = Buffer.from(JSON.stringify(body));
  const header = Buffer.alloc(8);
  header.writeUInt32LE(opcode, 0);
  header.writeUInt32LE(json.length, 4);
  return Buffer.concat([header, json]);
}

/**
 * Starts the stand-in in `folder`. `received` lists every frame as { opcode, body }, in order;
 * `waitFor(check)` resolves with the first received frame `check` accepts.
 */
export async function startDiscordClient(folder) {
  const received = [];
  const waiters = new Set();
  const sockets = new Set();
  const note = (message) => {
    received.push(message);
    for (const waiter of waiters) {
      if (waiter.check(message)) {
        waiters.delete(waiter);
        waiter.resolve(message);
      }
    }
  };
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    let pending = Buffer.alloc(0);
    socket.on("data", (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      while (
        pending.length >= 8 &&
        pending.length >= 8 + pending.readUInt32LE(4)
      ) {
        const opcode = pending.readUInt32LE(0);
        const end = 8 + pending.readUInt32LE(4);
        const body = JSON.parse(pending.subarray(8, end).toString());
        pending = pending.subarray(end);
        note({ opcode, body });
        if (opcode === OPCODE.handshake) {
          socket.write(
            frame(OPCODE.frame, {
              cmd: "DISPATCH",
              evt: "READY",
              data: { v: 1 },
            }),
          );
        } else if (opcode === OPCODE.frame) {
          socket.write(
            frame(OPCODE.frame, {
              cmd: body.cmd,
              nonce: body.nonce,
              evt: null,
              data: {},
            }),
          );
        } else if (opcode === OPCODE.close) {
          socket.end();
        }
      }
    });
  });
  const socketPath = path.join(folder, "discord-ipc-0");
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(socketPath, resolve);
  });
  return {
    received,
    /** The activities sent with SET_ACTIVITY, null for a clear, in order. */
    activities: () =>
      received
        .filter(
          ({ opcode, body }) =>
            opcode === OPCODE.frame && body.cmd === "SET_ACTIVITY",
        )
        .map(({ body }) => body.args.activity ?? null),
    waitFor(check, timeoutMs = 15_000) {
      const found = received.find(check);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const waiter = { check, resolve };
        waiters.add(waiter);
        setTimeout(() => {
          if (waiters.delete(waiter)) {
            reject(
              new Error(
                `the Discord stand-in never got it: ${JSON.stringify(received)}`,
              ),
            );
          }
        }, timeoutMs);
      });
    },
    stop: () =>
      new Promise((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.close(resolve);
      }),
  };
}
