// End to end: the editor's export screen. A 10 s video of a small project is exported with its
// band burnt in, its progress shown on the way, and the file read back with ffprobe and FFmpeg;
// the band is exported as PNG images and the file decoded.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium, ffmpeg,
// ffprobe and pulseaudio.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { createDubbingProject, makeDubbingMedia } from './dubbing-project.mjs';
import {
  bin,
  captureShellEvents,
  cleanUp,
  ffmpegMissing,
  freshHome,
  holdExportFfmpeg,
  invokeIn,
  launchChromium,
  recordSink,
  runExportFfmpegUntil,
  sendShellEvent,
  signalExportFfmpeg,
  startBridge,
  startSoundServer,
  stopProcess,
  toLibraryDiscarding,
} from './support.mjs';

const SECONDS = 10;
const PHRASES = [
  { id: 'p1', startTime: 0.5, endTime: 3, text: 'Bonjour, qui êtes-vous ?', roleId: 'r1' },
  { id: 'p2', startTime: 3.5, endTime: 6, text: 'Un ami de passage.', roleId: 'r2' },
  { id: 'p3', startTime: 6.5, endTime: 9.5, text: 'Entrez donc.', roleId: 'r1' },
];

function probe(file) {
  // prettier-ignore
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries',
    'stream=codec_type,codec_name,width,height:format=duration', '-of', 'json', file]);
  return JSON.parse(out.toString());
}

/** RGB rows of one frame at `second`, scaled to `width` × `height`. */
function frameAt(file, second, width, height) {
  // prettier-ignore
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-ss', String(second), '-i', file,
    '-frames:v', '1', '-vf', `scale=${width}:${height}`, '-f', 'rawvideo', '-pix_fmt', 'rgb24',
    '-'], { maxBuffer: 64 * 1024 * 1024 });
  return (x, y) => {
    const i = (y * width + x) * 3;
    return [raw[i], raw[i + 1], raw[i + 2]];
  };
}

