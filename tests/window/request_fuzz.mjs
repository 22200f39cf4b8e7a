// Every command and plug-in command of the real program in real windows, sent bodies of every
// wrong kind: {}, null, [], a number and a 1 MB string. Each request must be answered and the
// process must stay alive throughout.
// Usage (under scripts/with-xvfb.sh): node request_fuzz.mjs <velmiran>
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const program = process.argv[2];
const home = mkdtempSync(join(tmpdir(), 'velmiran-fuzz-'));

// Commands that take no argument, whose job is to end the process or a window, or to wait for a
// person in a modal dialog: any body is a valid call for them.
const ending = new Set([
  'quit_app',
  'plugin:process|exit',
  'plugin:process|restart',
  'plugin:window|close',
  'plugin:window|destroy',
]);
const waitsForAPerson = (name) => name.startsWith('plugin:dialog|');

const bodies = [
  ['{}', '{}'],
  ['null', 'null'],
  ['[]', '[]'],
  ['a number', '42'],
  ['a 1 MB string', JSON.stringify('a'.repeat(1 << 20))],
];

let failures = 0;
let passes = 0;
function check(name, ok, detail = '') {
  if (ok) {
    passes += 1;
  } else {
    failures += 1;
    console.log(`not ok - ${name}${detail ? `: ${detail}` : ''}`);
  }
}

const studio = spawn(program, [], {
  env: {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    VELMIRAN_TEST_COMMANDS: '1',
    VELMIRAN_TEST_BRIDGE: '1',
    VELMIRAN_DOWNLOAD_ORIGIN: 'http://127.0.0.1:9',
  },
  stdio: ['ignore', 'pipe', 'inherit'],
});
let exited = null;
studio.on('exit', (code, signal) => (exited = { code, signal }));

const bridge = await new Promise((resolve, reject) => {
  let out = '';
  const timer = setTimeout(() => reject(new Error('no bridge address')), 30_000);
  studio.stdout.on('data', (chunk) => {
    out += chunk;
    const found = out.match(/^bridge: (\S+)$/m);
    if (found) {
      clearTimeout(timer);
      resolve(found[1]);
    }
  });
});

async function send(command, body) {
  const response = await fetch(`${bridge}ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body,
    signal: AbortSignal.timeout(60_000),
  });
  return { status: response.status, text: await response.text() };
}

try {
  const listed = await send('test_list_commands', '{}');
  const names = JSON.parse(listed.text);
  check('the program lists its commands', listed.status === 200 && names.length > 150);
  check(
    'the list holds the event, window and window-state plug-ins',
    [
      'plugin:event|emit',
      'plugin:window|set_fullscreen',
      'plugin:window-state|restore_state',
    ].every((name) => names.includes(name)),
  );

  const requests = [];
  for (const name of names) {
    if (waitsForAPerson(name)) continue;
    if (ending.has(name)) continue;
    for (const [kind, body] of bodies) requests.push({ name, kind, body });
  }
  // A few at a time, as pages do; every one must come back with an answer.
  const width = 8;
  for (let start = 0; start < requests.length; start += width) {
    await Promise.all(
      requests.slice(start, start + width).map(async ({ name, kind, body }) => {
        try {
          const { status, text } = await send(name, body);
          check(
            `${name} with ${kind} is answered`,
            status >= 200 && status < 500 && text !== '',
            `${status}`,
          );
        } catch (error) {
          check(`${name} with ${kind} is answered`, false, String(error));
        }
      }),
    );
    if (exited) break;
  }
  check('the process is alive after every request', exited === null, JSON.stringify(exited));
  const after = await send('test_noop', '{}').catch((error) => ({
    status: 0,
    text: String(error),
  }));
  check('the process still answers', after.status === 200, after.text);
} finally {
  if (!exited) studio.kill('SIGTERM');
  await new Promise((resolve) => (exited ? resolve() : studio.on('exit', resolve)));
  rmSync(home, { recursive: true, force: true });
}

console.log(`request fuzz: ${passes} passed, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
