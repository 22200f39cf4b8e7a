// Hostile requests and files against the running program, as a probe of the studio sends them:
// each must give an error (or be set aside) while the process stays alive and answers the next
// request at once; floods of stalled requests or open streams must not stop the servers.
// Needs the native build (VELMIRAN_BIN) and Debian's ffmpeg.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { bin, ffmpegMissing, freshHome, startBridge, stopProcess } from './support.mjs';

// Well under the deadlines that end a stalled request (5 s and more), with room for a busy machine.
const PROMPT_MS = 3_000;
const deepArray = (depth) => '['.repeat(depth) + ']'.repeat(depth);
// A member after a deep one: growing the member list used to copy the deep one recursively.
const deepObject = (depth) => `{"a":${deepArray(depth)},"b":1}`;

const ZIP_WITH_MANIFEST = `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as archive:
    archive.writestr('manifest.json', sys.stdin.read())
`;

// A projects index that records a schema change this program does not know.
const NEWER_INDEX = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute('CREATE TABLE schema_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL, '
           'installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, '
           'checksum BLOB NOT NULL, execution_time BIGINT NOT NULL)')
db.execute("INSERT INTO schema_migrations VALUES (999, 'later', CURRENT_TIMESTAMP, 1, x'00', 0)")
db.commit()
`;

/** A take chunk: its JSON header's length (32-bit little-endian), the header, no samples. */
function takeChunk(header) {
  const length = Buffer.alloc(4);
  length.writeUInt32LE(Buffer.byteLength(header));
  return Buffer.concat([length, Buffer.from(header)]);
}

/** The running program behind its bridge: commands by plain HTTP, as a script sends them. */
async function studio(fresh, { cwd } = {}) {
  const started = startBridge(fresh.env, [], { cwd });
  const base = new URL(await started.address);
  const port = Number(base.port);
  const token = base.pathname.split('/')[1];
  // The page carries the invoke key in its runtime configuration.
  const page = await fetch(`http://127.0.0.1:${port}/`, {
    headers: { cookie: `velmiran_bridge_${port}=${token}` },
  });
  const key = /"key":"([0-9a-f]+)"/.exec(await page.text())[1];

  // A Buffer body travels as raw bytes, anything else as JSON.
  async function call(command, body, timeoutMs = 30_000) {
    const raw = Buffer.isBuffer(body);
    const response = await fetch(new URL(`ipc/${encodeURIComponent(command)}`, base), {
      method: 'POST',
      body: raw || typeof body === 'string' ? body : JSON.stringify(body),
      headers: {
        'Content-Type': raw ? 'application/octet-stream' : 'application/json',
        'Velmiran-Invoke-Key': key,
      },
      signal: AbortSignal.timeout(timeoutMs),
    });
    const text = await response.text();
    return { status: response.status, value: text ? JSON.parse(text) : null };
  }

  // Alive: the process runs and an ordinary command answers at once.
  async function answersPromptly() {
    assert.equal(started.child.exitCode, null, 'the process is still running');
    assert.equal(started.child.signalCode, null, 'the process is still running');
    const at = Date.now();
    const { status, value } = await call('get_media_server_url', {}, PROMPT_MS * 2);
    assert.equal(status, 200);
    assert.match(value, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f-]{36}$/);
    assert.ok(Date.now() - at < PROMPT_MS, `answered in ${Date.now() - at} ms`);
    return value;
  }

  const openDescriptors = () => readdirSync(`/proc/${started.child.pid}/fd`).length;
  return { child: started.child, port, token, call, answersPromptly, openDescriptors };
}

/** Sends `request` as it stands on a new connection; resolves with the status line. */
function rawStatus(port, request) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(request));
    let received = '';
    socket.setTimeout(10_000, () => socket.destroy(new Error('no answer in 10 s')));
    socket.on('data', (chunk) => (received += chunk));
    socket.on('end', () => resolve(received.split('\r\n')[0]));
    socket.on('error', reject);
  });
}

