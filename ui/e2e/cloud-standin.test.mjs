// The cloud stand-in that the cloud tests run against: its authentication, sign-in exchange,
// versioned saves, failure injection and request log must behave as the service does, or the
// tests built on it prove nothing.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { launchCloud } from '../../testing/cloud/harness.mjs';

const WebSocket = createRequire(import.meta.url)('ws');

let cloud;
let alice;
let bob;

/**
 * A socket of the service at `route` (the user stream, a project's room); `next(type)` gives its
 * next message of that type not taken yet, `send(message)` sends one, `close()` ends it.
 */
async function openSocket(route, bearer) {
  const url = `${cloud.origin.replace('http:', 'ws:')}${route}`;
  const socket = new WebSocket(url, [`bearer.${bearer}`]);
  const received = [];
  const taken = new Set();
  let arrived = () => {};
  socket.on('message', (data) => {
    received.push(JSON.parse(String(data)));
    arrived();
  });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  return {
    send: (message) => socket.send(JSON.stringify(message)),
    close: () => socket.close(),
    async next(type) {
      for (;;) {
        const message = received.find((m) => m.type === type && !taken.has(m));
        if (message) {
          taken.add(message);
          return message;
        }
        await new Promise((resolve) => (arrived = resolve));
      }
    },
  };
}