describe(
  'the export screen',
  { timeout: 300_000, skip: ffmpegMissing('the test makes its video with it') },
  () => {
    let fresh;
    let sound;
    let child;
    let browser;
    let page;
    let userFile;
    let source;
    const pageErrors = [];

    before(async () => {
      if (!existsSync(bin))
        throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
      fresh = freshHome('velmiran-exports-');
      const media = makeDubbingMedia(fresh.home, SECONDS);
      source = media.video;
      sound = await startSoundServer();
      const started = startBridge({ ...fresh.env, ...sound.env });
      child = started.child;
      browser = await launchChromium();
      page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
      page.on('pageerror', (err) => pageErrors.push(err.message));
      if (process.env.DEBUG_PAGE) page.on('console', (m) => console.error('[page]', m.text()));
      await captureShellEvents(page);
      await page.goto(await started.address);
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      const ready = await invokeIn(page, 'ffmpeg_ensure_ready');
      assert.ok(ready.ok, JSON.stringify(ready.value));
      userFile = path.join(fresh.home, 'Doublage.zezera');
      await createDubbingProject(page, {
        appData: fresh.appData,
        userFile,
        phrases: PHRASES,
        video: media.video,
        seconds: SECONDS,
      });
      await openDoublage();
    });

    after(() =>
      cleanUp(
        // An export held by a failed test is let go, so that it ends with the program.
        () => fresh && signalExportFfmpeg(fresh.home, 'CONT'),
        () => browser?.close(),
        () => child && stopProcess(child),
        () => sound?.stop(),
        () => fresh && rmSync(fresh.home, { recursive: true, force: true }),
      ),
    );

    /** Opens "Doublage" from the library, once its picture shows (exports wait for it). */
    async function openDoublage() {
      const card = page.locator('[data-project-id]').filter({ hasText: 'Doublage' });
      await card.getByRole('button', { name: 'Doublage' }).first().click();
      await page.getByRole('heading', { name: 'Doublage', level: 2 }).waitFor();
      await page.waitForFunction(
        () => document.querySelector('section[aria-label="Vidéo"] video')?.readyState >= 2,
        null,
        { timeout: 60_000 },
      );
    }

    async function openExportScreen() {
      await page
        .getByRole('menuitem', { name: 'Fichier' })
        .or(page.getByRole('button', { name: 'Fichier' }))
        .first()
        .click();
      await page.getByRole('menuitem', { name: 'Exporter…' }).click();
      const screen = page.getByRole('dialog', { name: 'Export', exact: true });
      await screen.waitFor();
      return screen;
    }

    test('a 10 s video with its band burnt in, its progress shown, plays back', async () => {
      const screen = await openExportScreen();
      await screen.getByRole('button', { name: 'Vidéo', exact: true }).click();
      await screen.getByLabel('720p · Léger').check();
      await screen.getByText(/^Poids estimé : ≈ \d+ Mo$/).waitFor();
      await screen.getByRole('button', { name: 'Exporter la vidéo' }).click();

      // The screen hands over to the export overlay, which follows the run.
      await screen.waitFor({ state: 'detached' });
      const overlay = page.getByRole('dialog', { name: 'Export vidéo', exact: true });
      await overlay.getByRole('heading', { name: 'Export vidéo en cours' }).waitFor();
      // The band's first tiles, reduced, as they were sent.
      await overlay.getByLabel('Tuiles de la bande').locator('canvas').first().waitFor();
      const roadmap = overlay.getByRole('list', { name: 'Feuille de route' });
      await roadmap.getByText('Encodage').waitFor();
      const seen = new Set();
      const percent = overlay.getByLabel("Progression de l'export vidéo");
      // The big figure is the whole run's, said so, beside each step's own in the road map.
      assert.match(await percent.innerText(), /^\d{1,3} % au total$/);
      // The status bar follows the run too, with the overlay's percentage.
      const chip = page.locator('footer.status-bar [data-status-id="export"]');
      const chipSeen = [];
      const readPercent = async () => {
        const text = await percent.textContent({ timeout: 1000 }).catch(() => null);
        if (text) seen.add(Number.parseInt(text, 10));
        const bar = await chip.textContent({ timeout: 200 }).catch(() => null);
        if (bar) chipSeen.push(bar.trim());
      };

      // The encoder held as soon as it runs: the band is drawn, the encoder is starting.
      await holdExportFfmpeg(fresh.home);
      const step = (name) => roadmap.getByRole('listitem').filter({ hasText: name });
      await step('Bande zezera').getByText('Bande prête', { exact: true }).waitFor();
      const row = overlay.getByRole('list', { name: 'Fichiers' }).getByRole('listitem');
      await row.filter({ hasText: 'doublage.mp4' }).getByText('00:00:00 à 00:00:10').waitFor();
      // Let go until the encoder's rate shows, and held again.
      const encoding = step('Encodage').getByText(/^\d+ %, \d+ i\/s, ×\d+,\d temps réel$/);
      await readPercent();
      await runExportFfmpegUntil(fresh.home, () => encoding.isVisible());
      await readPercent();
      await row.getByText(/^\d{1,3} %$/).waitFor();
      // The elapsed clock ticks on while the encoder is held.
      const elapsed = overlay.getByLabel('Temps écoulé');
      const elapsedAtFirst = await elapsed.textContent();
      await page.waitForFunction(
        ([el, was]) => el.textContent !== was,
        [await elapsed.elementHandle(), elapsedAtFirst],
        { timeout: 10_000 },
      );
      signalExportFfmpeg(fresh.home, 'CONT');
      const done = overlay.getByRole('heading', { name: 'Export vidéo terminé' });
      while (!(await done.isVisible())) {
        await readPercent();
        await page.waitForTimeout(100);
      }
      const values = [...seen].sort((a, b) => a - b);
      assert.ok(values.length >= 2, `percent values seen: ${values}`);
      assert.ok(
        values.every((v) => v >= 0 && v <= 100),
        `percent values: ${values}`,
      );
      assert.ok(chipSeen.length > 0, 'no status bar chip while the export ran');
      for (const text of chipSeen) assert.match(text, /^Export vidéo · \d{1,3} %$/);
      const chipPercents = chipSeen.map((text) => Number.parseInt(text.split('·')[1], 10));
      assert.ok(
        chipPercents.some((v) => v > 0 && seen.has(v)),
        `status bar ${chipPercents}, overlay ${values}`,
      );
      await chip.waitFor({ state: 'detached' });
      await overlay.getByText('Terminé', { exact: true }).waitFor();
      await overlay.getByText(/^Votre vidéo est prête : \d+ Mo, rendue en .+\.$/).waitFor();
      const journal = overlay.getByRole('list', { name: 'Journal' });
      await journal.getByText(/Encodage terminé, ×\d+,\d en moyenne$/).waitFor();
      await journal.getByText(/Fichier enregistré$/).waitFor();

      // The exported video plays in the result's viewer, muted, its sound on the audio output.
      const viewer = overlay.getByRole('region', { name: 'Vidéo exportée' });
      const element = 'section[aria-label="Vidéo exportée"]';
      await page.waitForFunction(
        (at) =>
          document.querySelector(`${at} video`)?.readyState >= 2 &&
          !document.querySelector(`${at} button[aria-label="Lecture"]`)?.disabled,
        element,
        { timeout: 20_000 },
      );
      const recording = recordSink(sound.env, 'nullA');
      await sleep(300);
      await viewer.getByRole('button', { name: 'Lecture', exact: true }).click();
      await viewer.getByRole('button', { name: 'Mettre en pause' }).waitFor();
      await recording.heard(1.6, { threshold: 0.02, timeout: 15_000 });
      await viewer.getByRole('button', { name: 'Mettre en pause' }).click();
      const heard = await recording.stop();
      let loud = 0;
      for (let i = 0; i + 480 <= heard.length; i += 480) {
        if (heard.subarray(i, i + 480).some((v) => Math.abs(v) > 0.02)) loud++;
      }
      assert.ok(loud > 120, `the exported video's sound heard for ${loud / 100} s`);
      const shown = await page.evaluate((at) => {
        const video = document.querySelector(`${at} video`);
        return { time: video.currentTime, muted: video.muted };
      }, element);
      assert.ok(shown.time > 1.2 && shown.muted, `picture at ${shown.time} s`);

      // Full screen: the controls fade out after 3 s without mouse movement, come back with it,
      // and Escape leaves.
      const barHidden = (hidden) =>
        page.waitForFunction(
          ([at, hidden]) =>
            document.querySelector(`${at} .transport`)?.classList.contains('transport--hidden') ===
            hidden,
          [element, hidden],
          { timeout: 15_000 },
        );
      // The close button of the layer ("Fermer", labelled for what it does).
      const close = viewer.locator('button.close');
      // The picture slides from its box to the full window's, and back on leaving.
      await page.evaluate((at) => {
        window.pictureSlides = 0;
        document.querySelector(`${at} video`).addEventListener('transitionrun', (event) => {
          if (event.propertyName === 'transform') window.pictureSlides++;
        });
      }, element);
      const slides = (n) => page.waitForFunction((n) => window.pictureSlides >= n, n);
      // The mouse last moves after this, so the controls cannot hide sooner than 3 s from here.
      const before = Date.now();
      await viewer.locator('video').dblclick();
      await page.locator(`${element}.fullscreen`).waitFor();
      await slides(1);
      await close.waitFor();
      await barHidden(true);
      assert.ok(Date.now() - before >= 2900, `controls hidden after ${Date.now() - before} ms`);
      await close.waitFor({ state: 'detached' });
      await page.mouse.move(200, 200);
      await page.mouse.move(220, 210);
      await barHidden(false);
      await close.waitFor();
      await page.keyboard.press('Escape');
      await page.locator(`${element}.fullscreen`).waitFor({ state: 'detached' });
      await barHidden(false);
      await slides(2);
      // The window leaving full screen by other means (the window manager) closes the layer.
      await viewer.locator('video').dblclick();
      await page.locator(`${element}.fullscreen`).waitFor();
      const windowState = (fullscreen) => ({ fullscreen, maximized: false, minimized: false });
      await sendShellEvent(page, 'velmiran://state-changed', windowState(true));
      await sendShellEvent(page, 'velmiran://state-changed', windowState(false));
      await page.locator(`${element}.fullscreen`).waitFor({ state: 'detached' });
      await page.waitForFunction(
        () => !document.body.classList.contains('velmiran-player-fullscreen'),
      );

      const file = path.join(fresh.home, 'doublage.mp4');
      const info = probe(file);
      const video = info.streams.find((s) => s.codec_type === 'video');
      const audio = info.streams.find((s) => s.codec_type === 'audio');
      assert.deepEqual([video.codec_name, video.width, video.height], ['h264', 1280, 720]);
      assert.ok(audio, 'the sound of the video is kept');
      assert.ok(Math.abs(Number(info.format.duration) - SECONDS) < 0.3, info.format.duration);

      // The band fills the bottom under the picture: its background and the red role's ink,
      // above it the test picture.
      const pixel = frameAt(file, 1.5, 1280, 720);
      let red = 0;
      let band = 0;
      for (let y = 600; y < 720; y += 2) {
        for (let x = 0; x < 1280; x += 4) {
          const [r, g, b] = pixel(x, y);
          if (r > 150 && g < 80 && b < 110) red++;
          if (r < 30 && g < 30 && b < 40) band++;
        }
      }
      assert.ok(red > 50, `red phrase ink in the band: ${red}`);
      assert.ok(band > 1000, `band background: ${band}`);
      await overlay.getByRole('button', { name: 'Retour au projet' }).click();
      await overlay.waitFor({ state: 'detached' });
      assert.deepEqual(pageErrors, []);
    });

    test('the band as a PNG image: progress, result view, a decodable file', async () => {
      // The status bar gives the project's length in the editor, not in the export view.
      const projectLength = page.locator('footer.status-bar').getByText(/^00:00:10:00 · \d+ fps$/);
      await projectLength.waitFor();
      const screen = await openExportScreen();
      await projectLength.waitFor({ state: 'detached' });
      await page.locator('footer.status-bar').getByText('Doublage', { exact: true }).waitFor();
      await screen.getByRole('button', { name: 'Image', exact: true }).click();
      await screen.getByLabel('×1').check();
      // Ten seconds of band fit one file.
      await screen.getByText(/^Image de ≈ \d+ × \d+ px$/).waitFor();
      await screen.getByRole('button', { name: "Exporter l'image" }).click();
      await screen.getByRole('heading', { name: /Rendu de la bande zezera/ }).waitFor();
      const result = screen.getByRole('region', { name: "Résultat de l'export" });
      await result.getByText('Terminé', { exact: true }).waitFor({ timeout: 60_000 });
      await result.getByRole('heading', { name: 'doublage-bande-zezera.png' }).waitFor();
      await result.getByRole('img', { name: 'Bande zezera exportée' }).waitFor();
      await result.getByText('100%').waitFor();

      const file = path.join(fresh.home, 'doublage-bande-zezera.png');
      const bytes = readFileSync(file);
      assert.equal(bytes.subarray(1, 4).toString(), 'PNG');
      const info = probe(file);
      // The band at the default zoom (400 px/s) from 0 to the end of the video, at ×1.
      const length = Number(probe(source).format.duration);
      assert.equal(info.streams[0].width, Math.ceil(Math.max(SECONDS, length) * 400));
      await page.keyboard.press('Escape');
      await screen.waitFor({ state: 'detached' });
      assert.deepEqual(pageErrors, []);
    });

    test('a video export sent to the background follows the user to the library, where cancelling it leaves no file', async () => {
      const screen = await openExportScreen();
      await screen.getByRole('button', { name: 'Vidéo', exact: true }).click();
      await screen.getByLabel('4K · Ultra').check();
      await screen.getByLabel('Nom du fichier').fill('annulee');
      await screen.getByLabel('Nom du fichier').press('Tab');
      await screen.getByText('annulee.mp4').waitFor();
      await screen.getByRole('button', { name: 'Exporter la vidéo' }).click();
      const overlay = page.getByRole('dialog', { name: 'Export vidéo', exact: true });
      await overlay.getByRole('button', { name: 'Continuer en arrière-plan' }).click();
      const toast = page.getByRole('status', { name: 'Export vidéo', exact: true });
      await toast.getByText("Vous pouvez continuer à travailler pendant l'export.").waitFor();
      // Held as soon as it encodes, so that it is still running in the library.
      await holdExportFfmpeg(fresh.home);
      const chip = page.locator('footer.status-bar [data-status-id="export"]');
      const encoding = chip.filter({ hasText: /^Export vidéo · \d{1,3} %$/ });
      await runExportFfmpegUntil(fresh.home, () => encoding.isVisible());

      await toLibraryDiscarding(page);
      await toast.getByText(/^\d{1,3} %$/).waitFor();
      await toast.getByRole('button', { name: 'Annuler' }).click();
      signalExportFfmpeg(fresh.home, 'CONT');
      await toast.waitFor({ state: 'detached', timeout: 60_000 });
      assert.equal(existsSync(path.join(fresh.home, 'annulee.mp4')), false);

      // Back in the project, a cancelled export leaves no chip behind.
      const card = page.locator('[data-project-id]').filter({ hasText: 'Doublage' });
      await card.getByRole('button', { name: 'Doublage' }).first().click();
      await page.getByRole('heading', { name: 'Doublage', level: 2 }).waitFor();
      await page.locator('footer.status-bar').waitFor();
      assert.equal(await chip.count(), 0);
      await page.waitForFunction(
        () => document.querySelector('section[aria-label="Vidéo"] video')?.readyState >= 2,
        null,
        { timeout: 60_000 },
      );
      assert.deepEqual(pageErrors, []);
    });

    test("a finished export's toast stays with its project; the encoders offered are this system's", async () => {
      const screen = await openExportScreen();
      await screen.getByRole('button', { name: 'Vidéo', exact: true }).click();
      await screen.getByLabel('720p · Léger').check();
      // The advanced choices: this system's encoders (never Apple's), a bitrate in kbit/s.
      await screen.getByText('Options avancées : cadence, encodeur, bitrate, volume').click();
      const encoder = screen.getByLabel('Encodeur');
      await encoder.locator('option', { hasText: /^Auto \(.+\)$/ }).waitFor({ state: 'attached' });
      const offered = await encoder.locator('option').allTextContents();
      assert.ok(offered.includes('Logiciel (CPU)'), offered.join(', '));
      assert.ok(
        offered.every((text) => !/VideoToolbox/.test(text)),
        offered.join(', '),
      );
      await screen.getByText('kbit/s', { exact: true }).waitFor();
      await screen.getByLabel('Nom du fichier').fill('pret');
      await screen.getByLabel('Nom du fichier').press('Tab');
      await screen.getByRole('button', { name: 'Exporter la vidéo' }).click();
      // The last export went on in the background: this one too, in the toast.
      const toast = page.getByRole('status', { name: 'Export vidéo', exact: true });
      await toast.getByText(/^Votre vidéo est prête/).waitFor({ timeout: 120_000 });
      assert.ok(existsSync(path.join(fresh.home, 'pret.mp4')));

      // In another project, nothing of it shows.
      await toLibraryDiscarding(page);
      await page.getByRole('button', { name: 'Nouveau projet' }).click();
      await page.getByLabel('Nom du projet').fill('Autre');
      await page.getByLabel('Emplacement').fill(path.join(fresh.home, 'Autre.zezera'));
      await page.getByRole('button', { name: 'Créer le projet' }).click();
      await page.getByRole('heading', { name: 'Autre', level: 2 }).waitFor();
      assert.equal(await toast.count(), 0);
      await toLibraryDiscarding(page);
      await openDoublage();
      assert.deepEqual(pageErrors, []);
    });

    test('"Plus d\'options audio ›" leads to the editor\'s Audio tab', async () => {
      const screen = await openExportScreen();
      await screen.getByRole('button', { name: 'Audio', exact: true }).click();
      await screen.getByRole('button', { name: "Plus d'options audio ›" }).click();
      await screen.waitFor({ state: 'detached' });
      const tab = page.getByRole('region', { name: 'Audio', exact: true });
      await tab.waitFor();
      assert.equal(await tab.isVisible(), true);
      assert.deepEqual(pageErrors, []);
    });

    test('"Modifier l\'apparence" leads to the preview, whose changes the video pane then sums up', async () => {
      let screen = await openExportScreen();
      await screen.getByRole('button', { name: 'Vidéo', exact: true }).click();
      await screen.getByText('bande en bas', { exact: false }).waitFor();
      await screen.getByRole('button', { name: "Modifier l'apparence" }).click();
      await screen.waitFor({ state: 'detached' });
      const panel = page.getByRole('complementary', { name: "Apparence de l'export" });
      await panel.getByRole('tab', { name: 'Bande' }).click();
      await panel.getByRole('button', { name: 'En haut', exact: true }).click();
      assert.equal(
        await panel
          .getByRole('button', { name: 'En haut', exact: true })
          .getAttribute('aria-pressed'),
        'true',
      );
      await page.keyboard.press('Escape');
      await panel.waitFor({ state: 'detached' });
      screen = await openExportScreen();
      await screen.getByRole('button', { name: 'Vidéo', exact: true }).click();
      await screen.getByText('bande en haut', { exact: false }).waitFor();
      await page.keyboard.press('Escape');
      await screen.waitFor({ state: 'detached' });
      assert.deepEqual(pageErrors, []);
    });

    test('a custom voice-over chosen in the Audio tab is the sound of the exported video', async () => {
      // A silent music-and-effects stem and a voice tone: the voice is heard only through the
      // rendered custom voice-over, which mixes both.
      await toLibraryDiscarding(page);
      const doc = JSON.parse(readFileSync(userFile, 'utf8'));
      const stem = (id, kind, lavfi) => {
        const file = path.join(fresh.home, `${id}.wav`);
        // prettier-ignore
        execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `${lavfi}:d=${SECONDS}`,
          '-ar', '48000', '-ac', '2', file]);
        return {
          id,
          sourceId: 'src-video',
          kind,
          filePath: file,
          isMuted: false,
          isSolo: false,
          volume: 1,
          status: 'ready',
        };
      };
      doc.audio.sources = [
        {
          id: 'src-video',
          kind: 'video-embedded',
          name: 'film',
          channels: 2,
          sampleRate: 48000,
          duration: SECONDS,
        },
      ];
      doc.audio.stems = [
        stem('stem-voice', 'voice', 'sine=frequency=1000'),
        stem('stem-me', 'instrumental', 'anullsrc=r=48000:cl=stereo'),
      ];
      const text = JSON.stringify(doc);
      writeFileSync(userFile, text);
      const copies = path.join(fresh.appData, 'projects');
      for (const name of readdirSync(copies)) writeFileSync(path.join(copies, name), text);
      const card = page.locator('[data-project-id]').filter({ hasText: 'Doublage' });
      await card.getByRole('button', { name: 'Doublage' }).first().click();
      await page.getByRole('heading', { name: 'Doublage', level: 2 }).waitFor();
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Audio' })
        .click();
      await page
        .getByRole('region', { name: 'Audio' })
        .getByRole('radio', { name: 'VO personnalisée', exact: true })
        .check();
      // Bruno's voice is cut from the voice stem.
      await page
        .getByRole('region', { name: 'Audio' })
        .getByRole('listitem')
        .filter({ hasText: 'Bruno' })
        .getByLabel('Couper')
        .check();

      const screen = await openExportScreen();
      await screen.getByRole('button', { name: 'Vidéo', exact: true }).click();
      await screen.getByLabel('720p · Léger').check();
      await screen.getByLabel('Nom du fichier').fill('vo');
      await screen.getByLabel('Nom du fichier').press('Tab');
      await screen.getByRole('button', { name: 'Exporter la vidéo' }).click();
      // The run goes on in the overlay or in the background toast, as the user left it last;
      // the overlay maps the phrases the voice-over keeps and cuts while it runs.
      const live = page.getByRole('button', { name: "Voir l'aperçu en direct" });
      const map = page.getByText('Voix gardées : 2 répliques, coupées : 1');
      await live.or(map).first().waitFor();
      if (await live.isVisible()) await live.click();
      await map.waitFor();
      assert.equal(
        await page.getByRole('img', { name: 'Carte des voix' }).locator('rect[fill]').count(),
        PHRASES.length,
      );
      // The file is complete once ffprobe reads it.
      const file = path.join(fresh.home, 'vo.mp4');
      const finished = () =>
        existsSync(file) && spawnSync('ffprobe', ['-v', 'error', file]).status === 0;
      for (const deadline = Date.now() + 180_000; !finished(); await sleep(500)) {
        assert.ok(Date.now() < deadline, 'the export did not finish');
      }
      assert.ok(probe(file).streams.some((s) => s.codec_type === 'audio'));
      // prettier-ignore
      const { stderr } = spawnSync('ffmpeg', ['-v', 'info', '-i', file, '-map', '0:a:0', '-af',
        'volumedetect', '-f', 'null', '-'], { encoding: 'utf8' });
      const peak = Number(/max_volume: (-?[\d.]+|-inf) dB/.exec(stderr)?.[1] ?? 'NaN');
      assert.ok(peak > -30, `the exported sound peaks at ${peak} dB`);
      assert.deepEqual(pageErrors, []);
    });
  },
);