describe(
  'hostile input',
  { timeout: 300_000, skip: ffmpegMissing('the media are made with lavfi') },
  () => {
    let fresh;
    let work; // the program's working folder, where an injected "-report" would land
    let app;
    let clip;
    let cache;
    let logFile;

    before(async () => {
      if (!existsSync(bin))
        throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
      fresh = freshHome('velmiran-hostile-');
      work = path.join(fresh.home, 'work');
      mkdirSync(work);
      clip = path.join(fresh.home, 'clip.mp4');
      // prettier-ignore
      execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=duration=2:size=160x120:rate=25',
      '-f', 'lavfi', '-i', 'sine=duration=2', '-shortest', '-pix_fmt', 'yuv420p', clip]);
      cache = path.join(fresh.env.XDG_CACHE_HOME, 'app.velmiran');
      mkdirSync(path.join(cache, 'waveforms'), { recursive: true });
      logFile = path.join(fresh.appData, 'logs', 'velmiran.log');
      app = await studio(fresh, { cwd: work });
      assert.equal((await app.call('ffmpeg_ensure_ready', {}, 60_000)).status, 200);
    });

    after(async () => {
      if (app) await stopProcess(app.child);
      if (fresh) rmSync(fresh.home, { recursive: true, force: true });
    });

    // Each row: a command and its body, the error expected, and what must not have happened.
    const refusals = [
      {
        name: 'a body nested 80,000 deep before any command runs',
        command: 'no_such_command',
        body: () => deepObject(80_000),
        error: /nested deeper than 256 levels/,
      },
      {
        name: 'a plug-in argument nested 70,000 deep',
        command: 'plugin:fs|exists',
        body: () => `{"path":${deepArray(70_000)}}`,
        error: /nested deeper than 256 levels/,
      },
      {
        name: 'a take chunk whose header is nested 80,000 deep',
        command: 'append_take_capture',
        body: () => takeChunk(deepObject(80_000)),
        error: /^take chunk: header needs projectId, captureId and at$/,
      },
      {
        name: 'an archive whose manifest is nested 80,000 deep',
        command: 'import_project_archive',
        body: () => {
          const archive = path.join(fresh.home, 'deep.zezerapkg');
          execFileSync('python3', ['-c', ZIP_WITH_MANIFEST, archive], {
            input: deepObject(80_000),
          });
          return {
            archivePath: archive,
            destDir: path.join(fresh.home, 'imported'),
            projectId: 'deep',
          };
        },
        error: /^Manifest illisible : imbriqué sur plus de 256 niveaux$/,
      },
      {
        name: 'read_file of a device',
        command: 'plugin:fs|read_file',
        body: () => ({ path: '/dev/zero' }),
        error: /Ce n'est pas un fichier ordinaire/,
      },
      {
        name: 'read_text_file of a device',
        command: 'plugin:fs|read_text_file',
        body: () => ({ path: '/dev/zero' }),
        error: /Ce n'est pas un fichier ordinaire/,
      },
      {
        name: 'read_text_file_lines of a device',
        command: 'plugin:fs|read_text_file_lines',
        body: () => ({ path: '/dev/zero' }),
        error: /Ce n'est pas un fichier ordinaire/,
      },
      {
        name: 'a NUL inside a path to write',
        command: 'plugin:fs|write_text_file',
        body: () => ({ path: path.join(fresh.appData, 'a\u0000/etc/passwd'), contents: 'x' }),
        error: /NUL/,
        untouched: () => assert.equal(existsSync(path.join(fresh.appData, 'a')), false),
      },
      ...[
        ['an option for a source', '-report'],
        ['a relative source', 'clip.mp4'],
        ['the concat protocol', () => `concat:${clip}|${clip}`],
        ['the file protocol', () => `file:${clip}`],
        ['the subfile protocol', () => `subfile,,start,0,end,100,,:${clip}`],
        ['a folder', () => fresh.home],
      ].map(([what, source]) => ({
        name: `proxy_probe_video of ${what}`,
        command: 'proxy_probe_video',
        body: () => ({ sourcePath: typeof source === 'function' ? source() : source }),
        error:
          /^Chemin de média invalide \(un chemin absolu est attendu\) : |^Ce média n'est pas un fichier ordinaire : /,
        untouched: () =>
          assert.deepEqual(
            readdirSync(work).filter((name) => name.startsWith('ffprobe-')),
            [],
            'no report written',
          ),
      })),
      {
        name: 'a frame time far past the end of a 2 s clip',
        command: 'set_project_thumbnail_from_frame',
        body: () => ({ videoPath: clip, projectId: 'hostile-thumb', frameTime: 4294967296 }),
        error: /^Aucune image n'a pu être extraite à cet instant de la vidéo\.$/,
        untouched: () =>
          assert.equal(existsSync(path.join(cache, 'thumbnails', 'hostile-thumb.jpg')), false),
      },
      {
        name: '51 frames asked of extract_video_frames',
        command: 'extract_video_frames',
        body: () => ({ videoPath: clip, projectId: 'hostile-frames', count: 51 }),
        error: /^count too large: at most 50 frames$/,
      },
      ...[
        ['a negative tile duration', -1, 100, /^tileDurationSec too small: at least 0\.1 s$/],
        ['a tile duration of 1e-9 s', 1e-9, 100, /^tileDurationSec too small: at least 0\.1 s$/],
        ['no peaks per second', 10, 0, /^peaksPerSec too small: at least 1$/],
      ].map(([what, tileDurationSec, peaksPerSec, error]) => ({
        name: `waveform extraction with ${what}`,
        command: 'proxy_start_waveform_extraction',
        body: () => ({
          args: { sourcePath: clip, secondarySourcePath: null, tileDurationSec, peaksPerSec },
        }),
        error,
      })),
    ];

    for (const row of refusals) {
      test(`refused: ${row.name}`, async () => {
        const { status, value } = await app.call(row.command, row.body());
        assert.equal(status, 400, JSON.stringify(value)?.slice(0, 300));
        assert.match(String(value), row.error);
        row.untouched?.();
        await app.answersPromptly();
      });
    }

    test('the ordinary request still works for the same files', async () => {
      const { status, value } = await app.call('proxy_probe_video', { sourcePath: clip });
      assert.equal(status, 200, JSON.stringify(value));
    });

    test('a remote source is never fetched by ffprobe', async () => {
      let requests = 0;
      const server = createServer((_, response) => {
        requests++;
        response.end('not media');
      });
      await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
      try {
        const { status } = await app.call('proxy_probe_video', {
          sourcePath: `http://127.0.0.1:${server.address().port}/x.mp4`,
        });
        assert.equal(status, 400);
        assert.equal(requests, 0, 'nothing was fetched');
        await app.answersPromptly();
      } finally {
        server.close();
      }
    });

    // Each path a command hands to FFmpeg or reads, given an address or a FIFO: refused at once,
    // nothing fetched, nothing held.
    const pathCommands = [
      ['extract_audio_for_transcription', (p) => ({ inputPath: p, audioIndex: 0 })],
      ['extract_audio_for_separation', (p) => ({ videoPath: p, audioIndex: 0 })],
      [
        'render_custom_vo (voice)',
        (p) => ({ args: { voicePath: p, instrumentalPath: clip, envelope: [], durationSec: 1 } }),
      ],
      [
        'render_custom_vo (instrumental)',
        (p) => ({ args: { voicePath: clip, instrumentalPath: p, envelope: [], durationSec: 1 } }),
      ],
      ['detect_shots', (p) => ({ videoPath: p, threshold: 0.3, durationSeconds: 2 })],
      [
        'upload_cloud_waveform',
        (p) => ({
          args: {
            projectId: 'hostile-wave',
            sourcePath: p,
            sentinel: 's',
            shareMediaKey: 'k',
            bearerToken: 't',
            baseUrl: 'http://127.0.0.1:9',
          },
        }),
      ],
    ];

    test('no path handed to FFmpeg is fetched, and a FIFO holds none of them', async () => {
      const requests = [];
      const server = createServer((request, response) => {
        requests.push(request.url);
        response.end('not media');
      });
      await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
      const fifo = path.join(fresh.home, 'media.fifo');
      execFileSync('mkfifo', [fifo]);
      try {
        const origin = `http://127.0.0.1:${server.address().port}`;
        for (const [name, body] of pathCommands) {
          const command = name.split(' ')[0];
          for (const source of [`${origin}/${command}`, fifo]) {
            const at = Date.now();
            const { status, value } = await app.call(command, body(source), PROMPT_MS * 2);
            assert.equal(status, 400, `${name} ${source}: ${JSON.stringify(value)}`);
            assert.ok(Date.now() - at < PROMPT_MS, `${name} answered in ${Date.now() - at} ms`);
          }
        }
        // A token goes to the cloud service alone, never to the host a path names.
        const { status, value } = await app.call('detect_shots', {
          videoPath: `${origin}/token-elsewhere.mp4`,
          threshold: 0.3,
          durationSeconds: 2,
          bearerToken: 'SECRET-TOKEN',
        });
        assert.equal(status, 400);
        assert.match(value, /^Adresse de flux refusée : seul le service cloud reçoit son jeton/);
        const upload = await app.call('upload_audio_for_transcription', {
          audioPath: fifo,
          bearerToken: 't',
          payloadJson: '{}',
          baseUrl: origin,
        });
        assert.equal(upload.status, 400);
        assert.match(JSON.stringify(upload.value), /Ce n'est pas un fichier ordinaire/);
        assert.deepEqual(requests, [], 'nothing was fetched');
        await app.answersPromptly();
      } finally {
        server.close();
      }
    });

    test('a waveform file that is another file names the problem without its bytes', async () => {
      const secret = path.join(fresh.home, 'secret.txt');
      writeFileSync(secret, 'SECRET-CONTENT-0123456789 '.repeat(10));
      symlinkSync(secret, path.join(cache, 'waveforms', 'pointed.waveform'));
      const { status, value } = await app.call('get_waveform_tiles', {
        projectId: 'pointed',
        tileIndices: [0],
      });
      assert.equal(status, 400);
      assert.doesNotMatch(String(value), /SECRET/);
      await app.answersPromptly();
    });

    test('fifteen tile reads of a FIFO fail at once and leave the bridge answering', async () => {
      execFileSync('mkfifo', [path.join(cache, 'waveforms', 'fifo.waveform')]);
      const at = Date.now();
      const answers = await Promise.all(
        Array.from({ length: 15 }, () =>
          app.call('get_waveform_tiles', { projectId: 'fifo', tileIndices: [0] }),
        ),
      );
      for (const { status, value } of answers) {
        assert.equal(status, 400);
        assert.match(value, /Ce n'est pas un fichier ordinaire/);
      }
      assert.ok(Date.now() - at < 5_000, `answered in ${Date.now() - at} ms`);
      await app.answersPromptly();
    });

    test('sixteen archive imports of a FIFO are refused at once and the pool still serves', async () => {
      const fifo = path.join(fresh.home, 'archive.fifo');
      execFileSync('mkfifo', [fifo]);
      const answers = await Promise.all(
        Array.from({ length: 16 }, (_, i) =>
          app.call(
            'import_project_archive',
            {
              archivePath: fifo,
              destDir: path.join(fresh.home, `fifo-dest-${i}`),
              projectId: `f${i}`,
            },
            PROMPT_MS * 2,
          ),
        ),
      );
      for (const { status, value } of answers) {
        assert.equal(status, 400);
        assert.equal(value, `Cette archive n'est pas un fichier ordinaire : ${fifo}`);
      }
      assert.deepEqual(
        readdirSync(fresh.home).filter((name) => name.startsWith('fifo-dest-')),
        [],
        'no destination was made',
      );
      // A device as the project: refused before anything is written, not read without end.
      const archivePath = path.join(fresh.home, 'zero.zezerapkg');
      const zero = await app.call(
        'export_project_archive',
        { projectId: 'zero', projectPath: '/dev/zero', archivePath },
        PROMPT_MS * 2,
      );
      assert.deepEqual(zero, {
        status: 400,
        value: "Le fichier de projet n'est pas un fichier ordinaire : /dev/zero",
      });
      // The pool that runs archives still answers: a real export goes through.
      const project = path.join(fresh.home, 'vrai.zezera');
      writeFileSync(project, '{"metadata":{"name":"vrai"}}');
      const real = await app.call(
        'export_project_archive',
        { projectId: 'vrai', projectPath: project, archivePath },
        PROMPT_MS * 2,
      );
      assert.deepEqual(real, { status: 200, value: null });
      assert.deepEqual(
        readdirSync(fresh.home).filter((name) => name.includes('zero.zezerapkg')),
        ['zero.zezerapkg'],
      );
    });

    test('sixteen open event streams leave the bridge answering', async () => {
      const streams = Array.from({ length: 16 }, () => new AbortController());
      const opened = streams.map((stream) =>
        fetch(`http://127.0.0.1:${app.port}/${app.token}/events`, { signal: stream.signal }),
      );
      try {
        const responses = await Promise.all(opened);
        for (const response of responses) assert.equal(response.status, 200);
        await app.answersPromptly();
      } finally {
        for (const stream of streams) stream.abort();
        await Promise.allSettled(opened);
      }
    });

    test('forty connections trickling their heads leave the media server serving', async () => {
      const media = new URL(await app.answersPromptly());
      const port = Number(media.port);
      const tricklers = Array.from({ length: 40 }, () => {
        const socket = net.connect(port, '127.0.0.1');
        socket.on('error', () => {});
        const head = `GET ${media.pathname}${clip} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`;
        let sent = 0;
        const timer = setInterval(() => socket.write(head[sent++ % head.length]), 2_000);
        socket.write(head[sent++]);
        socket.on('close', () => clearInterval(timer));
        return { socket, timer };
      });
      try {
        await new Promise((resolve) => setTimeout(resolve, 2_500));
        for (let i = 0; i < 3; i++) {
          const at = Date.now();
          const response = await fetch(`${media.href}${clip}`, {
            headers: { Range: 'bytes=0-3' },
            signal: AbortSignal.timeout(10_000),
          });
          assert.equal(response.status, 206);
          assert.equal((await response.arrayBuffer()).byteLength, 4);
          assert.ok(Date.now() - at < PROMPT_MS, `served in ${Date.now() - at} ms`);
        }
      } finally {
        for (const { socket, timer } of tricklers) {
          clearInterval(timer);
          socket.destroy();
        }
      }
    });

    test('forty trickling heads and three hundred idle connections leave the bridge answering', async () => {
      const head = `POST /${app.token}/ipc/get_media_server_url HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\n`;
      const sockets = [];
      const opened = (socket) =>
        new Promise((resolve) => socket.once('connect', resolve).once('error', resolve));
      for (let i = 0; i < 340; i++) {
        const socket = net.connect(app.port, '127.0.0.1');
        socket.on('error', () => {});
        sockets.push(socket);
      }
      await Promise.all(sockets.map(opened));
      const tricklers = sockets.slice(0, 40);
      let sent = 0;
      const timer = setInterval(() => {
        for (const socket of tricklers) socket.write(head[sent % head.length]);
        sent++;
      }, 200);
      try {
        await new Promise((resolve) => setTimeout(resolve, 500));
        for (let i = 0; i < 3; i++) await app.answersPromptly();
      } finally {
        clearInterval(timer);
        for (const socket of sockets) socket.destroy();
      }
    });

    test('line readers never pile up descriptors', async () => {
      const text = path.join(fresh.appData, 'lines.txt');
      writeFileSync(text, 'une\ndeux\ntrois\n');
      const before = app.openDescriptors();
      for (let i = 0; i < 3_000; i++) {
        const { status } = await app.call('plugin:fs|read_text_file_lines', { path: text });
        assert.equal(status, 200);
      }
      // At most the readers' small cap stays open until the page closes them or they idle out.
      assert.ok(app.openDescriptors() - before <= 40, `${app.openDescriptors() - before} more`);
      const { status, value } = await app.call('plugin:fs|read_text_file_lines', { path: text });
      assert.equal(status, 200);
      assert.deepEqual(await app.call('plugin:resources|close', { rid: value }), {
        status: 200,
        value: null,
      });
    });

    test('the log masks and escapes every field a page sends', async () => {
      // The secret forms a page or a service's answer may carry into a line.
      const secrets = [
        'accessToken=SECRET1',
        'apiToken=SECRET2',
        'bearer_token=SECRET3',
        'https://store.example/b?sv=1&sig=SECRET4',
        'passphrase=SECRET5',
        'private_key=SECRET6',
        '{"pass":"SECRET7"}',
        'mot de passe : SECRET8',
        '?shareMediaKey=SECRET9',
        'otp=SECRET10',
        'jwt=SECRET11',
        'next=%2Fcb%3Ftoken%3DSECRET12',
        'https://alice:SECRET13@media.example.com/a',
      ];
      for (const secret of secrets) {
        const sent = await app.call('plugin:log|log', { level: 3, message: `case ${secret}` });
        assert.equal(sent.status, 200);
      }
      const { status } = await app.call('plugin:log|log', {
        level: 3,
        message: 'x password=hunter2\n[INFO][forged] line',
        location: 'token=SECRET\r\nforged',
      });
      assert.equal(status, 200);
      // The line reaches the file within a few seconds.
      let log = '';
      for (let tries = 0; tries < 50 && !log.includes('x password='); tries++) {
        await new Promise((resolve) => setTimeout(resolve, 100));
        log = existsSync(logFile) ? readFileSync(logFile, 'utf8') : '';
      }
      assert.match(log, /x password=/);
      assert.doesNotMatch(log, /hunter2|SECRET/);
      assert.doesNotMatch(log, /^\[INFO\]\[forged\]|^forged/m);
    });

    test('a Host header with trailing blanks is refused by the media server', async () => {
      const media = new URL(await app.answersPromptly());
      const exact = `127.0.0.1:${media.port}`;
      const head = (host) =>
        `GET ${media.pathname}${clip} HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`;
      assert.equal(await rawStatus(media.port, head(exact)), 'HTTP/1.1 200 OK');
      for (const host of [`${exact} `, `${exact}\t`, `${exact}  \t`]) {
        assert.equal(await rawStatus(media.port, head(host)), 'HTTP/1.1 403 Forbidden', host);
      }
    });
  },
);

