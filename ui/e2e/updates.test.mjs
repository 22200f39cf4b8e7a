// Updates in headless Chromium through the browser bridge, against the TLS stand-in of the
// update feeds (testing/update_host) and a minisign key made for the run: the preferences'
// "Mise à jour" section checks and switches channel, and the splash page finds an update, shows
// its download and the program restarts into it.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import {
  bin,
  cleanUp,
  exited,
  freshHome,
  invokeIn,
  launchChromium,
  stopProcess,
} from './support.mjs';

const HOST_SCRIPT = path.resolve(import.meta.dirname, '../../testing/update_host/update_host.py');

/** The stand-in host over TLS in `dir`; resolves with its origin once it serves. */
function startUpdateHost(dir) {
  const child = spawn('python3', [HOST_SCRIPT, '--dir', dir, '--lifetime', '180'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const origin = new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`update host exited (${code})`)));
  });
  return { child, origin };
}

/** A package of an installed tree whose program writes its version and arguments to `marker`. */
function makeRelease(work, version, marker) {
  const tree = path.join(work, `tree-${version}`);
  mkdirSync(path.join(tree, 'bin'), { recursive: true });
  mkdirSync(path.join(tree, 'share', 'velmiran'), { recursive: true });
  writeFileSync(
    path.join(tree, 'bin', 'velmiran'),
    `#!/bin/sh\necho "${version} $*" >"${marker}"\n`,
  );
  chmodSync(path.join(tree, 'bin', 'velmiran'), 0o755);
  writeFileSync(path.join(tree, 'share', 'velmiran', 'bundle'), 'tarball\n');
  // Some weight, so that the download takes several chunks.
  writeFileSync(path.join(tree, 'share', 'velmiran', 'padding'), Buffer.alloc(2_000_000, 7));
  const name = `velmiran-${version}.tar`;
  execFileSync('tar', ['-cf', path.join(work, 'host', name), '-C', tree, '.']);
  const signature = path.join(work, `${name}.minisig`);
  const comment = `timestamp:1\tfile:${name}\tversion:${version}`;
  execFileSync('minisign', ['-S', '-s', path.join(work, 'key.sec'), '-m', path.join(work, 'host', name),
    '-x', signature, '-t', comment], { stdio: 'ignore' }); // prettier-ignore
  return { name, signature: readFileSync(signature).toString('base64') };
}

