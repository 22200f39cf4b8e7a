// The studio in its real WebKitGTK window, driven through WebKitWebDriver (the W3C WebDriver
// service of WebKitGTK): what plays media, records, or depends on layout is tested here, in the
// web view users have, while ui/e2e/ drives the same pages in Chromium through the bridge.
//
// Each start is self-contained, so window tests can run beside any other suite: its own X server
// (Xvfb -displayfd), its own PulseAudio (scripts/with-sound-server.sh, optionally with a
// microphone that hears a file), its own HOME, and a WebKitWebDriver that starts the test build
// (`make test` builds with VELMIRAN_TEST_HOOKS=ON; only then does `--automation` hand the main
// window's web view to the driver).
//
//   import { startWindowStudio, Key } from './support.mjs';
//   import { freshHome } from '../e2e/support.mjs';
//
//   const studio = await startWindowStudio(freshHome('velmiran-window-'), { size: '1280x720' });
//   const { window } = studio;                         // a WebDriver session on the main window
//   await window.click(await window.button('Nouveau projet'));       // by accessible name
//   await window.type(await window.field('Nom du projet'), 'Essai');  // a control by its label
//   await window.press(Key.Space);                     // keys go to the focused element
//   await window.drag({ x: 100, y: 500 }, { x: 400, y: 500 });       // pointer drag, in CSS px;
//                                                      // fails when the page heard no drag
//   await window.contextClick({ x: 300, y: 200 });     // a right click, as real X input
//   await window.waitFor(() => document.querySelector('video')?.readyState >= 2);
//   const time = await window.script((selector) => document.querySelector(selector).currentTime,
//     'video');                                        // functions run in the page
//   await window.screenshot('/tmp/shot.png');          // what the window shows
//   await studio.closeWindow();                        // the title bar's ×: WM_DELETE_WINDOW
//   await studio.stop();                               // ends all it started, removes the HOME
//
// `studio.log()` reads the studio's log (the page's console lines reach it too). Run one file
// with `cd ui && VELMIRAN_BIN=$PWD/../build/velmiran node --test e2e-window/<file>.test.mjs`, the
// suite with `npm run e2e:window`. Needs webkit2gtk-driver, xvfb, pulseaudio and ffmpeg
// (scripts/install-deps.sh).
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { bin, cleanUp, exited, startSoundServer, stopProcess } from '../e2e/support.mjs';

const START_TIMEOUT_MS = 60_000;
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const closeWindowTool = path.join(path.dirname(bin), 'tests/window/close_window');

/** The W3C WebDriver key values that have no character of their own. */
export const Key = {
  Backspace: '\uE003',
  Tab: '\uE004',
  Enter: '\uE007',
  Shift: '\uE008',
  Control: '\uE009',
  Alt: '\uE00A',
  Escape: '\uE00C',
  Space: '\uE00D',
  End: '\uE010',
  Home: '\uE011',
  ArrowLeft: '\uE012',
  ArrowUp: '\uE013',
  ArrowRight: '\uE014',
  ArrowDown: '\uE015',
  Delete: '\uE017',
};

/** A private X server; resolves with its display (":N") and a `stop`. */
export async function startXServer(size = '1920x1080') {
  // prettier-ignore
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp',
    '-noreset'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let stderr = '';
  server.stderr.on('data', (chunk) => (stderr += chunk));
  const number = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    server.once('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${stderr}`)));
    server.once('error', reject);
  });
  return { display: `:${number}`, pid: server.pid, stop: () => stopProcess(server) };
}

/**
 * Adds a microphone to the sound server at `env`: a source "micro" (not a monitor: the web view
 * lists only real inputs) that hears whatever plays into the sink "micro-entree", made the
 * default input. `play(file, { loop })` plays a sound file into it (in a loop until `stop`).
 */
export function addMicrophone(env) {
  const withServer = { ...process.env, ...env };
  const pactl = (...args) => execFileSync('pactl', args, { env: withServer }).toString();
  pactl('load-module', 'module-null-sink', 'sink_name=micro-entree', 'rate=48000');
  // prettier-ignore
  pactl('load-module', 'module-remap-source', 'master=micro-entree.monitor', 'source_name=micro',
    'source_properties=device.description=Micro');
  pactl('set-default-source', 'micro');
  const players = [];
  return {
    play(file, { loop = false } = {}) {
      // prettier-ignore
      const player = spawn('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-re',
        ...(loop ? ['-stream_loop', '-1'] : []), '-i', file, '-f', 'pulse', '-device',
        'micro-entree', 'micro'], { env: withServer, stdio: 'ignore' });
      players.push(player);
      return player;
    },
    stop: () => Promise.all(players.map((player) => stopProcess(player))),
  };
}

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/**
 * WebKitWebDriver on a free loopback port with `env`: resolves with its address and process.
 * A port taken in between (the driver then ends at once) is replaced by another.
 */