async function call(method, route, { bearer, body, headers = {} } = {}) {
  const response = await fetch(`${cloud.origin}${route}`, {
    method,
    redirect: 'manual',
    headers: {
      ...(bearer ? { Authorization: `Bearer ${bearer}` } : {}),
      ...(body === undefined ? {} : { 'Content-Type': 'application/json' }),
      ...headers,
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let json;
  try {
    json = text ? JSON.parse(text) : undefined;
  } catch {
    json = undefined;
  }
  return { status: response.status, headers: response.headers, json };
}

before(async () => {
  cloud = await launchCloud();
});
after(() => cloud?.stop());
beforeEach(async () => {
  await cloud.control('POST', 'reset');
  alice = await cloud.control('POST', 'users', {
    id: 'u-alice',
    name: 'Alice',
    email: 'alice@example.test',
  });
  bob = await cloud.control('POST', 'users', {
    id: 'u-bob',
    name: 'Bob',
    email: 'bob@example.test',
  });
});

describe('cloud stand-in', () => {
  test('the user stream: a snapshot, then mentions and invitations as they happen, and read marks', async () => {
    await cloud.control('POST', 'projects', {
      id: 'p1',
      name: 'Film',
      ownerId: 'u-alice',
      members: [{ userId: 'u-bob', role: 'editor' }],
      document: { metadata: { name: 'Film' } },
    });
    await cloud.control('POST', 'projects', {
      id: 'p2',
      name: 'Série',
      ownerId: 'u-alice',
      document: { metadata: { name: 'Série' } },
    });
    const stream = await openSocket('/api/v1/me/stream', bob.bearer);
    assert.deepEqual(await stream.next('snapshot'), {
      type: 'snapshot',
      invites: [],
      mentions: [],
    });

    const body = { commentId: 'c1', phraseId: 'ph', body: 'Relis @Bob', phraseExcerpt: 'Salut' };
    await call('POST', '/api/v1/projects/p1/comments', {
      bearer: alice.bearer,
      body: { ...body, mentions: ['u-bob'] },
    });
    const { mention } = await stream.next('mention');
    assert.deepEqual(
      [mention.commentId, mention.projectName, mention.phraseExcerpt, mention.bodyExcerpt],
      ['c1', 'Film', 'Salut', 'Relis @Bob'],
    );
    const listed = await call('GET', '/api/v1/me/notifications', { bearer: bob.bearer });
    assert.deepEqual(listed.json.mentions, [mention]);
    const marked = await call('POST', '/api/v1/me/mentions/read', {
      bearer: bob.bearer,
      body: { commentIds: ['c1'] },
    });
    assert.deepEqual(marked.json, { marked: 1 });
    assert.deepEqual((await stream.next('mention-read')).commentIds, ['c1']);

    const invite = await call('POST', '/api/v1/projects/p2/invites', {
      bearer: alice.bearer,
      body: { email: 'BOB@example.test', role: 'viewer' },
    });
    const pushed = (await stream.next('invite')).invite;
    assert.deepEqual(
      [pushed.inviteId, pushed.projectName, pushed.role, pushed.invitedByName],
      [invite.json.inviteId, 'Série', 'viewer', 'Alice'],
    );
    await call('DELETE', `/api/v1/projects/p2/invites/${pushed.inviteId}`, {
      bearer: alice.bearer,
    });
    assert.equal((await stream.next('invite-revoked')).inviteId, pushed.inviteId);
    const accepted = await call('POST', `/api/v1/invites/received/${pushed.inviteId}/accept`, {
      bearer: bob.bearer,
    });
    assert.deepEqual([accepted.status, accepted.json.code], [404, 'InviteInvalid']);

    const again = await call('POST', '/api/v1/projects/p2/invites', {
      bearer: alice.bearer,
      body: { email: 'bob@example.test', role: 'viewer' },
    });
    const joined = await call('POST', `/api/v1/invites/received/${again.json.inviteId}/accept`, {
      bearer: bob.bearer,
    });
    assert.deepEqual([joined.status, joined.json.id, joined.json.role], [200, 'p2', 'viewer']);
    assert.deepEqual((await call('GET', '/api/v1/invites/received', { bearer: bob.bearer })).json, {
      invites: [],
    });
    await cloud.control('POST', 'stream/send', { userId: 'u-bob', message: { type: 'ping' } });
    await stream.next('ping');
    assert.deepEqual((await cloud.control('POST', 'stream/drop', { userId: 'u-bob' })).dropped, 1);
  });

  test('bearers are checked before any service route runs', async () => {
    for (const [bearer, expected] of [
      [undefined, 401],
      ['not-a-token', 401],
      ['', 401],
      [() => alice.bearer, 200],
    ]) {
      const token = typeof bearer === 'function' ? bearer() : bearer;
      const { status } = await call('GET', '/api/v1/projects', { bearer: token });
      assert.equal(status, expected, `bearer ${JSON.stringify(token)}`);
    }
    assert.match(alice.bearer, /^[A-Za-z0-9_-]{32}$/);
    await cloud.control('POST', 'revoke', { userId: 'u-alice' });
    assert.equal(
      (await call('GET', '/api/auth/get-session', { bearer: alice.bearer })).status,
      401,
    );
  });

  test('browser sign-in: redirect with a single-use token that becomes a session', async () => {
    const redirect = 'velmiran://auth/callback/abcdef';
    const refused = await call('GET', `/auth/desktop?redirect_url=${encodeURIComponent(redirect)}`);
    assert.equal(refused.status, 400, 'no browser user configured');

    await cloud.control('POST', 'browser-user', { userId: 'u-bob' });
    const page = await call('GET', `/auth/desktop?redirect_url=${encodeURIComponent(redirect)}`);
    assert.equal(page.status, 302);
    const location = new URL(page.headers.get('location'));
    assert.equal(`${location.protocol}//${location.host}${location.pathname}`, redirect);
    const ott = location.searchParams.get('token');
    assert.deepEqual(await cloud.control('GET', 'last-auth-redirect'), { redirectUrl: redirect });

    const verified = await call('POST', '/api/auth/one-time-token/verify', {
      body: { token: ott },
    });
    assert.equal(verified.status, 200);
    const bearer = verified.json.session.token;
    assert.notEqual(bearer, bob.bearer);
    const session = await call('GET', '/api/auth/get-session', { bearer });
    assert.deepEqual(session.json.user, { id: 'u-bob', name: 'Bob', email: 'bob@example.test' });

    const again = await call('POST', '/api/auth/one-time-token/verify', { body: { token: ott } });
    assert.equal(again.status, 401, 'a one-time token works once');
  });

  test('projects: roles, versioned saves and conflicts', async () => {
    await cloud.control('POST', 'projects', {
      id: 'p-shared',
      name: 'Partagé',
      ownerId: 'u-alice',
      members: [{ userId: 'u-bob', role: 'viewer' }],
      document: { phrases: [] },
      version: 4,
    });
    const created = await call('POST', '/api/v1/projects', {
      bearer: bob.bearer,
      body: { id: 'p-bob', name: 'Le mien', document: { phrases: [1] } },
    });
    assert.equal(created.status, 201);
    assert.deepEqual(
      { ...created.json, updatedAt: undefined },
      {
        id: 'p-bob',
        name: 'Le mien',
        version: 1,
        ownerId: 'u-bob',
        role: 'owner',
        updatedAt: undefined,
      },
    );
    const duplicate = await call('POST', '/api/v1/projects', {
      bearer: bob.bearer,
      body: { id: 'p-bob', name: 'x', document: {} },
    });
    assert.equal(duplicate.status, 409);

    const listed = await call('GET', '/api/v1/projects', { bearer: bob.bearer });
    assert.deepEqual(listed.json.projects.map((p) => [p.id, p.role, p.version]).sort(), [
      ['p-bob', 'owner', 1],
      ['p-shared', 'viewer', 4],
    ]);
    assert.equal(
      (await call('GET', '/api/v1/projects/p-bob', { bearer: alice.bearer })).status,
      404,
    );

    const save = (ifMatch, bearer = bob.bearer) =>
      call('PUT', '/api/v1/projects/p-bob', {
        bearer,
        headers: ifMatch === undefined ? {} : { 'If-Match': String(ifMatch) },
        body: { document: { phrases: [ifMatch] }, name: 'Renommé' },
      });
    for (const [ifMatch, status, body] of [
      [1, 200, { version: 2 }],
      [1, 409, { detail: { serverVersion: 2 } }],
      [undefined, 409, { detail: { serverVersion: 2 } }],
      [2, 200, { version: 3 }],
    ]) {
      const { status: got, json } = await save(ifMatch);
      assert.equal(got, status, `If-Match ${ifMatch}`);
      if (body.version) assert.equal(json.version, body.version);
      else assert.deepEqual(json, body);
    }
    const stored = await cloud.control('GET', 'projects/p-bob');
    assert.deepEqual(
      [stored.name, stored.version, stored.document],
      ['Renommé', 3, { phrases: [2] }],
    );

    await cloud.control('PATCH', 'projects/p-bob', { version: 9 });
    assert.equal((await save(3)).json.detail.serverVersion, 9, 'another client moved it on');

    const viewerSave = await call('PUT', '/api/v1/projects/p-shared', {
      bearer: bob.bearer,
      headers: { 'If-Match': '4' },
      body: { document: {} },
    });
    assert.equal(viewerSave.status, 403);
    assert.equal(
      (await call('DELETE', '/api/v1/projects/p-bob', { bearer: bob.bearer })).status,
      204,
    );
    assert.equal((await call('GET', '/api/v1/projects/p-bob', { bearer: bob.bearer })).status, 404);
  });

  test("one document: the owner's private fields reach the members, the room and whole saves change its content, a new bundle is announced", async () => {
    await cloud.control('POST', 'projects', {
      id: 'p-live',
      ownerId: 'u-alice',
      members: [{ userId: 'u-bob', role: 'editor' }],
      document: {
        metadata: { name: 'Épisode' },
        phrases: [],
        roles: [],
        timeline: { tracks: [{ id: 0 }], zoom: 1 },
        video: { source: { path: '/ana/ancien.mp4' }, volume: 50 },
      },
    });
    const read = async (bearer = bob.bearer) =>
      (await call('GET', '/api/v1/projects/p-live', { bearer })).json;

    // The private push brings the owner's media; the shared content and view state stay.
    const pushed = {
      metadata: { name: 'Ailleurs', status: 'en cours' },
      phrases: [{ id: 'pas-partagée' }],
      timeline: { tracks: [], zoom: 3, totalDuration: 42 },
      video: { source: { path: '/ana/film.mp4' }, volume: 10 },
      audio: { sources: [{ id: 's1', filePath: '/ana/voix.wav' }] },
    };
    const push = (bearer) =>
      call('PUT', '/api/v1/projects/p-live/private', { bearer, body: { document: pushed } });
    assert.equal((await push(bob.bearer)).status, 403);
    assert.equal((await push(alice.bearer)).status, 200);
    const { document, version } = await read();
    assert.deepEqual(
      [document.video, document.audio, document.timeline, document.metadata, document.phrases],
      [
        { source: { path: '/ana/film.mp4' }, volume: 50 },
        pushed.audio,
        { tracks: [{ id: 0 }], zoom: 1, totalDuration: 42 },
        { name: 'Épisode', status: 'en cours' },
        [],
      ],
    );

    // The room's operations are the document's content; each batch is a version.
    const room = await openSocket('/api/v1/projects/p-live/room?caps=opsBatch', bob.bearer);
    await room.next('snapshot');
    const phrase = { id: 'ph', text: 'Bonjour', startTime: 1, endTime: 2 };
    room.send({
      type: 'ops',
      ops: [{ opId: 'o1', entity: 'phrase', action: 'upsert', id: 'ph', data: phrase }],
    });
    assert.equal((await room.next('ops_ack')).results[0].status, 'applied');
    const afterOps = await read(alice.bearer);
    assert.deepEqual(
      [afterOps.document.phrases, afterOps.version, afterOps.document.video.source.path],
      [[phrase], version + 1, '/ana/film.mp4'],
    );

    // A whole save replaces the content a room's next snapshot brings.
    const saved = { ...afterOps.document, phrases: [{ ...phrase, text: 'Bonsoir' }] };
    const put = await call('PUT', '/api/v1/projects/p-live', {
      bearer: alice.bearer,
      headers: { 'If-Match': String(afterOps.version) },
      body: { document: saved },
    });
    assert.equal(put.status, 200);
    const again = await openSocket('/api/v1/projects/p-live/room?caps=opsBatch', bob.bearer);
    assert.deepEqual((await again.next('snapshot')).phrases, saved.phrases);

    // A finalized bundle is announced to the room.
    const key = 'k-nouveau';
    const upload = await call('POST', '/api/v1/projects/p-live/media/upload-url', {
      bearer: alice.bearer,
      body: { shareMediaKey: key },
    });
    const folder = mkdtempSync(path.join(tmpdir(), 'velmiran-standin-'));
    writeFileSync(path.join(folder, 'master.m3u8'), '#EXTM3U\n');
    const tar = execFileSync('tar', ['-cf', '-', '-C', folder, 'master.m3u8']);
    rmSync(folder, { recursive: true });
    const stored = await fetch(upload.json.uploadUrl, { method: 'PUT', body: tar });
    assert.equal(stored.status, 200);
    const finalized = await call('POST', '/api/v1/projects/p-live/media', {
      bearer: alice.bearer,
      body: { shareMediaKey: key },
    });
    assert.equal(finalized.json.status, 'ready');
    assert.deepEqual(await again.next('media'), { type: 'media', shareMediaKey: key });
    room.close();
    again.close();
  });

  test('failure injection answers for the matching route, as many times as asked', async () => {
    await cloud.control('POST', 'fail', {
      method: 'GET',
      path: '^/api/v1/projects$',
      status: 503,
      headers: { 'Retry-After': '7' },
      times: 2,
    });
    const statuses = [];
    for (let i = 0; i < 3; i++)
      statuses.push((await call('GET', '/api/v1/projects', { bearer: alice.bearer })).status);
    assert.deepEqual(statuses, [503, 503, 200]);
    assert.equal(
      (await call('GET', '/api/auth/get-session', { bearer: alice.bearer })).status,
      200,
    );

    await cloud.control('POST', 'fail', { path: '^/api/', drop: true });
    await assert.rejects(call('GET', '/api/v1/projects', { bearer: alice.bearer }));
    assert.equal((await call('GET', '/api/v1/projects', { bearer: alice.bearer })).status, 200);
  });

  test('the request log keeps what tests assert on and never a secret', async () => {
    await cloud.control('POST', 'browser-user', { userId: 'u-alice' });
    await call(
      'GET',
      `/auth/desktop?redirect_url=${encodeURIComponent('velmiran://auth/callback/x')}`,
    );
    const { ott } = await cloud.control('POST', 'ott', { userId: 'u-alice' });
    await call('POST', '/api/auth/one-time-token/verify', { body: { token: ott } });
    await call('GET', '/api/v1/projects?token=abc', {
      bearer: alice.bearer,
      headers: { 'If-Match': '3' },
    });

    const all = await cloud.requests();
    assert.deepEqual(
      all.map((r) => [r.method, r.path, r.status]),
      [
        ['GET', '/auth/desktop', 302],
        ['POST', '/api/auth/one-time-token/verify', 200],
        ['GET', '/api/v1/projects', 200],
      ],
    );
    const listing = all[2];
    assert.equal(listing.headers.authorization, 'Bearer <32>');
    assert.equal(listing.headers['if-match'], '3');
    assert.equal(listing.query.token, '<3>');
    assert.deepEqual(await cloud.requests({ method: 'GET', path: 'projects' }), [listing]);
    assert.deepEqual(all[1].body, { token: '<32>' });
    for (const secret of [alice.bearer, ott])
      assert.ok(!JSON.stringify(all).includes(secret), 'secret in the log');
  });
});