// Files the program reads at start, each damaged: the program starts and answers anyway, and
// sets aside those it keeps. (The window state, read only with windows, has its test under Xvfb.)
describe('damaged files at start', { timeout: 300_000 }, () => {
  const deepPad = (rest) => `{"pad":${deepArray(100_000)},${rest}}`;
  const rows = [
    {
      name: 'a proxy index nested 100,000 deep',
      file: (fresh) => path.join(fresh.env.XDG_CACHE_HOME, 'app.velmiran', 'proxy', 'index.json'),
      content: deepPad('"version":1,"entries":{},"size_limit_bytes":1'),
      setAside: true,
    },
    {
      name: 'a migration state nested 100,000 deep',
      file: (fresh) => path.join(fresh.appData, 'migration-state.json'),
      content: deepPad('"status":"done","version":1'),
    },
    {
      name: 'an earlier version’s proxy index nested 100,000 deep',
      file: (fresh) =>
        path.join(fresh.env.XDG_CACHE_HOME, 'fr.dravel.velmiran', 'proxy', 'index.json'),
      content: deepPad('"version":1,"entries":{},"size_limit_bytes":1'),
    },
    ...[
      ['cut short', (file) => writeFileSync(file, 'SQLite format 3\u0000' + '\u0010'.repeat(40))],
      ['that is a folder', (file) => mkdirSync(file)],
      ['from a newer version', (file) => execFileSync('python3', ['-c', NEWER_INDEX, file])],
    ].map(([what, make]) => ({
      name: `a projects index ${what}`,
      file: (fresh) => path.join(fresh.env.XDG_CONFIG_HOME, 'app.velmiran', 'projects.db'),
      make,
      setAside: true,
    })),
  ];
  for (const row of rows) {
    test(row.name, async () => {
      const fresh = freshHome('velmiran-hostile-start-');
      let app;
      try {
        const file = row.file(fresh);
        mkdirSync(path.dirname(file), { recursive: true });
        if (row.make) row.make(file);
        else writeFileSync(file, row.content);
        app = await studio(fresh);
        await app.answersPromptly();
        if (row.setAside) {
          const aside = readdirSync(path.dirname(file)).filter((name) =>
            name.startsWith(`${path.basename(file)}.broken-`),
          );
          assert.equal(aside.length, 1, 'the damaged index is kept aside');
        }
      } finally {
        if (app) await stopProcess(app.child);
        rmSync(fresh.home, { recursive: true, force: true });
      }
    });
  }
});
