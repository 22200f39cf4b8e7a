// End to end: the band editor's tools as a user reaches them in the real program: find and
// replace, the workspace switcher, the help menu's diagnostic, the context menus of the band and
// of the phrase list, segment-boundary and pause drags, and the preview with its appearance panel.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium and ffmpeg.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  bin,
  decodePng,
  ffmpegMissing,
  freshHome,
  invokeIn,
  launchChromium,
  signalFfmpeg,
  startBridge,
  startSoundServer,
  stopProcess,
  toLibraryDiscarding,
  until,
} from './support.mjs';
import {
  bandLocators,
  createProject,
  makeToneVideo,
  typeFirstPhrase,
  typeNewPhrase as typePhrase,
} from './band-support.mjs';

/** The workspace stored for each project in projects.db (Python's SQLite). */
function storedWorkspaces(env) {
  const database = path.join(env.XDG_CONFIG_HOME, 'app.velmiran', 'projects.db');
  const script =
    'import json,sqlite3,sys;print(json.dumps(sqlite3.connect(sys.argv[1]).execute("SELECT workspace FROM projects").fetchall()))';
  return JSON.parse(execFileSync('python3', ['-c', script, database]).toString()).map((r) => r[0]);
}

/**
 * The share of lit pixels (R + G + B above 90) in a screenshot of `locator`, inside the box
 * {x, y, width, height} given in fractions of its size.
 */
async function litShare(page, locator, box) {
  const shot = (await locator.screenshot()).toString('base64');
  const { pixels } = await decodePng(page, shot, box);
  let lit = 0;
  for (let i = 0; i < pixels.length; i += 4)
    if (pixels[i] + pixels[i + 1] + pixels[i + 2] > 90) lit++;
  return lit / (pixels.length / 4);
}