async function startDriver(env) {
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const output = [];
    driver.stdout.on('data', (chunk) => output.push(chunk));
    driver.stderr.on('data', (chunk) => output.push(chunk));
    const address = `http://127.0.0.1:${port}`;
    const gone = exited(driver).then(() => 'gone');
    for (const deadline = Date.now() + 10_000; Date.now() < deadline;) {
      const answer = await Promise.race([
        fetch(`${address}/status`).then(
          (r) => r.ok,
          () => false,
        ),
        gone,
      ]);
      if (answer === true) return { driver, address, output };
      if (answer === 'gone') break;
      await sleep(50);
    }
    await stopProcess(driver);
    const said = Buffer.concat(output).toString();
    if (!said.includes('Unable to listen'))
      throw new Error(`WebKitWebDriver did not start: ${said}`);
  }
  throw new Error('WebKitWebDriver found no free port');
}

/** A WebDriver session on the studio's main window; every method waits for its answer. */
export class WindowSession {
  /**
   * `grab` answers the window's pixels as PNG bytes; `xdotool` runs xdotool's commands on the
   * window (its coordinates are the page's: the window holds the web view alone).
   */
  constructor(address, id, { grab, xdotool }) {
    this.base = `${address}/session/${id}`;
    this.grab = grab;
    this.xinput = xdotool;
  }

