// End to end: when the editor's playback stutters on a video the page decodes itself, the studio
// suggests a proxy; the user can dismiss it for good or make the proxy from it. The page stands
// for a machine too slow for its video: the browser's frame counts report a fifth of the frames
// dropped and animation frames come 20 times a second, the rest (player, band, measure, proxy
// job) being the real ones.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium, ffmpeg and
// the private sound server of support.mjs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { ffmpegMissing, freshHome, startStudio, toLibraryDiscarding, until } from './support.mjs';

/** Runs in the page before its own scripts. */
function slowMachine() {
  HTMLVideoElement.prototype.getVideoPlaybackQuality = function () {
    const total = Math.floor(performance.now() / 40);
    return {
      droppedVideoFrames: Math.floor(total / 5),
      totalVideoFrames: total,
      corruptedVideoFrames: 0,
    };
  };
  window.requestAnimationFrame = (callback) => setTimeout(() => callback(performance.now()), 50);
  window.cancelAnimationFrame = (handle) => clearTimeout(handle);
}

// The suggestion needs 5 s of playing after the first look a second in; a loaded machine starts
// the player late.
const SUGGESTED_WITHIN_MS = 30_000;

describe(
  'the proxy suggestion',
  { timeout: 240_000, skip: ffmpegMissing('the test makes its video with it') },
  () => {
    let fresh;
    let studio;
    let page;
    let video;
    const pageErrors = [];

    before(async () => {
      fresh = freshHome('velmiran-suggest-');
      video = path.join(fresh.home, 'lourde.mp4');
      // prettier-ignore
      execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y',
        '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25:d=60',
        '-f', 'lavfi', '-i', 'sine=frequency=440:d=60',
        '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-g', '25', '-c:a', 'aac', '-shortest', video],
        { stdio: 'inherit' });
      studio = await startStudio(fresh, {
        context: { viewport: { width: 1400, height: 900 } },
        pageErrors,
      });
      page = studio.page;
      await page.addInitScript(slowMachine);
      await page.reload();
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      await page.getByRole('button', { name: 'Nouveau projet' }).click();
      await page.getByLabel('Nom du projet').fill('Lourde');
      await page.getByLabel('Vidéo').fill(video);
      await page.getByLabel('Emplacement').fill(path.join(fresh.home, 'Lourde'));
      await page.getByRole('button', { name: 'Créer le projet' }).click();
      await page.getByRole('heading', { name: 'Lourde', level: 2 }).waitFor();
    });

    after(() => studio?.stop());

    const suggestion = () => page.getByRole('complementary', { name: 'Suggestion de proxy' });

    async function play() {
      await page.waitForFunction(
        () => document.querySelector('button[aria-label="Lecture"]')?.disabled === false,
        null,
        { timeout: 60_000 },
      );
      await page.locator('body').click({ position: { x: 5, y: 5 } });
      await page.keyboard.press('Space');
      await page.getByRole('button', { name: 'Pause', exact: true }).waitFor();
    }

    async function pause() {
      await page.locator('body').click({ position: { x: 5, y: 5 } });
      await page.keyboard.press('Space');
      await page.getByRole('button', { name: 'Lecture', exact: true }).waitFor();
    }

    async function reopen() {
      await toLibraryDiscarding(page);
      const row = page.locator('[data-project-id]').filter({ hasText: 'Lourde' });
      await row.getByRole('button', { name: 'Lourde' }).click();
      await page.getByRole('heading', { name: 'Lourde', level: 2 }).waitFor();
    }

    test('a dismissed suggestion stays away, even for the project opened again', async () => {
      await play();
      await suggestion().waitFor({ timeout: SUGGESTED_WITHIN_MS });
      await suggestion().getByRole('button', { name: 'Ignorer la suggestion de proxy' }).click();
      await suggestion().waitFor({ state: 'detached' });
      await pause();
      await reopen();
      await play();
      // Twice the time it took to come the first time, at the least.
      await sleep(12_000);
      assert.equal(await suggestion().count(), 0);
      await pause();
    });

    test('the suggestion explains the proxy and makes one at the chosen quality', async () => {
      // A new run of the page forgets the dismissal.
      await toLibraryDiscarding(page);
      await page.reload();
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      await reopen();
      await play();
      await suggestion().waitFor({ timeout: SUGGESTED_WITHIN_MS });
      await suggestion().getByRole('button', { name: 'Générer un proxy…' }).click();
      const dialog = page.getByRole('dialog', { name: 'Proxy vidéo' });
      await dialog
        .getByText(
          "Un proxy est une copie allégée de la vidéo, utilisée uniquement pour la lecture dans l'éditeur, pour un défilement plus fluide. Il ne touche ni à la vidéo d'origine, ni à la qualité de l'export.",
        )
        .waitFor();
      await dialog
        .getByText(
          "La génération se poursuit en arrière-plan : vous pouvez continuer à travailler pendant qu'elle tourne.",
        )
        .waitFor();
      const quality = dialog.getByRole('group', { name: 'Qualité du proxy' });
      assert.equal(await quality.getByRole('radio', { name: '1080p' }).isChecked(), true);
      await quality.getByRole('radio', { name: '540p' }).check();
      // Annuler leaves the suggestion as it was.
      await dialog.getByRole('button', { name: 'Annuler' }).click();
      await dialog.waitFor({ state: 'detached' });
      await suggestion().getByRole('button', { name: 'Générer un proxy…' }).click();
      await dialog.getByRole('button', { name: 'Générer le proxy vidéo' }).click();
      await dialog.waitFor({ state: 'detached' });
      await suggestion().waitFor({ state: 'detached' });
      await page.locator('[data-status-id="proxy"]').waitFor({ timeout: 20_000 });
      const preferences = path.join(fresh.appData, 'settings', 'preferences.json');
      await until(() => JSON.parse(readFileSync(preferences, 'utf8')).proxyQuality === 'low');
      assert.deepEqual(pageErrors, []);
      await pause();
    });
  },
);
