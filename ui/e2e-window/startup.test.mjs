// The studio's start-up in its window when the update host accepts the connection and never
// answers: the splash does not wait on the check beyond a few seconds, the library shows.
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { after, before, describe, test } from 'node:test';
import { freshHome } from '../e2e/support.mjs';
import { startWindowStudio } from './support.mjs';

/** A host on loopback that accepts every connection and never says a word. */
async function startSilentHost() {
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
  });
  let accepted = 0;
  server.on('connection', () => accepted++);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `https://127.0.0.1:${server.address().port}`,
    accepted: () => accepted,
    stop: () => {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

describe('start-up with an update host that never answers', { timeout: 120_000 }, () => {
  let host;
  let studio;
  let took;

  before(async () => {
    host = await startSilentHost();
    const fresh = freshHome('velmiran-window-startup-');
    const started = Date.now();
    studio = await startWindowStudio(fresh, {
      sound: false,
      env: { VELMIRAN_DOWNLOAD_ORIGIN: host.origin },
    });
    took = Date.now() - started;
  });

  after(async () => {
    await studio?.stop();
    await host?.stop();
  });

  test('shows the library within 10 s, the check having reached the host', async () => {
    assert.ok(host.accepted() >= 1, 'the update check connected to the host');
    assert.ok(took < 10_000, `the library showed after ${took} ms`);
    await studio.window.waitForText('Bibliothèque de projets', { selector: 'h1, h2' });
  });
});