describe(
  'the band editor tools',
  { timeout: 240_000, skip: ffmpegMissing('the editor test needs it to make its video') },
  () => {
    let fresh;
    let child;
    let sound;
    let browser;
    let page;
    const pageErrors = [];

    let canvases, blocks, rows;
    // The history's labels, the current one without its "Actuel" mark.
    const history = async () =>
      (await page.getByRole('region', { name: 'Historique' }).innerText())
        .split('\n')
        .map((line) => line.replace(/ Actuel$/, ''));
    const rowTexts = async () =>
      (await rows().allTextContents()).map((t) => t.replace(/\s+/g, ' ').trim());

    async function seekRuler(seconds) {
      const box = await canvases().boundingBox();
      await page.mouse.click(box.x + seconds * 200, box.y + 8);
    }

    const typeNewPhrase = (text) => typePhrase(page, text);

    /** Waits until the "Aperçu" button is disabled (`held`) or enabled. */
    const previewHeld = (held) =>
      page.waitForFunction(
        (held) =>
          [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Aperçu')
            ?.disabled === held,
        held,
      );

    async function menu(title, item) {
      await page
        .getByRole('navigation', { name: 'Menus' })
        .getByRole('button', { name: title })
        .click();
      await page.getByRole('menuitem', { name: item }).click();
    }

    before(async () => {
      if (!existsSync(bin))
        throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
      fresh = freshHome('velmiran-tools-');
      const video = makeToneVideo(fresh.home);
      sound = await startSoundServer();
      const started = startBridge({ ...fresh.env, ...sound.env });
      child = started.child;
      browser = await launchChromium();
      const context = await browser.newContext({
        viewport: { width: 1600, height: 900 },
        deviceScaleFactor: 1,
      });
      page = await context.newPage();
      page.on('pageerror', (err) => pageErrors.push(err.message));
      ({ canvases, blocks, rows } = bandLocators(page));
      const address = await started.address;
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], {
        origin: new URL(address).origin,
      });
      await page.goto(address);
      await createProject(page, {
        name: 'Outils',
        video,
        file: path.join(fresh.home, 'Outils.zezera'),
      });

      await typeFirstPhrase(page, 'le loup et le chien');
      await seekRuler(5);
      await typeNewPhrase('Le lendemain');
      await page.keyboard.press('Control+1');
      await rows().nth(1).waitFor();
    });

    after(async () => {
      await browser?.close();
      if (child) await stopProcess(child);
      await sound?.stop();
      if (fresh) rmSync(fresh.home, { recursive: true, force: true });
    });

    test("the phrase at the band's very start shows its role's badge, from time 0", async () => {
      // The role's colour as the Dialogues list writes its name.
      const colour = await rows()
        .first()
        .locator('.role')
        .evaluate((el) => getComputedStyle(el).color.match(/\d+/g).map(Number));
      const band = await canvases().boundingBox();
      const block = await blocks().first().boundingBox();
      assert.ok(block.x - band.x < 2, `the first phrase starts at ${block.x - band.x} px`);
      // The pill's padding left of its label, over its rounded corners: the role's colour.
      const shot = await page.screenshot({
        clip: { x: band.x + 2, y: block.y + 5, width: 5, height: 9 },
      });
      const { pixels } = await decodePng(page, shot.toString('base64'));
      let filled = 0;
      for (let i = 0; i < pixels.length; i += 4) {
        const off = [0, 1, 2].map((k) => Math.abs(pixels[i + k] - colour[k]));
        if (Math.max(...off) < 24) filled++;
      }
      assert.ok(filled / (pixels.length / 4) > 0.8, `${filled} of ${pixels.length / 4} pixels`);
    });

    test('finds, replaces one occurrence and then all, and undoes the replacement', async () => {
      await menu('Édition', 'Remplacer…');
      const panel = page.getByRole('dialog', { name: 'Rechercher et remplacer' });
      const status = panel.getByRole('status');
      await panel.getByLabel('Rechercher').fill('le');
      await status.getByText('1 / 4 correspondances').waitFor();
      await panel.getByRole('button', { name: 'Suivant' }).click();
      await status.getByText('2 / 4 correspondances').waitFor();

      await panel.getByLabel('Remplacer par').fill('LA');
      await panel.getByRole('button', { name: 'Remplacer', exact: true }).click();
      // "le" at 11 became "LA": three left, and the current one is the next phrase's first.
      await status.getByText('2 / 3 correspondances').waitFor();
      assert.deepEqual(
        await rowTexts().then((t) => t.some((r) => r.includes('le loup et LA chien'))),
        true,
      );

      await panel.getByLabel('Remplacer par').fill('un');
      await panel.getByRole('button', { name: 'Remplacer tout' }).click();
      await status.getByText('3 remplacement(s) effectué(s)').waitFor();
      await rows().filter({ hasText: 'un loup et LA chien' }).waitFor();
      await rows().filter({ hasText: 'un unndemain' }).waitFor();

      await page.keyboard.press('Escape');
      await panel.waitFor({ state: 'detached' });
      await page.keyboard.press('Control+z');
      await rows().filter({ hasText: 'Le lendemain' }).waitFor();
      await page.keyboard.press('Control+z');
      await rows().filter({ hasText: 'le loup et le chien' }).waitFor();

      await menu('Édition', 'Remplacer…');
      assert.equal(await panel.getByLabel('Rechercher').inputValue(), '', 'closing cleared it');
      await page.keyboard.press('Escape');
    });

    test('switches workspace and remembers it for the project', async () => {
      const switcher = page.getByRole('radiogroup', { name: 'Espace de travail' });
      await switcher.getByRole('radio', { name: 'Doublage' }).click();
      await page.waitForURL(/\/dubbing$/);
      await page.waitForFunction(() => true);
      let deadline = Date.now() + 5000;
      while (storedWorkspaces(fresh.env)[0] !== 'dubbing' && Date.now() < deadline)
        await new Promise((r) => setTimeout(r, 100));
      assert.deepEqual(storedWorkspaces(fresh.env), ['dubbing']);

      await switcher.getByRole('radio', { name: 'Doublage' }).focus();
      await page.keyboard.press('ArrowRight');
      await page.waitForURL(/\/edit$/);
      deadline = Date.now() + 5000;
      while (storedWorkspaces(fresh.env)[0] !== 'br' && Date.now() < deadline)
        await new Promise((r) => setTimeout(r, 100));
      assert.deepEqual(storedWorkspaces(fresh.env), ['br']);
      await page.getByRole('region', { name: 'Bande rythmo' }).waitFor();
    });

    test('copies the diagnostic from the help menu', async () => {
      await menu('Aide', 'Copier le diagnostic');
      await page.getByText('Diagnostic copié').waitFor();
      const text = await page.evaluate(() => navigator.clipboard.readText());
      const lines = text.split('\n');
      assert.match(lines[0], /^Velmiran \d+\.\d+\.\d+ \(stable\)$/);
      assert.match(lines[2], /^Généré : \d{4}-\d\d-\d\dT/);
      assert.ok(lines.includes('─'.repeat(30)));
      assert.ok(lines.length > 6, 'the log follows');
    });

    test('runs the context menus of the band and of the phrase list', async () => {
      const contextMenu = page.getByRole('menu', { name: 'Menu contextuel' });
      const box = await canvases().boundingBox();
      const first = await blocks().first().boundingBox();
      // The empty track at 3.5 s: a new phrase there, typed at once.
      await page.mouse.click(box.x + 3.5 * 200, first.y + first.height / 2, {
        button: 'right',
      });
      await contextMenu.getByRole('menuitem', { name: 'Nouvelle réplique ici' }).click();
      const field = page.locator('.inline-editor [role="textbox"]').first();
      await field.waitFor();
      await page.keyboard.type('Au loin');
      await page.keyboard.press('Enter');
      await rows().filter({ hasText: 'Au loin' }).waitFor();

      // On a phrase: bold through "Style du texte", then the same phrase cut at a character.
      await page.mouse.click(first.x + first.width * 0.45, first.y + first.height / 2, {
        button: 'right',
      });
      await contextMenu.getByRole('menuitem', { name: 'Style du texte' }).click();
      await contextMenu.getByRole('menuitemcheckbox', { name: 'Gras' }).click();
      const toolbar = page.getByRole('toolbar', { name: 'Outils de la bande' });
      await toolbar.locator('[aria-pressed="true"][data-tooltip^="Gras"]').waitFor();
      await page.mouse.click(first.x + first.width * 0.45, first.y + first.height / 2, {
        button: 'right',
      });
      await contextMenu.getByRole('menuitem', { name: 'Segmenter ici' }).click();
      await blocks().first().locator('[data-boundary="0"]').waitFor();

      // In the list: the right-clicked row alone is deleted, and Ctrl+Z brings it back.
      await rows().filter({ hasText: 'Au loin' }).click({ button: 'right' });
      await contextMenu.getByRole('menuitem', { name: 'Supprimer' }).click();
      await rows().filter({ hasText: 'Au loin' }).waitFor({ state: 'detached' });
      assert.equal(await rows().count(), 2);
      await page.keyboard.press('Control+z');
      await rows().filter({ hasText: 'Au loin' }).waitFor();
    });

    test('drags a segment boundary, opens a pause with Alt, closes it and joins the segments', async () => {
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Historique' })
        .click();
      const first = () => blocks().first();
      await first().click({ position: { x: 5, y: 10 } });
      const boundary = first().locator('[data-boundary="0"]');
      let grip = await boundary.boundingBox();
      const y = grip.y + grip.height / 2;
      await page.mouse.move(grip.x + grip.width / 2, y);
      await page.mouse.down();
      await page.mouse.move(grip.x + grip.width / 2 + 30, y, { steps: 6 });
      await page.mouse.up();
      const afterBoundary = await history();
      assert.equal(
        afterBoundary.filter((l) => l === 'Limite de segment déplacée').length,
        1,
        'one entry for the drag',
      );

      grip = await boundary.boundingBox();
      await page.keyboard.down('Alt');
      await page.mouse.move(grip.x + grip.width / 2, y);
      await page.mouse.down();
      await page.mouse.move(grip.x + grip.width / 2 + 40, y, { steps: 8 });
      await page.mouse.up();
      await page.keyboard.up('Alt');
      const pause = first().locator('[data-pause="0"]');
      await pause.waitFor();
      assert.ok((await pause.boundingBox()).width > 25, 'the pause spans the drag');
      assert.ok((await history()).includes('Pause ajustée'));

      await pause.click({ button: 'right' });
      await page
        .getByRole('menu', { name: 'Menu contextuel' })
        .getByRole('menuitem', { name: 'Fermer la pause' })
        .click();
      await boundary.waitFor();
      await boundary.dblclick();
      await boundary.waitFor({ state: 'detached' });
      assert.ok((await history()).includes('Segments fusionnés'));
    });

    test('cuts a text with the split tool at the character under the pointer', async () => {
      const toolbar = page.getByRole('toolbar', { name: 'Outils de la bande' });
      await toolbar.getByRole('button', { name: 'Segmenter' }).click();
      const phrase = page.locator('[data-band-phrase][aria-label="Le lendemain"]');
      const box = await phrase.boundingBox();
      await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2);
      await page.locator('[data-split-line]').waitFor();
      await page.mouse.down();
      await page.mouse.up();
      await toolbar.getByRole('button', { name: 'Segmenter' }).click();
      // Selected (away from the phrase it overlaps), it shows its segment boundary.
      await page.mouse.click(box.x + box.width * 0.9, box.y + 10);
      await phrase.locator('[data-boundary="0"]').waitFor();
      await page.keyboard.press('Control+z');
      await phrase.locator('[data-boundary="0"]').waitFor({ state: 'detached' });
    });

    test('an Alt-press with the split tool cuts and opens a pause in the same drag', async () => {
      const toolbar = page.getByRole('toolbar', { name: 'Outils de la bande' });
      await toolbar.getByRole('button', { name: 'Segmenter' }).click();
      const phrase = page.locator('[data-band-phrase][aria-label="Le lendemain"]');
      const box = await phrase.boundingBox();
      const [x, y] = [box.x + box.width * 0.5, box.y + box.height / 2];
      await page.mouse.move(x, y);
      await page.locator('[data-split-line]').waitFor();
      await page.keyboard.down('Alt');
      await page.mouse.down();
      await page.mouse.move(x + 30, y, { steps: 6 });
      await page.mouse.up();
      await page.keyboard.up('Alt');
      await toolbar.getByRole('button', { name: 'Segmenter' }).click();
      const pause = phrase.locator('[data-pause="0"]');
      await pause.waitFor();
      // The cut falls on the character boundary nearest the pointer; the pause ends where it let go.
      const opened = await pause.boundingBox();
      const end = opened.x + opened.width;
      assert.ok(
        Math.abs(end - (x + 30)) < 4,
        `the pause ends at the pointer (${end} vs ${x + 30})`,
      );
      assert.ok(opened.width > 10, `the pause is open (${opened.width} px)`);
      const entries = await history();
      assert.ok(entries.includes('Réplique divisée'), entries.join(' | '));
      assert.ok(entries.includes('Pause ajustée'), entries.join(' | '));
      await page.keyboard.press('Control+z');
      await page.keyboard.press('Control+z');
      await pause.waitFor({ state: 'detached' });
    });

    test('shows the frame at the dragged edge while the video is paused, then goes back', async () => {
      const videoTime = () => page.evaluate(() => document.querySelector('video').currentTime);
      const before = await videoTime();
      assert.ok(Math.abs(before - 0.5) > 0.2, 'the video shows another time before the drag');
      const block = await blocks().first().boundingBox();
      const [x, y] = [block.x + block.width / 2, block.y + block.height / 2];
      await page.keyboard.down('Alt'); // unsnapped: 100 px is 0.5 s
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 100, y, { steps: 10 });
      await page.waitForFunction(
        () => Math.abs(document.querySelector('video').currentTime - 0.5) < 0.05,
      );
      await page.mouse.up();
      await page.keyboard.up('Alt');
      await page.waitForFunction(
        (t) => Math.abs(document.querySelector('video').currentTime - t) < 0.05,
        before,
      );
      await page.keyboard.press('Control+z');
    });

    test('leaves the video where it is during a drag when the preference is off', async () => {
      const videoTime = () => page.evaluate(() => document.querySelector('video').currentTime);
      const setFollow = async (on) => {
        await page.keyboard.press('Control+,');
        const dialog = page.getByRole('dialog', { name: 'Préférences' });
        await dialog.getByRole('button', { name: 'Timeline' }).click();
        await dialog
          .getByRole('switch', { name: 'La vidéo suit la réplique déplacée' })
          .setChecked(on);
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
      };
      await setFollow(false);
      const before = await videoTime();
      const block = await blocks().first().boundingBox();
      const [x, y] = [block.x + block.width / 2, block.y + block.height / 2];
      await page.keyboard.down('Alt');
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 100, y, { steps: 10 });
      await page.waitForTimeout(400);
      const during = await videoTime();
      await page.mouse.up();
      await page.keyboard.up('Alt');
      const moved = (await blocks().first().boundingBox()).x - block.x;
      await page.keyboard.press('Control+z');
      await setFollow(true);
      assert.ok(Math.abs(moved - 100) < 10, `the phrase moved by ${moved} px`);
      assert.equal(during, before, 'the video stayed at its time while the phrase moved');
    });

    test('draws the export range with Shift on the ruler and resets it from its menu', async () => {
      const settings = path.join(
        fresh.env.XDG_DATA_HOME,
        'app.velmiran',
        'settings',
        'export-settings.json',
      );
      const ranges = () => {
        try {
          return JSON.parse(readFileSync(settings, 'utf8')).rangesByProject;
        } catch {
          return {}; // not written yet
        }
      };
      const until = async (check) => {
        const deadline = Date.now() + 5000;
        while (!check() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
        assert.ok(check(), 'the export settings file follows');
      };
      const box = await canvases().boundingBox();
      const y = box.y + 8;
      await page.keyboard.down('Shift');
      await page.mouse.move(box.x + 1 * 200 + 1, y);
      await page.mouse.down();
      await page.mouse.move(box.x + 4 * 200 + 1, y, { steps: 8 });
      await page.mouse.up();
      await page.keyboard.up('Shift');
      // Snapped to the frames of the 25 fps video: 1 s to 4 s.
      await until(() => Object.values(ranges()).some((r) => r.startSec === 1 && r.endSec === 4));

      await page.mouse.click(box.x + 6 * 200, y, { button: 'right' });
      await page
        .getByRole('menu', { name: 'Menu contextuel' })
        .getByRole('menuitem', { name: 'Réinitialiser la plage (tout le projet)' })
        .click();
      await until(() => Object.keys(ranges()).length === 0);
    });

    test('scrubs on the ruler past the right edge of the band, which scrolls along', async () => {
      const scroll = () =>
        page.evaluate(() => {
          const content = document.querySelector('[data-band-overlay] .content');
          return -parseFloat(content.style.transform.replace(/[^-\d.]/g, '')) || 0;
        });
      const position = async () => {
        const [h, m, s, f] = (await page.locator('output[aria-label="Position"]').innerText())
          .split(':')
          .map(Number);
        return h * 3600 + m * 60 + s + f / 25;
      };
      const band = await page.locator('[data-band-overlay]').boundingBox();
      const y = (await canvases().boundingBox()).y + 8;
      await page.mouse.move(band.x + 200, y);
      await page.mouse.down();
      await page.mouse.move(band.x + band.width - 10, y, { steps: 8 });
      // Held in the edge zone: the band scrolls, and the playhead goes on under the pointer.
      await until(async () => (await scroll()) > 600, 15_000);
      await page.mouse.up();
      const scrolled = await scroll();
      const shown = band.width / 200;
      // Beyond anything the first screen showed, at the time under the pointer (the last frame
      // of scrolling may land after the last seek: 0.5 s at the fastest edge speed).
      await until(async () => (await position()) > shown + 2, 10_000);
      const under = (band.width - 10 + scrolled) / 200;
      assert.ok(
        Math.abs((await position()) - under) < 0.5,
        `${await position()} s near ${under} s`,
      );
      // Back to the left edge, held until the band is at its start again.
      await page.mouse.move(band.x + 700, y);
      await page.mouse.down();
      await page.mouse.move(band.x + 5, y, { steps: 20 });
      await until(async () => (await scroll()) < 1, 15_000);
      await page.mouse.up();
      await until(async () => (await position()) < 0.1, 10_000);
    });

    test('previews the export and changes its appearance', async () => {
      await page.getByRole('button', { name: 'Aperçu' }).click();
      const frame = page.getByRole('img', { name: "Aperçu de l'export" });
      await frame.waitFor();
      assert.equal(await frame.getAttribute('data-frame-width'), '1920');
      await page
        .getByText("Créez-en depuis l'onglet « Repères » pour prévisualiser le rendu par boucle.")
        .waitFor();
      const panel = page.getByRole('complementary', { name: "Apparence de l'export" });
      await panel.getByRole('button', { name: '9:16' }).click();
      assert.equal(await frame.getAttribute('data-frame-width'), '1080');
      assert.equal(await frame.getAttribute('data-frame-height'), '1920');
      // The 16:9 picture leaves room above and below: its blurred copy fills the frame there.
      const litShareAbove = () => litShare(page, frame, { x: 0, y: 0, width: 1, height: 0.1 });
      for (const deadline = Date.now() + 5000; (await litShareAbove()) < 0.5;) {
        assert.ok(Date.now() < deadline, 'the blurred backdrop fills the top of the frame');
        await new Promise((r) => setTimeout(r, 100));
      }

      // The picture follows a drag, snaps back to the centre near it, and the project keeps it.
      const videoBox = page.locator('[data-preview-video]');
      const box = await videoBox.boundingBox();
      const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];
      await page.mouse.move(cx, cy);
      await page.mouse.down();
      await page.mouse.move(cx + 60, cy, { steps: 6 });
      assert.ok(Number(await videoBox.getAttribute('data-offset-x')) > 5);
      await page.mouse.move(cx + 2, cy + 1, { steps: 6 });
      await page.locator('[data-guide="center-x"]').waitFor();
      await page.mouse.up();
      assert.equal(await videoBox.getAttribute('data-offset-x'), '0');

      // A watermark image, placed 3 % from the right and bottom edges.
      const logo = path.join(fresh.home, 'logo.png');
      execFileSync('ffmpeg', [
        '-v',
        'error',
        '-f',
        'lavfi',
        '-i',
        'color=red:s=64x32',
        '-frames:v',
        '1',
        logo,
      ]);
      await panel.locator('input[type="file"]').setInputFiles(logo);
      const mark = frame.getByRole('img', { name: 'Filigrane' });
      await mark.waitFor();
      const [markBox, frameBox] = [await mark.boundingBox(), await frame.boundingBox()];
      assert.ok(Math.abs(frameBox.x + frameBox.width * 0.97 - (markBox.x + markBox.width)) < 2);
      assert.ok(Math.abs(frameBox.y + frameBox.height * 0.97 - (markBox.y + markBox.height)) < 2);

      await panel.getByRole('tab', { name: 'Bande' }).click();
      const bandTop = Number(await frame.getAttribute('data-band-top'));
      await panel.getByRole('slider', { name: /Offset/ }).evaluate((input) => {
        input.value = '10';
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
      await page.waitForFunction(
        (before) =>
          Number(document.querySelector('[data-frame-width]').dataset.bandTop) === before - 192,
        bandTop,
      );
      await panel.getByRole('tab', { name: 'Bande' }).press('ArrowRight');
      await panel.getByRole('tab', { name: 'Curseur', selected: true }).waitFor();

      const settings = path.join(
        fresh.env.XDG_DATA_HOME,
        'app.velmiran',
        'settings',
        'export-settings.json',
      );
      const deadline = Date.now() + 5000;
      let appearance = null;
      while (Date.now() < deadline) {
        appearance = JSON.parse(readFileSync(settings, 'utf8')).appearance;
        if (appearance.previewTimelineOffset === 10) break;
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.deepEqual(
        [appearance.previewVideoFormat, appearance.previewTimelineOffset],
        ['9:16', 10],
      );

      // A double click on the picture fills the window with the frame; Escape gives the panel back.
      const preview = page.locator('.preview');
      const viewport = page.viewportSize();
      const picture = await videoBox.boundingBox();
      await page.mouse.dblclick(picture.x + picture.width / 2, picture.y + picture.height / 2);
      await page.locator('.preview[data-fullscreen="true"]').waitFor();
      const filled = await preview.boundingBox();
      assert.deepEqual(
        [filled.x, filled.y, filled.width, filled.height],
        [0, 0, viewport.width, viewport.height],
      );
      await panel.waitFor({ state: 'hidden' });
      await page.keyboard.press('Escape');
      await page.locator('.preview[data-fullscreen="false"]').waitFor();
      await panel.waitFor();

      // The footer sums up the last used export; "Gérer les presets" opens their preferences.
      const footer = panel.getByRole('group', { name: 'Export' });
      await footer.getByText('Vidéo · 1080p HQ · 60fps · MP4').waitFor();
      assert.equal(await footer.getByRole('button', { name: 'Exporter' }).isEnabled(), true);
      await panel.getByRole('tab', { name: 'Curseur' }).press('ArrowRight');
      await panel.getByRole('button', { name: 'Gérer les presets (0)' }).click();
      const preferences = page.getByRole('dialog', { name: 'Préférences' });
      await preferences.getByRole('heading', { name: 'Préréglages' }).waitFor();
      await page.keyboard.press('Escape');
      await preferences.waitFor({ state: 'detached' });

      await page.keyboard.press('Escape');
      await page.getByRole('region', { name: 'Bande rythmo' }).waitFor();
      assert.equal(await frame.count(), 0);

      // The transport's full screen, from the edit view, shows the preview and comes back.
      await page.getByRole('button', { name: 'Afficher la vidéo en plein écran' }).click();
      await page.locator('.preview[data-fullscreen="true"]').waitFor();
      await page.keyboard.press('Escape');
      await page.getByRole('region', { name: 'Bande rythmo' }).waitFor();
      assert.equal(await frame.count(), 0);
    });

    test('shows the picture once in the preview, whose panel fits a 1920 × 937 window', async () => {
      await page.setViewportSize({ width: 1920, height: 937 });
      await page.getByRole('button', { name: 'Aperçu' }).click();
      const frame = page.getByRole('img', { name: "Aperçu de l'export" });
      await frame.waitFor();
      // Under the frame, the player gives its transport only: its own picture is not shown.
      const player = page.getByRole('region', { name: 'Vidéo', exact: true });
      await player.getByRole('toolbar', { name: 'Transport vidéo' }).waitFor();
      const own = await player.locator('video').boundingBox();
      assert.ok(own && own.height === 0, `the player's picture is ${own?.height} px high`);
      // The frame draws the picture from it all the same: on a plain black ground, its middle
      // is lit.
      const panel = page.getByRole('complementary', { name: "Apparence de l'export" });
      await panel.getByRole('tab', { name: 'Cadre' }).click();
      await panel.getByRole('button', { name: '16:9' }).click();
      await panel.getByRole('button', { name: 'Couleur unie' }).click();
      const litMiddle = () =>
        litShare(page, frame, { x: 1 / 3, y: 1 / 4, width: 1 / 3, height: 1 / 4 });
      await until(async () => (await litMiddle()) > 0.5, 10_000);

      await panel.getByRole('button', { name: 'Vidéo floutée' }).click();

      // No section of the panel scrolls sideways, the watermark's chooser included, whose
      // browser field stays hidden behind its button.
      for (const tab of ['Cadre', 'Bande', 'Curseur', 'Preset']) {
        await panel.getByRole('tab', { name: tab }).click();
        await panel.getByRole('tab', { name: tab, selected: true }).waitFor();
        const widths = await panel.evaluate((aside) =>
          [aside, ...aside.querySelectorAll('*')]
            .filter(
              (e) =>
                e.scrollWidth > e.clientWidth &&
                ['auto', 'scroll'].includes(getComputedStyle(e).overflowX),
            )
            .map((e) => `${e.className}: ${e.scrollWidth} > ${e.clientWidth}`),
        );
        assert.deepEqual(widths, [], `${tab} scrolls sideways`);
        if (tab === 'Cadre') {
          await panel.getByText('Remplacer', { exact: true }).waitFor();
          const field = await panel.locator('input[type="file"]').boundingBox();
          assert.ok(field.width <= 1 && field.height <= 1, JSON.stringify(field));
        }
      }
      const [pageWidth, windowWidth] = await page.evaluate(() => [
        document.scrollingElement.scrollWidth,
        document.scrollingElement.clientWidth,
      ]);
      assert.ok(pageWidth <= windowWidth, `the page is ${pageWidth} px wide in ${windowWidth}`);

      await page.keyboard.press('Escape');
      await page.getByRole('region', { name: 'Bande rythmo' }).waitFor();
      // Back in the editor, the player shows its picture again.
      await until(async () => (await player.locator('video').boundingBox())?.height > 50);
      await page.setViewportSize({ width: 1600, height: 900 });
    });

    test('keeps Aperçu while a proxy of another video is being made', async () => {
      const source = path.join(fresh.home, 'lourd.mkv');
      execFileSync('ffmpeg', [
        ...['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=640x360:rate=25:duration=90'],
        ...['-c:v', 'mpeg4', '-q:v', '8', source],
      ]);
      const started = await invokeIn(page, 'proxy_start_generation', {
        args: { sourcePath: source, projectId: 'e2e', maxHeight: 360, crf: 20, videoOnly: true },
      });
      assert.ok(started.ok, JSON.stringify(started.value));
      // The toast shows once the job's first event, which names its video, has arrived.
      await page.getByText('Proxy vidéo', { exact: true }).first().waitFor();
      const preview = page.getByRole('button', { name: 'Aperçu' });
      await preview.click();
      await page.locator('.preview').waitFor();
      await preview.click();
      await page.getByRole('region', { name: 'Bande rythmo' }).waitFor();
      await invokeIn(page, 'proxy_cancel_generation', { jobId: started.value });
      await page.getByText('Proxy vidéo', { exact: true }).first().waitFor({ state: 'detached' });
    });

    test("holds Aperçu and the exports for the project's own proxy only, whatever else is made", async () => {
      const other = path.join(fresh.home, 'autre.mkv');
      execFileSync('ffmpeg', [
        ...['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=1280x720:rate=25:duration=120'],
        ...['-c:v', 'mpeg4', '-q:v', '8', other],
      ]);
      // Both jobs are asked as another window would: the page knows them by their events only.
      const startProxy = async (sourcePath) => {
        const started = await invokeIn(page, 'proxy_start_generation', {
          args: { sourcePath, projectId: 'e2e', maxHeight: 360, crf: 20, videoOnly: true },
        });
        assert.ok(started.ok, JSON.stringify(started.value));
        return started.value;
      };
      const toasts = page.locator('.toasts [role="status"]');
      const otherToast = toasts.filter({ hasText: 'Génération' });
      const ownToast = toasts.filter({ hasText: "En file d'attente · 1 avant" });
      const exportImage = async () => {
        await menu('Fichier', 'Exporter…');
        const screen = page.getByRole('dialog', { name: 'Export', exact: true });
        await screen.getByRole('button', { name: 'Image', exact: true }).click();
        await screen.getByRole('button', { name: "Exporter l'image" }).click();
        return screen;
      };

      const otherJob = await startProxy(other);
      await otherToast.waitFor();
      // Held while the checks run, so that it is still being made; let go before cancelling.
      assert.ok(signalFfmpeg(`ffmpeg .*${other}`, 'STOP'));
      try {
        await previewHeld(false);
        let screen = await exportImage();
        const result = screen.getByRole('region', { name: "Résultat de l'export" });
        await result.getByText('Terminé', { exact: true }).waitFor({ timeout: 60_000 });
        await page.keyboard.press('Escape');
        await screen.waitFor({ state: 'detached' });
        // A video export starts too; sent to the background, it is cancelled from its toast.
        await menu('Fichier', 'Exporter…');
        await screen.getByRole('button', { name: 'Vidéo', exact: true }).click();
        await screen.getByRole('button', { name: 'Exporter la vidéo' }).click();
        const overlay = page.getByRole('dialog', { name: 'Export vidéo', exact: true });
        await overlay.getByRole('button', { name: 'Continuer en arrière-plan' }).click();
        const exportToast = page.getByRole('status', { name: 'Export vidéo', exact: true });
        await exportToast.getByRole('button', { name: 'Annuler' }).click();
        await exportToast.waitFor({ state: 'detached', timeout: 60_000 });

        const ownJob = await startProxy(path.join(fresh.home, 'ton.mp4'));
        await ownToast.waitFor();
        await previewHeld(true);
        screen = await exportImage();
        const waits = page.getByText('Disponible une fois le proxy généré');
        await waits.first().waitFor();
        await waits.waitFor({ state: 'detached' });
        // The band's appearance waits for that proxy too: the screen stays.
        await screen.getByRole('button', { name: 'Vidéo', exact: true }).click();
        await screen.getByRole('button', { name: "Modifier l'apparence" }).click();
        await waits.waitFor();
        assert.equal(await screen.isVisible(), true);
        await page.keyboard.press('Escape');
        await screen.waitFor({ state: 'detached' });

        // The other video's progress goes on; the project's job still waits behind it.
        const before = await otherToast.innerText();
        signalFfmpeg(`ffmpeg .*${other}`, 'CONT');
        await until(async () => (await otherToast.innerText()) !== before);
        const held = await page.evaluate(
          () =>
            [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Aperçu')
              .disabled,
        );
        assert.equal(held, true, "Aperçu waits for the project's own proxy");
        await ownToast.waitFor();

        await invokeIn(page, 'proxy_cancel_generation', { jobId: ownJob });
        await ownToast.waitFor({ state: 'detached' });
        await previewHeld(false);
        await invokeIn(page, 'proxy_cancel_generation', { jobId: otherJob });
        await otherToast.waitFor({ state: 'detached' });
      } finally {
        signalFfmpeg(`ffmpeg .*${other}`, 'CONT');
      }
    });

    test('shifts the whole band from the view menu, by keys and by a typed offset', async () => {
      const view = (item) =>
        page
          .getByRole('navigation', { name: 'Menus' })
          .getByRole('button', { name: 'Affichage' })
          .click()
          .then(() => page.getByRole('menuitemcheckbox', { name: item }));
      const rowsBefore = await rowTexts();

      await (await view('Afficher les plans')).click();
      const plans = await view('Afficher les plans');
      assert.equal(await plans.getAttribute('aria-checked'), 'false');
      await plans.click();

      await (await view('Décaler la zezera')).click();
      const hud = page.getByRole('group', { name: 'Décalage' });
      await hud.getByText('+0,00 s · +0 fr').waitFor();
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowRight');
      await hud.getByText('+0,08 s · +2 fr').waitFor();
      assert.notDeepEqual(await rowTexts(), rowsBefore);
      await page.keyboard.press('Escape');
      await hud.waitFor({ state: 'detached' });
      assert.deepEqual(await rowTexts(), rowsBefore);

      await (await view('Décaler la zezera')).click();
      await hud.getByLabel('Décalage en secondes').fill('1,2');
      await hud.getByLabel('Décalage en secondes').press('Enter');
      await hud.getByText('+1,20 s · +30 fr').waitFor();
      await hud.getByRole('button', { name: 'Appliquer' }).click();
      await hud.waitFor({ state: 'detached' });
      await page.getByRole('button', { name: 'Historique' }).click();
      assert.ok((await history()).includes('Décalage temporel appliqué'));
      await page.keyboard.press('Control+z');
      await page.waitForFunction(
        (want) =>
          JSON.stringify(
            [...document.querySelectorAll('[data-phrase-row]')].map((r) =>
              r.textContent.replace(/\s+/g, ' ').trim(),
            ),
          ) === want,
        JSON.stringify(rowsBefore),
      );
    });

    test('shifts the whole band by dragging it; a right press during a drag cancels', async () => {
      const hud = page.getByRole('group', { name: 'Décalage' });
      const contextMenu = page.getByRole('menu', { name: 'Menu contextuel' });
      // Where each phrase block stands on the band (CSS px from the band's start).
      const lefts = () =>
        blocks().evaluateAll((els) => els.map((el) => Math.round(parseFloat(el.style.left))));
      const waitLefts = (want) =>
        page.waitForFunction(
          (expected) =>
            JSON.stringify(
              [...document.querySelectorAll('[data-band-overlay] [data-band-phrase]')].map((el) =>
                Math.round(parseFloat(el.style.left)),
              ),
            ) === expected,
          JSON.stringify(want),
        );
      const rowsBefore = await rowTexts();
      const leftsBefore = await lefts();
      assert.ok(leftsBefore.length >= 2);

      await page
        .getByRole('navigation', { name: 'Menus' })
        .getByRole('button', { name: 'Affichage' })
        .click();
      await page.getByRole('menuitemcheckbox', { name: 'Décaler la zezera' }).click();
      await hud.getByText('+0,00 s · +0 fr').waitFor();

      // Pressed on a phrase, the drag moves every phrase, not that one alone: 120 px at 200 px/s.
      const first = await blocks().first().boundingBox();
      const y = first.y + first.height / 2;
      await page.mouse.move(first.x + 20, y);
      await page.mouse.down();
      await page.mouse.move(first.x + 80, y, { steps: 4 });
      await page.mouse.move(first.x + 140, y, { steps: 4 });
      await page.mouse.up();
      await hud.getByText('+0,60 s · +15 fr').waitFor();
      await waitLefts(leftsBefore.map((left) => left + 120));
      await page.waitForFunction(
        (before) =>
          JSON.stringify(
            [...document.querySelectorAll('[data-phrase-row]')].map((r) =>
              r.textContent.replace(/\s+/g, ' ').trim(),
            ),
          ) !== before,
        JSON.stringify(rowsBefore),
      );

      // A second drag, on the ruler, goes on from there; the right button cancels it all.
      const box = await canvases().boundingBox();
      const x = box.x + 1000;
      await page.mouse.move(x, box.y + 8);
      await page.mouse.down();
      await page.mouse.move(x + 80, box.y + 8, { steps: 4 });
      await hud.getByText('+1,00 s · +25 fr').waitFor();
      await waitLefts(leftsBefore.map((left) => left + 200));
      await page.mouse.down({ button: 'right' });
      await hud.waitFor({ state: 'detached' });
      await page.mouse.up({ button: 'right' });
      await page.mouse.up();
      await waitLefts(leftsBefore);
      assert.deepEqual(await rowTexts(), rowsBefore);
      // The menu would have opened with the press, long before the blocks were back.
      assert.equal(await contextMenu.count(), 0);
    });

    test('adds a sign, sets the band background and manages the tracks from the toolbar', async () => {
      const toolbar = page.getByRole('toolbar', { name: 'Outils de la bande' });
      const phrases = await rows().count();
      await toolbar.getByRole('button', { name: 'Signes' }).click();
      await page
        .getByRole('dialog', { name: 'Signes' })
        .getByRole('button', { name: '(BO)' })
        .click();
      await page.waitForFunction(
        (n) => document.querySelectorAll('[data-phrase-row]').length === n,
        phrases + 1,
      );

      await toolbar.getByRole('button', { name: 'Couleur de fond de la bande' }).click();
      await page
        .getByRole('dialog', { name: 'Couleur de fond de la bande' })
        .getByRole('button', { name: 'Crème' })
        .click();

      const file = path.join(fresh.home, 'Outils.zezera');
      await menu('Fichier', /^Enregistrer(?! sous)/);
      await page.getByText('Toutes les modifications sont enregistrées').waitFor();
      const before = JSON.parse(readFileSync(file, 'utf8'));
      assert.ok(before.phrases.some((p) => p.text === '(BO)'));
      assert.equal(before.export.previewTimelineBgColor, '#ebe3d6');

      // Hidden track names: the tracks are managed from the toolbar.
      await page.getByRole('button', { name: 'Préférences' }).click();
      const preferences = page.getByRole('dialog', { name: 'Préférences' });
      await preferences.getByRole('button', { name: 'Timeline' }).click();
      await preferences.getByLabel('Afficher les noms de pistes').click();
      await preferences.getByRole('button', { name: 'Fermer' }).click();
      await toolbar.getByRole('button', { name: 'Pistes' }).click();
      const tracks = page.getByRole('dialog', { name: 'Pistes' });
      await tracks.getByRole('button', { name: 'Ajouter une piste' }).click();
      await tracks.getByLabel('Nom de la piste 3').fill('Ambiances');
      await tracks.getByLabel('Nom de la piste 3').press('Enter');
      // Track 1 holds the phrases: they move to the track chosen first.
      await tracks.getByRole('button', { name: 'Supprimer la piste 1' }).click();
      await tracks.getByText('La piste Piste 1 contient').waitFor();
      await tracks.getByRole('radio', { name: 'Ambiances' }).check();
      await tracks.getByRole('button', { name: 'Déplacer et supprimer' }).click();
      await tracks.getByLabel('Nom de la piste 2').waitFor();
      assert.equal(await tracks.getByLabel('Nom de la piste 3').count(), 0);
      await page.keyboard.press('Escape');
      await tracks.waitFor({ state: 'detached' });

      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Paramètres du projet' })
        .click();
      const settings = page.getByRole('dialog', { name: 'Paramètres du projet' });
      await settings.getByText('Tarif projet par ligne (€)').waitFor();
      await settings.getByRole('button', { name: 'Fermer' }).click();

      await menu('Fichier', /^Enregistrer(?! sous)/);
      await page.getByText('Toutes les modifications sont enregistrées').waitFor();
      const after = JSON.parse(readFileSync(file, 'utf8'));
      assert.deepEqual(
        after.timeline.tracks.map((t) => t.name),
        ['Piste 2', 'Ambiances'],
      );
      // Former track 1 went into Ambiances (now track 2); former track 2 is now track 1.
      assert.deepEqual(
        after.phrases.map((p) => [p.id, p.trackId]),
        before.phrases.map((p) => [p.id, p.trackId === 0 ? 1 : 0]),
      );
    });

    test('makes a proxy of the video from the file menu, holding Aperçu until it is ready', async () => {
      await menu('Fichier', 'Générer le proxy vidéo');
      await previewHeld(true);
      await page
        .getByRole('navigation', { name: 'Menus' })
        .getByRole('button', { name: 'Fichier' })
        .click();
      const item = page.getByRole('menuitem', { name: 'Générer le proxy vidéo' });
      assert.equal(await item.getAttribute('aria-disabled'), 'true');
      await page.keyboard.press('Escape');
      await previewHeld(false);
    });

    test('publishes presentation links from the file menu', async () => {
      await menu('Fichier', 'Publier un lien de présentation…');
      const dialog = page.getByRole('dialog', { name: 'Liens de présentation' });
      await dialog.getByText('Connectez-vous pour publier des liens.').waitFor();
      await dialog.getByRole('button', { name: 'Fermer' }).click();
      await dialog.waitFor({ state: 'detached' });
      // Not a cloud project yet: it can be sent there.
      await page
        .getByRole('navigation', { name: 'Menus' })
        .getByRole('button', { name: 'Fichier' })
        .click();
      const send = page.getByRole('menuitem', { name: 'Mettre dans le cloud' });
      assert.equal(await send.getAttribute('aria-disabled'), 'false');
      await page.keyboard.press('Escape');
    });

    test('opens a recent project from the file menu', async () => {
      const files = page.getByRole('navigation', { name: 'Menus' });
      await files.getByRole('button', { name: 'Fichier' }).click();
      await page.getByRole('menuitem', { name: 'Projets récents' }).click();
      await page
        .getByRole('menu', { name: 'Projets récents' })
        .getByText('Aucun projet récent')
        .waitFor();
      await page.keyboard.press('Escape');

      await toLibraryDiscarding(page);
      await createProject(page, {
        name: 'Second',
        video: path.join(fresh.home, 'ton.mp4'),
        file: path.join(fresh.home, 'Second.zezera'),
      });
      await page.getByRole('heading', { name: 'Second', level: 2 }).waitFor();
      await files.getByRole('button', { name: 'Fichier' }).click();
      await page.getByRole('menuitem', { name: 'Projets récents' }).hover();
      await page
        .getByRole('menu', { name: 'Projets récents' })
        .getByRole('menuitem', { name: 'Outils' })
        .click();
      await page.getByRole('heading', { name: 'Outils', level: 2 }).waitFor();
    });

    test('"Plein écran" asks the window for full screen and shows the state it answers', async () => {
      // The browser bridge has no window: a stand-in for the window plug-in's two full-screen
      // commands records what is asked and answers the state it was left in.
      const asked = [];
      let fullscreen = false;
      const command = (name) => (url) => url.pathname.endsWith(`/ipc/plugin%3Awindow%7C${name}`);
      const set = command('set_fullscreen');
      const read = command('is_fullscreen');
      await page.route(set, (route) => {
        fullscreen = route.request().postDataJSON().value;
        asked.push(fullscreen);
        return route.fulfill({ contentType: 'application/json', body: 'null' });
      });
      await page.route(read, (route) =>
        route.fulfill({ contentType: 'application/json', body: JSON.stringify(fullscreen) }),
      );
      const item = async (checked) => {
        await page
          .getByRole('navigation', { name: 'Menus' })
          .getByRole('button', { name: 'Affichage' })
          .click();
        // The item's name carries its check mark once checked.
        const found = page.getByRole('menuitemcheckbox', { name: /^(✓ )?Plein écran$/ });
        await page.getByRole('menuitemcheckbox', { name: /^(✓ )?Plein écran$/, checked }).waitFor();
        return found;
      };
      try {
        await (await item(false)).click();
        await until(() => asked.length === 1);
        await (await item(true)).click();
        await until(() => asked.length === 2);
        assert.deepEqual(asked, [true, false]);
        await item(false);
        await page.keyboard.press('Escape');
      } finally {
        await page.unroute(set);
        await page.unroute(read);
      }
    });

    test('types "Aller au timecode" part by part, steps it with the arrows and goes there', async () => {
      await menu('Navigation', 'Aller au timecode…');
      const goTo = page.getByRole('dialog', { name: 'Aller au timecode' });
      const field = goTo.getByRole('group', { name: 'Timecode' });
      const focused = (name) =>
        until(() => goTo.getByLabel(name).evaluate((el) => el === document.activeElement));
      const reads = (value) =>
        until(async () => (await field.getAttribute('data-value')) === value);
      // It opens at the playhead, its first part chosen, so typing replaces it.
      const position = await page.locator('output[aria-label="Position"]').innerText();
      await reads(position);
      await focused('Heures');
      // Each second digit moves on to the next part; minutes stop at 59.
      await page.keyboard.type('0075');
      await reads(`00:59:${position.slice(6)}`);
      await focused('Secondes');
      await page.keyboard.type('03');
      await focused('Images');
      await page.keyboard.type('5');
      await reads('00:59:03:05');
      await page.keyboard.press('ArrowUp');
      await reads('00:59:03:06');
      // Left at the start of the frames reaches the seconds, where Down takes a second off.
      await page.keyboard.press('Home');
      await page.keyboard.press('ArrowLeft');
      await focused('Secondes');
      await page.keyboard.press('ArrowDown');
      await reads('00:59:02:06');
      await goTo.getByLabel('Minutes').fill('00:00:02:06');
      await reads('00:00:02:06');
      await page.keyboard.press('Enter');
      await goTo.waitFor({ state: 'detached' });
      await until(
        async () =>
          (await page.locator('output[aria-label="Position"]').innerText()) === '00:00:02:06',
      );
    });

    test('steps through the loops in the preview, and back to the whole band', async () => {
      const toolbar = page.getByRole('toolbar', { name: 'Outils de la bande' });
      const loopToggle = toolbar.getByRole('button', { name: 'Boucle', exact: true });
      // A loop at 1 s and another at 12 s, made at the playhead and let go again.
      for (const timecode of ['00:00:01:00', '00:00:12:00']) {
        await menu('Navigation', 'Aller au timecode…');
        const goTo = page.getByRole('dialog', { name: 'Aller au timecode' });
        await goTo.getByLabel('Heures').fill(timecode);
        await goTo.getByRole('button', { name: 'Aller' }).click();
        await goTo.waitFor({ state: 'detached' });
        await loopToggle.click();
        await toolbar.locator('button[aria-pressed="true"]', { hasText: 'Boucle' }).waitFor();
        await loopToggle.click();
        await toolbar.locator('button[aria-pressed="false"]', { hasText: 'Boucle' }).waitFor();
      }

      await page.getByRole('button', { name: 'Aperçu' }).click();
      const loops = page.getByRole('group', { name: 'Aperçu par boucle' });
      const chosen = loops.getByRole('combobox', { name: 'Boucle prévisualisée' });
      await chosen.waitFor();
      assert.deepEqual(await chosen.locator('option').allInnerTexts(), [
        'Bande entière',
        'B001 sans label',
        'B002 sans label',
      ]);
      const previous = loops.getByRole('button', { name: 'Boucle précédente' });
      const next = loops.getByRole('button', { name: 'Boucle suivante' });
      const back = loops.getByRole('button', { name: 'Revenir à la bande entière' });
      const shown = async (label, position) => {
        await loops.getByText(position, { exact: true }).waitFor();
        await until(async () => (await chosen.locator('option:checked').innerText()) === label);
        await loops
          .getByRole('status')
          .getByText(/^Bande (compactée|vide)/)
          .waitFor();
      };
      // From the whole band only the next loop is offered; each end of the loops stops its way.
      await until(async () => (await previous.isDisabled()) && (await next.isEnabled()));
      await next.click();
      await shown('B001 sans label', '· 1/2');
      await until(async () => (await previous.isDisabled()) && (await next.isEnabled()));
      await next.click();
      await shown('B002 sans label', '· 2/2');
      await until(async () => (await next.isDisabled()) && (await previous.isEnabled()));
      await previous.click();
      await shown('B001 sans label', '· 1/2');
      await back.click();
      await back.waitFor({ state: 'detached' });
      await until(async () => (await chosen.inputValue()) === '');
      await until(async () => (await previous.isDisabled()) && (await next.isEnabled()));

      await page.keyboard.press('Escape');
      await page.getByRole('region', { name: 'Bande rythmo' }).waitFor();
    });

    test('brings the project back to a backup made from the history panel', async () => {
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Historique' })
        .click();
      const history = page.getByRole('region', { name: 'Historique' });
      await history.getByRole('tab', { name: 'Sauvegardes' }).click();
      await history.getByRole('button', { name: 'Créer une sauvegarde' }).click();
      await page.getByText('Sauvegarde créée.', { exact: true }).first().waitFor();
      // The backup just made is the newest; its line counts the phrases of that moment.
      const list = history.getByRole('list', { name: 'Sauvegardes du projet' });
      await list.getByRole('listitem').first().waitFor();
      const summary = (
        await list.getByRole('listitem').first().locator('.muted').innerText()
      ).trim();

      // Enter goes to the band, not to the button last pressed.
      await page.evaluate(() => document.activeElement?.blur());
      await typeNewPhrase('Phrase de trop');
      const extra = page.locator('[data-band-phrase][aria-label*="Phrase de trop"]');
      await extra.waitFor();
      await history.getByRole('tab', { name: 'Sauvegardes' }).click();
      await list
        .getByRole('listitem')
        .filter({ has: page.getByText(summary, { exact: true }) })
        .first()
        .getByRole('button', { name: /^Restaurer la sauvegarde du / })
        .click();
      await page
        .getByText('Sauvegarde restaurée (non enregistrée).', { exact: true })
        .first()
        .waitFor();
      await extra.waitFor({ state: 'detached' });
      await history.getByRole('tab', { name: 'Actions' }).click();
    });

    test('raised no page error', () => {
      assert.deepEqual(pageErrors, []);
    });
  },
);