describe('updates', { timeout: 180_000 }, () => {
  let work;
  let host;
  let origin;
  let child;
  const children = [];
  let browser;
  let page;
  const pageErrors = [];
  let marker;

  /** Serves the stable feed offering `release`, or nothing (404) when null. */
  function publish(release, version) {
    const routes = { '/latest-beta.json': { status: 204 } };
    if (release) {
      const feed = {
        version: `v${version}`,
        pub_date: '2026-12-01T10:00:00Z',
        platforms: {
          'linux-x86_64-tarball': {
            url: `${origin}/${release.name}`,
            signature: release.signature,
          },
        },
      };
      writeFileSync(path.join(work, 'host', 'latest.json'), JSON.stringify(feed));
      // Answered after the splash has shown "Chargement des projets...", as a distant host would.
      routes['/latest.json'] = { file: 'latest.json', headDelayMs: 800 };
      routes[`/${release.name}`] = { file: release.name, chunk: 65536, delayMs: 60 };
    }
    writeFileSync(path.join(work, 'host', 'routes.json'), JSON.stringify(routes));
  }

  /**
   * The program installed in a folder of its own (work/<name>/velmiran), as the tarball lays it
   * down, started with its bridge and opened in a page of its own.
   */
  async function openStudio(name) {
    const install = path.join(work, name, 'velmiran');
    mkdirSync(path.join(install, 'bin'), { recursive: true });
    mkdirSync(path.join(install, 'share', 'velmiran'), { recursive: true });
    copyFileSync(bin, path.join(install, 'bin', 'velmiran'));
    chmodSync(path.join(install, 'bin', 'velmiran'), 0o755);
    writeFileSync(path.join(install, 'share', 'velmiran', 'bundle'), 'tarball\n');
    const env = {
      ...freshHome('velmiran-updates-home-').env,
      VELMIRAN_TEST_COMMANDS: '1',
      VELMIRAN_DOWNLOAD_ORIGIN: origin,
      VELMIRAN_TEST_DOWNLOAD_CA: path.join(work, 'host', 'tls', 'ca.pem'),
      VELMIRAN_TEST_UPDATER_PUBKEY: readFileSync(path.join(work, 'key.pub')).toString('base64'),
    };
    const started = spawn(path.join(install, 'bin', 'velmiran'), ['--browser-bridge'], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    children.push(started);
    const address = await new Promise((resolve, reject) => {
      createInterface({ input: started.stdout }).once('line', (line) =>
        resolve(line.replace(/^bridge: /, '')),
      );
      started.once('exit', () => reject(new Error('the program ended before serving')));
    });
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const opened = await context.newPage();
    opened.on('pageerror', (err) => pageErrors.push(err.message));
    await opened.goto(address);
    return { child: started, page: opened, install };
  }

  /** Opens the preferences (Ctrl+, until the page, still starting, answers) at "Mise à jour". */
  async function openUpdateSection(on) {
    const dialog = on.getByRole('dialog', { name: 'Préférences' });
    for (let attempt = 0; attempt < 20 && !(await dialog.isVisible()); attempt++) {
      await on.keyboard.press('Control+,');
      await dialog.waitFor({ timeout: 500 }).catch(() => {});
    }
    await dialog.getByRole('button', { name: 'Mise à jour', exact: true }).click();
    return dialog;
  }

  before(async () => {
    if (!existsSync(bin)) throw new Error(`native program not found at ${bin}`);
    work = mkdtempSync(path.join(tmpdir(), 'velmiran-updates-'));
    mkdirSync(path.join(work, 'host'));
    marker = path.join(work, 'restarted');
    execFileSync('minisign', ['-G', '-W', '-f', '-p', path.join(work, 'key.pub'), '-s',
      path.join(work, 'key.sec')], { stdio: 'ignore' }); // prettier-ignore
    host = startUpdateHost(path.join(work, 'host'));
    origin = await host.origin;
    publish(null);

    browser = await launchChromium();
    ({ child, page } = await openStudio('first'));
  });

  after(async () => {
    await cleanUp(
      () => browser?.close(),
      ...children.map((each) => () => stopProcess(each)),
      () => stopProcess(host.child),
      () => rmSync(work, { recursive: true, force: true }),
    );
  });

  test('the title bar shows the running version', async () => {
    const pill = page.getByRole('button', { name: 'Velmiran v1.13.1' });
    await pill.waitFor({ timeout: 30_000 });
    assert.equal(await pill.textContent(), 'v1.13.1');
  });

  test('"Mise à jour": a manual check finds nothing, a switch to beta says the channel is empty', async () => {
    const dialog = await openUpdateSection(page);
    await dialog.getByText('Rechercher une mise à jour').waitFor();
    await dialog.getByText('· v1.13.1').waitFor();
    await dialog.getByRole('button', { name: 'Vérifier', exact: true }).click();
    // The stable feed answers 404: nothing installed, the button tells so for 3 seconds.
    await dialog.getByRole('button', { name: 'À jour', exact: true }).waitFor();
    await dialog.getByRole('button', { name: 'Vérifier', exact: true }).waitFor({ timeout: 5000 });

    await dialog.getByText('Stable', { exact: true }).waitFor();
    await dialog.getByRole('button', { name: 'Passer au canal bêta' }).click();
    const confirm = page.getByRole('dialog', { name: 'Passer au canal bêta ?' });
    await confirm.getByText('Velmiran va télécharger et installer le dernier build bêta').waitFor();
    await confirm.getByRole('button', { name: 'Basculer' }).click();
    await confirm.waitFor({ state: 'detached' });
    await page.getByText('Aucune version beta disponible pour le moment.').waitFor();
    await page.keyboard.press('Escape');
  });

  test('a feed host that holds its answer: the check gives up within its limit, in French', async () => {
    const routes = { '/latest.json': { body: '{}', headDelayMs: 60_000 } };
    writeFileSync(path.join(work, 'host', 'routes.json'), JSON.stringify(routes));
    const started = Date.now();
    const answer = await invokeIn(page, 'check_for_update_only');
    const took = Date.now() - started;
    publish(null);
    assert.deepEqual(answer, {
      ok: false,
      value: `Requête vers ${origin}/latest.json impossible : le serveur n'a rien envoyé pendant 20 s`,
    });
    assert.ok(took < 30_000, `answered after ${took} ms`);
  });

  test('the splash page finds an update, shows its download, and the program restarts into it', async () => {
    publish(makeRelease(work, '1.14.0', marker), '1.14.0');
    const splash = await page.context().newPage();
    splash.on('pageerror', (err) => pageErrors.push(err.message));
    await splash.goto(new URL('/splashscreen', page.url()).href);
    const bar = splash.getByRole('progressbar');
    const seen = new Set();
    const statuses = new Set();
    const deadline = Date.now() + 60_000;
    while (!existsSync(marker) && Date.now() < deadline) {
      const value = Number(await bar.getAttribute('aria-valuenow').catch(() => NaN));
      if (Number.isFinite(value)) seen.add(value);
      const status = await splash
        .getByRole('status')
        .textContent()
        .catch(() => null);
      if (status) statuses.add(status);
      await new Promise((resolve) => setTimeout(resolve, 30));
    }
    await exited(child);
    assert.equal(readFileSync(marker, 'utf8'), '1.14.0 --browser-bridge\n');
    const during = [...seen].filter((value) => value > 65 && value < 100);
    assert.ok(during.length >= 2, `the bar moved through the download: ${[...seen]}`);
    // "Mise à jour v1.14.0 disponible" may be replaced before it shows (one status per 550 ms).
    for (const text of ['Téléchargement de la mise à jour...', 'Redémarrage en cours...']) {
      assert.ok(statuses.has(text), `${text} in ${[...statuses]}`);
    }
    assert.ok(existsSync(path.join(work, 'first', 'velmiran.previous', 'bin', 'velmiran')));
    assert.deepEqual(pageErrors, []);
  });

  test('a manual check that finds an update covers the window with its download, then restarts', async () => {
    rmSync(marker);
    const second = await openStudio('second');
    const dialog = await openUpdateSection(second.page);
    await dialog.getByRole('button', { name: 'Vérifier', exact: true }).click();
    const overlay = second.page.getByRole('alertdialog', {
      name: 'Mise à jour disponible : v1.14.0',
    });
    await overlay.waitFor();
    await overlay
      .getByText("Téléchargement en cours, l'application redémarrera automatiquement.")
      .waitFor();
    await overlay.getByText(/^\d+,\d (KB|MB) \/ 1,9 MB · \d+%$/).waitFor();
    await exited(second.child);
    assert.equal(readFileSync(marker, 'utf8'), '1.14.0 --browser-bridge\n');
    assert.ok(existsSync(path.join(second.install + '.previous', 'bin', 'velmiran')));
    assert.deepEqual(pageErrors, []);
  });
});