  async command(method, route, body) {
    const response = await fetch(this.base + route, {
      method,
      headers: body ? { 'Content-Type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const answer = await response.json();
    if (!response.ok) {
      const { error, message } = answer.value ?? {};
      throw new Error(`WebDriver ${method} ${route}: ${error} ${message ?? ''}`);
    }
    return answer.value;
  }

  /**
   * Runs `code` in the page (a function, given `args`, or the body of one) and answers what it
   * returns; elements come back as references the other methods take.
   */
  script(code, ...args) {
    const body = typeof code === 'function' ? `return (${code}).apply(null, arguments);` : code;
    return this.command('POST', '/execute/sync', { script: body, args });
  }

  /** Waits until `code` (as for `script`) answers a true value, which it returns. */
  async waitFor(code, { args = [], timeout = 20_000, what } = {}) {
    for (const deadline = Date.now() + timeout; ;) {
      const value = await this.script(code, ...args).catch(() => null);
      if (value) return value;
      if (Date.now() > deadline) {
        throw new Error(`timed out waiting for ${what ?? String(code).slice(0, 200)}`);
      }
      await sleep(50);
    }
  }

  /** The first element that `selector` (CSS) finds and shows, once there is one. */
  find(selector, options = {}) {
    return this.waitFor(
      (selector) =>
        [...document.querySelectorAll(selector)].find((e) => e.getClientRects().length > 0),
      { args: [selector], what: `an element at ${selector}`, ...options },
    );
  }

  /**
   * The shown control (button, link, menu item, tab…; `selector` narrows the kind) whose
   * accessible name is `name`: its aria-label, else its text. Without `within`, an open dialog
   * is looked in first: its "Fermer" is the one meant, not the title bar's ×.
   */
  button(
    name,
    { selector = 'button, a, [role="menuitem"], [role="tab"]', within, ...options } = {},
  ) {
    return this.waitFor(
      (name, selector, within) => {
        const shown = (e) => e.getClientRects().length > 0;
        const named = (e) =>
          (e.getAttribute('aria-label') ?? e.textContent.replace(/\s+/g, ' ').trim()) === name;
        const inside = (root) =>
          [...root.querySelectorAll(selector)].find((e) => named(e) && shown(e));
        if (within) {
          const root = document.querySelector(within);
          return root ? inside(root) : null;
        }
        const dialogs = [
          ...document.querySelectorAll('[role="dialog"], [role="alertdialog"], dialog[open]'),
        ].filter(shown);
        for (const dialog of dialogs.reverse()) {
          const found = inside(dialog);
          if (found) return found;
        }
        return inside(document);
      },
      { args: [name, selector, within ?? null], what: `the control "${name}"`, ...options },
    );
  }

  /** The shown form control whose label (a <label>, or aria-label) says `label`. */
  field(label, options = {}) {
    return this.waitFor(
      (label) => {
        const shown = (e) => e && e.getClientRects().length > 0;
        const words = (text) => text.replace(/\s+/g, ' ').trim();
        // A label's own words, without those of the controls it holds ("Choisir…").
        const own = (node) =>
          words(
            [...node.childNodes]
              .filter((n) => n.nodeType === 3)
              .map((n) => n.textContent)
              .join(' '),
          );
        for (const node of document.querySelectorAll('label')) {
          if (words(node.textContent) !== label && own(node) !== label) continue;
          const control = node.control ?? node.querySelector('input, select, textarea');
          if (shown(control)) return control;
        }
        return [...document.querySelectorAll('[aria-label]')].find(
          (e) => e.getAttribute('aria-label') === label && shown(e),
        );
      },
      { args: [label], what: `the field "${label}"`, ...options },
    );
  }

  /** Waits until the page shows `text` somewhere (inside `selector` when given). */
  waitForText(text, { selector = 'body', ...options } = {}) {
    return this.waitFor(
      (text, selector) =>
        [...document.querySelectorAll(selector)].some((e) => e.innerText.includes(text)),
      { args: [text, selector], what: `the text "${text}"`, ...options },
    );
  }

  /** Clicks the element's centre as the user would; a click that lands elsewhere says where. */
  async click(element) {
    try {
      await this.command('POST', `/element/${element[ELEMENT]}/click`, {});
    } catch (error) {
      const over = await this.script((target) => {
        const box = target.getBoundingClientRect();
        const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
        return `${target.outerHTML.slice(0, 120)} under ${hit?.outerHTML.slice(0, 200)}`;
      }, element).catch(() => '');
      throw new Error(`${error.message}: ${over}`);
    }
  }

  /** Replaces the text of an input by typing `text` into it. */
  async type(element, text) {
    await this.command('POST', `/element/${element[ELEMENT]}/clear`, {});
    await this.command('POST', `/element/${element[ELEMENT]}/value`, { text });
  }

  /** The element's box in CSS pixels of the page. */
  rect(element) {
    return this.command('GET', `/element/${element[ELEMENT]}/rect`);
  }

  text(element) {
    return this.command('GET', `/element/${element[ELEMENT]}/text`);
  }

  /** Presses and releases each key in turn (with `modifiers` held around them). */
  press(keys, modifiers = []) {
    const down = (value) => ({ type: 'keyDown', value });
    const up = (value) => ({ type: 'keyUp', value });
    const actions = [...modifiers.map(down)];
    for (const key of [keys].flat()) actions.push(down(key), up(key));
    actions.push(...modifiers.reverse().map(up));
    return this.perform([{ type: 'key', id: 'keyboard', actions }]);
  }

  /**
   * Moves the pointer to `at` ({x, y} in the page), presses, moves in steps to `to`, lets go.
   * A drag the page did not hear (no press, or no move with the button held) fails: a gesture
   * that drives nothing must not pass for one.
   */
  async drag(at, to, { steps = 8, button = 0 } = {}) {
    const move = (p, duration = 0) => ({
      type: 'pointerMove',
      origin: 'viewport',
      x: Math.round(p.x),
      y: Math.round(p.y),
      duration,
    });
    const actions = [move(at), { type: 'pointerDown', button }];
    for (let i = 1; i <= steps; i++) {
      const f = i / steps;
      actions.push(move({ x: at.x + (to.x - at.x) * f, y: at.y + (to.y - at.y) * f }, 16));
    }
    actions.push({ type: 'pointerUp', button });
    await this.script(listenToPointer);
    await this.pointer(actions);
    const heard = await this.script(() => window.__heardPointer);
    const pressed = heard.downs.filter((d) => d.button === button);
    const held = heard.moves.filter((m) => m.buttons !== 0);
    const travel = held.length
      ? Math.hypot(held.at(-1).x - pressed[0]?.x, held.at(-1).y - pressed[0]?.y)
      : 0;
    const wanted = Math.hypot(to.x - at.x, to.y - at.y);
    if (pressed.length === 0 || held.length === 0 || travel < wanted / 2 || heard.ups === 0) {
      throw new Error(
        `the drag from ${JSON.stringify(at)} to ${JSON.stringify(to)} moved nothing: ` +
          `${pressed.length} press(es) of button ${button}, ${held.length} move(s) held, ` +
          `${Math.round(travel)} px travelled, ${heard.ups} release(s)`,
      );
    }
  }

  /**
   * A click at `at` ({x, y} in the page), wherever it lands. The secondary button (2) is a
   * real X click: WebKit keeps a synthetic one held, and no later press would reach the page.
   */
  async clickAt(at, { button = 0 } = {}) {
    if (button === 2) return this.contextClick(at);
    const move = {
      type: 'pointerMove',
      origin: 'viewport',
      x: Math.round(at.x),
      y: Math.round(at.y),
    };
    return this.pointer([move, { type: 'pointerDown', button }, { type: 'pointerUp', button }]);
  }

  /**
   * A right click at `at` as the X server's pointer makes it, for the page's own context menu
   * (where the page has none, WebKit's menu opens and holds the pointer).
   */
  async contextClick(at) {
    await this.script(listenToPointer);
    const [x, y] = [at.x, at.y].map((v) => String(Math.round(v)));
    this.xinput((window) => ['mousemove', '--window', window, '--sync', x, y, 'click', '3']);
    await this.waitFor(() => window.__heardPointer.menus > 0, {
      timeout: 5000,
      what: 'the right click heard by the page',
    });
  }

  /**
   * Pointer actions through WebDriver. Its secondary button is never let go inside WebKit (no
   * press reaches the page after it): right clicks go through `contextClick`.
   */
  pointer(actions) {
    if (actions.some((action) => action.type === 'pointerDown' && action.button === 2)) {
      throw new Error('a WebDriver right button stays held in WebKit: use contextClick');
    }
    return this.perform([
      { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions },
    ]);
  }

  async perform(sources) {
    await this.command('POST', '/actions', { actions: sources });
    await this.command('DELETE', '/actions');
  }

  /**
   * What the window shows, as PNG bytes: the X server's pixels of the main window, which holds
   * the web view alone (WebKit's own snapshot waits forever without the DMA-BUF renderer).
   */
  async screenshotBytes() {
    return this.grab();
  }

  /** Writes what the window's page shows to `file` (PNG). */
  async screenshot(file) {
    writeFileSync(file, await this.screenshotBytes());
  }

  /** Resizes the window (outer size, in pixels). */
  setSize(width, height) {
    return this.command('POST', '/window/rect', { width, height });
  }
}

/**
 * The studio as a user meets it in its window: the program on `fresh`'s folders (see
 * e2e/support.mjs's `freshHome`) with `args` (project files, for instance) and `env` added to its environment, on its own X server
 * of `size`, with its own sound server unless `sound` is false (`microphone` adds an input, see
 * `addMicrophone`), started by WebKitWebDriver, whose session drives the main window once the
 * library shows. `stop()` ends it all and removes the folders.
 */
export async function startWindowStudio(
  fresh,
  { args = [], size = '1920x1080', sound = true, microphone = false, env: extraEnv = {} } = {},
) {
  if (!existsSync(bin)) throw new Error(`native program not found at ${bin}; build it first`);
  const parts = {};
  const stop = () =>
    cleanUp(
      () => parts.leftovers && process.off('exit', parts.leftovers),
      // The driver ends the program with the session; a program already gone (closed by the
      // test) leaves nothing to end.
      () => parts.session && parts.window?.command('DELETE', '').catch(() => {}),
      () => parts.driver && stopProcess(parts.driver),
      () => parts.microphone?.stop(),
      () => parts.sound?.stop(),
      () => parts.x?.stop(),
      () => rmSync(fresh.home, { recursive: true, force: true }),
    );
  try {
    parts.x = await startXServer(size);
    if (sound) parts.sound = await startSoundServer();
    if (microphone) parts.microphone = addMicrophone(parts.sound.env);
    const env = {
      ...process.env,
      ...fresh.env,
      ...parts.sound?.env,
      DISPLAY: parts.x.display,
      VELMIRAN_TEST_COMMANDS: '1',
      ...extraEnv,
    };
    delete env.WAYLAND_DISPLAY;
    const started = await startDriver(env);
    parts.driver = started.driver;
    // A test process that ends without `stop` (process.exit) takes the program, its driver and
    // its X server with it.
    parts.leftovers = () => {
      for (const pid of [...childrenOf(started.driver.pid), started.driver.pid, parts.x.pid]) {
        try {
          process.kill(Number(pid), 'SIGKILL');
        } catch {
          // gone already
        }
      }
    };
    process.once('exit', parts.leftovers);
    const capabilities = {
      alwaysMatch: { 'webkitgtk:browserOptions': { binary: bin, args: ['--automation', ...args] } },
    };
    const response = await fetch(`${started.address}/session`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ capabilities }),
      signal: AbortSignal.timeout(START_TIMEOUT_MS),
    });
    const answer = await response.json();
    if (!response.ok) {
      const said = Buffer.concat(started.output).toString();
      throw new Error(`no WebDriver session: ${JSON.stringify(answer.value)}\n${said}`);
    }
    parts.session = answer.value.sessionId;
    const mainWindow = () => {
      const [pid] = childrenOf(started.driver.pid);
      // prettier-ignore
      return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', pid], { env })
        .toString().trim().split('\n').at(-1);
    };
    const grab = () =>
      execFileSync('import', ['-window', mainWindow(), 'png:-'], { env, maxBuffer: 64 << 20 });
    const xdotool = (command) =>
      execFileSync('xdotool', command(mainWindow()), { env, stdio: 'ignore' });
    parts.window = new WindowSession(started.address, parts.session, { grab, xdotool });
    const logFile = path.join(fresh.env.XDG_DATA_HOME, 'app.velmiran', 'logs', 'velmiran.log');
    const studio = {
      window: parts.window,
      env,
      display: parts.x.display,
      microphone: parts.microphone,
      sound: parts.sound,
      stop,
      /** What the driver and the program wrote on their outputs. */
      output: () => Buffer.concat(started.output).toString(),
      log: () => (existsSync(logFile) ? readFileSync(logFile, 'utf8') : ''),
      /** Asks the main window to close as the window manager's × does (WM_DELETE_WINDOW). */
      closeWindow: () => execFileSync(closeWindowTool, [mainWindow()], { env }),
      /** True once the program has ended (after a close, for instance). */
      ended: () => childrenOf(started.driver.pid).length === 0,
    };
    // The page loads in the hidden window; the window shows once the splash hands off.
    await parts.window.waitFor(
      () =>
        document.visibilityState === 'visible' &&
        [...document.querySelectorAll('h1, h2')].some(
          (h) => h.textContent.trim() === 'Bibliothèque de projets',
        ),
      { timeout: START_TIMEOUT_MS, what: 'the library in the shown window' },
    );
    return studio;
  } catch (err) {
    await stop().catch(() => {});
    throw err;
  }
}

