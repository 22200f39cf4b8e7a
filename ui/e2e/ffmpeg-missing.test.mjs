// The splash page on a machine without FFmpeg, in a build that has no digest for the FFmpeg
// download: nothing is downloaded, the failure card names the distribution's command and offers
// the installation guide, in French.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { cleanUp, freshHome, launchChromium, startBridge, stopProcess } from './support.mjs';

describe('the splash page without FFmpeg', { timeout: 60_000 }, () => {
  let fresh;
  let child;
  let browser;
  let splash;
  const pageErrors = [];
  const statuses = new Set();

  before(async () => {
    fresh = freshHome('velmiran-ffmpeg-missing-');
    // No FFmpeg on the PATH, none in the app data folder.
    const started = startBridge({ ...fresh.env, PATH: path.join(fresh.home, 'bin') });
    child = started.child;
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
    // The library page takes the bridge's access; the splash page opens beside it.
    const library = await context.newPage();
    await library.goto(await started.address);
    splash = await context.newPage();
    splash.on('pageerror', (err) => pageErrors.push(err.message));
    await splash.goto(new URL('/splashscreen', library.url()).href);
  });

  after(() =>
    cleanUp(
      () => browser?.close(),
      () => child && stopProcess(child),
    ),
  );

  test('names the command to install it and offers the guide, never a download', async () => {
    const card = splash.getByRole('alert');
    for (const deadline = Date.now() + 20_000; Date.now() < deadline;) {
      const status = await splash
        .getByRole('status')
        .textContent()
        .catch(() => null);
      if (status) statuses.add(status);
      if (await card.isVisible()) break;
      await new Promise((resolve) => setTimeout(resolve, 30));
    }
    await card.getByText("FFmpeg n'a pas pu être installé.").waitFor();
    await card
      .getByText(
        "FFmpeg n'est pas installé sur cet ordinateur et cette version de Velmiran ne peut pas " +
          'le télécharger. Installez-le avec la commande « sudo apt install ffmpeg », puis ' +
          'cliquez sur « Réessayer ».',
      )
      .waitFor();
    for (const name of ['Réessayer', 'Quitter', 'Installer FFmpeg manuellement']) {
      await card.getByRole('button', { name, exact: true }).waitFor();
    }
    assert.ok(!statuses.has('Téléchargement de FFmpeg...'), `no download: ${[...statuses]}`);
    assert.deepEqual(pageErrors, []);
  });
});