/**
 * Creates a project from the library as the user does: "Nouveau projet", its name, its video
 * when one is given, its file, "Créer le projet"; answers once the editor shows its name.
 */
export async function createProject(window, { name, file, video }) {
  await window.click(await window.button('Nouveau projet'));
  await window.type(await window.field('Nom du projet'), name);
  if (video) await window.type(await window.field('Vidéo'), video);
  await window.type(await window.field('Emplacement'), file);
  await window.click(await window.button('Créer le projet'));
  await window.waitForText(name, { selector: 'h2' });
}

/** Leaves the open project for the library ("Bibliothèque"), once the library shows. */
export async function backToLibrary(window) {
  await window.click(await window.button('Bibliothèque'));
  await window.waitForText('Bibliothèque de projets', { selector: 'h1, h2' });
}

/** Opens the library's project `name` in the dubbing workspace, once the workspace shows. */
export async function openInDubbing(window, name) {
  await window.click(await window.button('Actions du projet'));
  await window.click(await window.button(`Ouvrir dans un autre espace : ${name}`));
  await window.find('section[aria-label="Doublage"]');
}

/** Waits until the editor's picture shows a frame and, when `playable`, "Lecture" is enabled. */
export function waitForPicture(window, { playable = false } = {}) {
  return window.waitFor(
    (playable) => {
      const video = document.querySelector('section[aria-label="Vidéo"] video');
      const play = document.querySelector('button[aria-label="Lecture"]');
      return video?.readyState >= 2 && (!playable || (play && !play.disabled));
    },
    {
      args: [playable],
      what: playable ? 'the picture and an enabled "Lecture"' : 'the picture',
      timeout: 60_000,
    },
  );
}

/**
 * Runs in the page: keeps from now the pointer presses, moves and releases the page hears, and
 * counts the context menus asked for, in `window.__heardPointer`.
 */
function listenToPointer() {
  window.__heardPointer = { downs: [], moves: [], ups: 0, menus: 0 };
  if (window.__pointerListening) return;
  window.__pointerListening = true;
  const heard = () => window.__heardPointer;
  const options = { capture: true, passive: true };
  addEventListener(
    'pointerdown',
    (e) => heard().downs.push({ button: e.button, x: e.clientX, y: e.clientY }),
    options,
  );
  addEventListener(
    'pointermove',
    (e) => heard().moves.push({ buttons: e.buttons, x: e.clientX, y: e.clientY }),
    options,
  );
  addEventListener('pointerup', () => heard().ups++, options);
  addEventListener('contextmenu', () => heard().menus++, options);
}

/** The processes `pid` started that still run (the driver's: the program). */
function childrenOf(pid) {
  return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8')
    .trim()
    .split(/\s+/)
    .filter(Boolean);
}
