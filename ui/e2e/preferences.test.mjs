// End to end: a first start as a new user sees it (the first settings, once), then the
// preferences opened from the keyboard, the library and the editor's menu, a timeline setting
// seen on the band and kept across a reload, a reset, and the release notes and about box.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium and ffmpeg.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  bin,
  cleanUp,
  ffmpegMissing,
  freshHome,
  launchChromium,
  recordSink,
  startBridge,
  startSoundServer,
  stopProcess,
} from './support.mjs';
import { startDiscordClient } from '../../testing/discord_client/discord-client.mjs';

const VERSION = JSON.parse(readFileSync(new URL('../package.json', import.meta.url))).version;

/** Resolves once `check` holds, polling every 100 ms for at most 10 s. */
async function until(check, what) {
  const deadline = Date.now() + 10_000;
  while (!check()) {
    if (Date.now() > deadline) assert.fail(`never came true: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

function storedPreferences(fresh) {
  return JSON.parse(readFileSync(path.join(fresh.appData, 'settings', 'preferences.json'), 'utf8'));
}

/** Waits until the preferences file satisfies `check` (it is written in the background). */
async function eventuallyStored(fresh, check) {
  const deadline = Date.now() + 10_000;
  for (;;) {
    let prefs = null;
    try {
      prefs = storedPreferences(fresh);
    } catch {
      // not written yet
    }
    if (prefs && check(prefs)) return prefs;
    if (Date.now() > deadline) assert.fail(`preferences never matched: ${JSON.stringify(prefs)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

describe(
  'the preferences and the first start',
  { timeout: 240_000, skip: ffmpegMissing('the test makes a video for its project') },
  () => {
    let fresh;
    let child;
    /** The editor opens the sound output: a private sound server stands for the card. */
    let sound;
    let browser;
    let page;
    const pageErrors = [];
    /** What the system's file choosers answer: they cannot show here. */
    const chooser = { open: null, save: null, asked: [] };

    const preferencesDialog = () => page.getByRole('dialog', { name: 'Préférences' });
    const rootAttribute = (name) =>
      page.evaluate((attribute) => document.documentElement.getAttribute(attribute), name);

    /** The x of the playhead line drawn on the band's playhead layer, in CSS pixels. */
    function playheadX() {
      return page.evaluate(() => {
        const canvas = document.querySelector('section[aria-label="Bande rythmo"] canvas.playhead');
        const { width, height } = canvas;
        const row = canvas.getContext('2d').getImageData(0, Math.floor(height / 2), width, 1).data;
        for (let x = 0; x < width; x++) {
          if (row[x * 4 + 3] > 0) return x / (width / canvas.getBoundingClientRect().width);
        }
        return null;
      });
    }

    /** Ctrl+, until the page, still starting, answers with the preferences. */
    async function openPreferences() {
      for (let attempt = 0; attempt < 20; attempt++) {
        await page.keyboard.press('Control+,');
        try {
          await preferencesDialog().waitFor({ timeout: 500 });
          return;
        } catch {
          // not started yet
        }
      }
      assert.fail('the preferences never opened');
    }

    /** Goes to `timecode` with Ctrl+G and gives where the playhead then stands. */
    async function playheadAfterGoTo(timecode) {
      await page.keyboard.press('Control+g');
      const goTo = page.getByRole('dialog', { name: 'Aller au timecode' });
      await goTo.getByLabel('Heures').fill(timecode);
      await goTo.getByRole('button', { name: 'Aller' }).click();
      await goTo.waitFor({ state: 'detached' });
      let x = null;
      for (let i = 0; i < 20; i++) {
        await page.waitForTimeout(100);
        const next = await playheadX();
        if (next !== null && next === x) return x;
        x = next;
      }
      return x;
    }

    before(async () => {
      if (!existsSync(bin))
        throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
      fresh = freshHome('velmiran-preferences-', { firstStart: true });
      // Two saved looks of the band, as the export preview makes them.
      mkdirSync(path.join(fresh.appData, 'settings'), { recursive: true });
      writeFileSync(
        path.join(fresh.appData, 'settings', 'export-presets.json'),
        JSON.stringify({
          version: '1.0.0',
          defaultPresetId: null,
          presets: [
            { id: 'p1', name: 'Plateau', createdAt: '2026-01-01T00:00:00.000Z' },
            {
              id: 'p2',
              name: 'Vertical',
              createdAt: '2026-01-02T00:00:00.000Z',
              previewVideoFormat: '9:16',
              previewTimelinePosition: 'top',
              previewShowTicks: true,
            },
          ],
        }),
      );
      sound = await startSoundServer();
      const started = startBridge({ ...fresh.env, ...sound.env });
      child = started.child;
      browser = await launchChromium();
      page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
      page.on('pageerror', (err) => pageErrors.push(err.message));
      await page.route(
        (url) => /\/ipc\/plugin%3Adialog%7C(open|save)$/.test(url.pathname),
        (route) => {
          const kind = route.request().url().endsWith('open') ? 'open' : 'save';
          chooser.asked.push(route.request().postDataJSON());
          return route.fulfill({
            contentType: 'application/json',
            body: JSON.stringify(chooser[kind]),
          });
        },
      );
      await page.goto(await started.address);
    });

    after(async () => {
      await cleanUp(
        () => browser?.close(),
        () => child && stopProcess(child),
        () => sound?.stop(),
        () => fresh && rmSync(fresh.home, { recursive: true, force: true }),
      );
    });

    test('a first start walks through the first settings, and only once', async () => {
      const onboarding = page.getByRole('dialog', { name: 'Bienvenue dans Velmiran' });
      await onboarding.waitFor();
      await page.getByText('Premiers réglages · 1/5').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Précédent' }).count(), 0);
      await page.getByRole('button', { name: 'Commencer' }).click();

      await page.getByText('Premiers réglages · 2/5').waitFor();
      await page.getByRole('button', { name: /^Clair/ }).click();
      assert.equal(await rootAttribute('data-theme'), 'light');
      const dialogWidth = async () =>
        (await page.getByRole('dialog', { name: 'À votre taille' }).boundingBox()).width;
      const before = await dialogWidth();
      await page.getByRole('button', { name: /^Très grande/ }).click();
      const grown = await dialogWidth();
      assert.ok(grown > before * 1.2, `the dialog grows at once (${before} → ${grown} px)`);
      await page.getByRole('button', { name: 'Suivant' }).click();

      await page.getByRole('switch', { name: /Sauvegarde automatique/ }).check();
      await page.getByRole('button', { name: 'Suivant' }).click();
      await page.getByText("Dossier de l'application").first().waitFor();
      await page.getByRole('button', { name: 'Suivant' }).click();
      await page.getByRole('dialog', { name: 'Vos données' }).waitFor();
      await page.getByRole('button', { name: 'Précédent' }).waitFor();
      await page.getByRole('button', { name: 'Accepter' }).click();
      await page.getByRole('dialog', { name: 'Vos données' }).waitFor({ state: 'detached' });

      const prefs = await eventuallyStored(fresh, (p) => p.onboardingCompletedVersion === 1);
      assert.equal(prefs.theme, 'light');
      assert.equal(prefs.uiScale, 1.25);
      assert.equal(prefs.userAutoSaveEnabled, true);
      assert.equal(prefs.analyticsConsent.localGranted, true);
      assert.ok(Date.parse(prefs.analyticsConsent.decidedAt), 'the answer is dated');
      // A first start shows no release notes and records the running version as seen.
      assert.equal(prefs.lastSeenWhatsNewVersion, VERSION);
      assert.equal(
        await page.getByRole('dialog', { name: 'Quoi de neuf dans Velmiran' }).count(),
        0,
      );

      await page.reload();
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      await page.waitForTimeout(1500);
      assert.equal(await page.getByRole('dialog').count(), 0, 'no dialog after the first start');
      assert.equal(await rootAttribute('data-theme'), 'light');
    });

    test('opens from the keyboard and the library; a typed history size is clamped, decimals read in French', async () => {
      await page.keyboard.press('Control+,');
      await preferencesDialog().getByRole('button', { name: 'Apparence' }).click();
      await preferencesDialog()
        .getByRole('button', { name: /^Sombre/ })
        .click();
      assert.equal(await rootAttribute('data-theme'), 'dark');
      await page.getByRole('button', { name: /^Normale/ }).click();
      await page.keyboard.press('Escape');
      await preferencesDialog().waitFor({ state: 'detached' });

      await page.getByRole('button', { name: 'Préférences' }).click();
      const history = preferencesDialog().getByLabel("Taille de l'historique");
      for (const [typed, kept] of [
        ['900', '500'],
        ['abc', '500'],
        ['0', '1'],
      ]) {
        await history.fill(typed);
        await history.press('Enter');
        await page.waitForFunction(
          ([value]) =>
            document.querySelector('[role="dialog"] input[inputmode="decimal"]')?.value === value,
          [kept],
        );
      }
      // Decimals read and type the French way.
      const sign = preferencesDialog().getByLabel("Durée par défaut d'un signe");
      assert.equal(await sign.inputValue(), '0,5');
      await sign.fill('1,2');
      await sign.press('Enter');
      await eventuallyStored(fresh, (p) => p.defaultSignDurationSec === 1.2);
      assert.equal(await sign.inputValue(), '1,2');
      await preferencesDialog().getByRole('button', { name: 'Fermer' }).click();
      const prefs = await eventuallyStored(fresh, (p) => p.undoHistorySize === 1);
      assert.equal(prefs.theme, 'dark');
    });

    test('exports the configuration, refuses a broken file and imports a good one', async () => {
      const exported = path.join(fresh.home, 'velmiran-preferences.json');
      chooser.save = exported;
      await page.keyboard.press('Control+,');
      await preferencesDialog().getByRole('button', { name: 'Exporter la configuration' }).click();
      await page.getByText('Préférences exportées.').waitFor();
      const file = JSON.parse(readFileSync(exported, 'utf8'));
      assert.equal(file.undoHistorySize, 1);
      for (const kept of ['analyticsConsent', 'onboardingCompletedVersion', 'audioOutput']) {
        assert.ok(!(kept in file), `${kept} stays on this machine`);
      }

      const broken = path.join(fresh.home, 'broken.json');
      writeFileSync(broken, '{"undoHistorySize": ');
      chooser.open = broken;
      await preferencesDialog().getByRole('button', { name: 'Importer une configuration' }).click();
      await page.getByText('Fichier invalide : Fichier de préférences invalide').waitFor();

      writeFileSync(exported, JSON.stringify({ ...file, undoHistorySize: 120 }));
      chooser.open = exported;
      await preferencesDialog().getByRole('button', { name: 'Importer une configuration' }).click();
      await page.getByText('Préférences importées.').waitFor();
      assert.equal(
        await preferencesDialog().getByLabel("Taille de l'historique").inputValue(),
        '120',
      );
      const prefs = await eventuallyStored(fresh, (p) => p.undoHistorySize === 120);
      assert.equal(prefs.onboardingCompletedVersion, 1, 'an import keeps the first start done');

      const folder = path.join(fresh.home, 'Médias');
      mkdirSync(folder);
      chooser.open = folder;
      await preferencesDialog().getByRole('button', { name: 'Sauvegarde' }).click();
      await preferencesDialog()
        .getByRole('region', { name: 'Dossier des médias' })
        .getByRole('button', { name: 'Choisir…' })
        .click();
      // A long path is shown by its end, whole in its tooltip.
      const shown = preferencesDialog().locator(`[data-tooltip="${folder}"]`);
      const text = await shown.innerText();
      assert.ok(text.endsWith('/Médias') && folder.endsWith(text.replace(/^…/, '')), text);
      assert.equal(chooser.asked.at(-1).title, 'Dossier des médias par défaut');
      await eventuallyStored(fresh, (p) => p.defaultMediaDir === folder);
      await page.keyboard.press('Escape');
    });

    test('the rendering mode, the speed list and the cache limit', async () => {
      await page.keyboard.press('Control+,');
      const renderMode = path.join(fresh.env.XDG_CONFIG_HOME, 'app.velmiran', 'render-mode');
      await preferencesDialog().getByRole('button', { name: 'Compatibilité' }).click();
      await preferencesDialog()
        .getByText('Redémarrez Velmiran pour appliquer votre choix.')
        .waitFor();
      await until(
        () => readFileSync(renderMode, 'utf8') === 'compatibility\n',
        'the mode is saved',
      );
      await preferencesDialog().getByRole('button', { name: 'Redémarrer maintenant' }).waitFor();
      await preferencesDialog().getByRole('button', { name: 'Automatique' }).click();
      await preferencesDialog()
        .getByText('Redémarrez Velmiran pour appliquer votre choix.')
        .waitFor({ state: 'detached' });
      await until(() => readFileSync(renderMode, 'utf8') === 'auto\n', 'the mode is back');

      await preferencesDialog().getByRole('button', { name: 'Lecture' }).click();
      for (const speed of ['0,5', '0,75', '1', '1,25']) {
        await preferencesDialog()
          .getByRole('button', { name: `Retirer ${speed}×` })
          .click();
      }
      assert.equal(
        await preferencesDialog().getByRole('button', { name: 'Retirer 1,5×' }).isDisabled(),
        true,
        'the last speed stays',
      );
      for (const typed of ['5', '2']) {
        await preferencesDialog().getByRole('button', { name: 'Ajouter une vitesse' }).click();
        await preferencesDialog().getByLabel('Nouvelle vitesse').fill(typed);
        await preferencesDialog().getByLabel('Nouvelle vitesse').press('Enter');
      }
      await eventuallyStored(fresh, (p) => JSON.stringify(p.playbackSpeedPresets) === '[1.5,2]');

      await preferencesDialog().getByRole('button', { name: 'Cache vidéo' }).click();
      await preferencesDialog().getByText('AUCUN PROXY EN CACHE', { exact: true }).waitFor();
      const limit = preferencesDialog().getByLabel('Limite du cache');
      const before = await limit.inputValue();
      await limit.fill('0');
      await limit.press('Enter');
      assert.equal(await limit.inputValue(), before, 'a limit below 1 GB is refused');
      await limit.fill('3');
      await limit.press('Enter');
      await preferencesDialog().getByText('0 B / 3 GB').waitFor();
      await page.keyboard.press('Escape');
      const answer = await page.evaluate(() =>
        window.__VELMIRAN__.invoke('proxy_get_cache_size_limit', '{}', 'application/json'),
      );
      assert.equal(answer, 3 * 1_073_741_824);
    });

    test('the export presets: default, rename and delete', async () => {
      await page.keyboard.press('Control+,');
      await preferencesDialog().getByRole('button', { name: 'Préréglages' }).click();
      await preferencesDialog().getByText('2 PRESETS · AUCUN DÉFAUT').waitFor();
      const vertical = preferencesDialog().locator('[data-preset="p2"]');
      await vertical
        .getByText('Timeline en haut · ligne 112 px · tête de lecture 25 % · ticks')
        .waitFor();
      await vertical.getByRole('button', { name: 'Définir comme preset par défaut' }).click();
      await preferencesDialog().getByText('2 PRESETS · 1 PAR DÉFAUT').waitFor();
      await vertical.getByRole('button', { name: 'Renommer' }).click();
      await vertical.getByLabel('Nom du preset').fill('Réseaux');
      await vertical.getByLabel('Nom du preset').press('Enter');
      await vertical.getByRole('button', { name: 'Réseaux' }).waitFor();
      await preferencesDialog()
        .locator('[data-preset="p1"]')
        .getByRole('button', { name: 'Supprimer' })
        .click();
      await preferencesDialog().getByText('1 PRESET · 1 PAR DÉFAUT').waitFor();
      await page.keyboard.press('Escape');
      const file = path.join(fresh.appData, 'settings', 'export-presets.json');
      let stored;
      await until(() => {
        stored = JSON.parse(readFileSync(file, 'utf8'));
        return stored.presets.length === 1;
      }, 'the presets file has one preset');
      assert.equal(stored.defaultPresetId, 'p2');
      assert.deepEqual(
        stored.presets.map((preset) => preset.name),
        ['Réseaux'],
      );
    });

    test('a timeline preference changes the band at once and survives a reload', async () => {
      const video = path.join(fresh.home, 'ton.mp4');
      execFileSync('ffmpeg', [
        ...['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=25:duration=60'],
        ...['-c:v', 'libx264', '-pix_fmt', 'yuv420p', video],
      ]);
      await page.getByRole('button', { name: 'Nouveau projet' }).click();
      await page.getByLabel('Nom du projet').fill('Réglages');
      await page.getByLabel('Vidéo').fill(video);
      await page.getByLabel('Emplacement').fill(path.join(fresh.home, 'Réglages.zezera'));
      await page.getByRole('button', { name: 'Créer le projet' }).click();
      const band = page.getByRole('region', { name: 'Bande rythmo' });
      await band.waitFor();
      await band.locator('.track-name').first().waitFor();
      await page.waitForFunction(() => {
        const canvas = document.querySelector('canvas.playhead');
        return canvas && canvas.width > 0;
      });
      // The playhead line stands at its share of the band's whole width, names column included.
      const bandBox = await band.boundingBox();
      const atShare = async (share) => {
        const x = (await band.locator('canvas.playhead').boundingBox()).x + (await playheadX());
        return Math.abs(x - (bandBox.x + bandBox.width * share)) < 8;
      };
      await playheadAfterGoTo('00:00:30:00');
      assert.ok(await atShare(0.17), 'the playhead stands at 17 %');

      await page
        .getByRole('navigation', { name: 'Menus' })
        .getByRole('button', { name: 'Édition' })
        .click();
      await page.getByRole('menuitem', { name: 'Préférences…' }).click();
      await preferencesDialog().getByRole('button', { name: 'Timeline' }).click();
      await preferencesDialog()
        .getByRole('switch', { name: 'Afficher les noms de pistes' })
        .uncheck();
      await preferencesDialog().getByLabel('Position horizontale').fill('50');
      await preferencesDialog().getByText('50 %', { exact: true }).first().waitFor();
      await preferencesDialog().getByRole('button', { name: 'Fermer' }).click();

      assert.equal(await band.locator('.track-name').count(), 0, 'the track names are gone');
      assert.equal(
        (await band.locator('canvas.playhead').boundingBox()).x,
        bandBox.x,
        'the band took the names column',
      );
      await playheadAfterGoTo('00:00:20:00');
      assert.ok(await atShare(0.5), 'the playhead stands at 50 %');
      await eventuallyStored(
        fresh,
        (p) => p.editorShowTrackNames === false && p.editorPlayheadPosition === 50,
      );

      await page.reload();
      await openPreferences();
      await preferencesDialog().getByRole('button', { name: 'Timeline' }).click();
      assert.equal(
        await preferencesDialog()
          .getByRole('switch', { name: 'Afficher les noms de pistes' })
          .isChecked(),
        false,
      );
      assert.equal(await preferencesDialog().getByLabel('Position horizontale').inputValue(), '50');
      await page.keyboard.press('Escape');
    });

    test('the audio section changes the output, which plays and stays chosen', async () => {
      const audio = () => preferencesDialog().getByRole('region', { name: 'Sortie audio' });
      const ready = 'Sortie prête. Vous pouvez lancer le test sonore.';
      await openPreferences();
      await preferencesDialog().getByRole('button', { name: 'Audio' }).click();
      // Ready, and not waiting for a player: the editor's player let go of the output. A
      // failure says which state the output stayed in.
      await audio()
        .getByText(ready)
        .waitFor({ timeout: 15_000 })
        .catch(async (err) => {
          const shown = await audio().locator('p.status').textContent();
          throw new Error(`the output's status reads "${shown}"`, { cause: err });
        });
      await audio().getByLabel('Fréquence audio').selectOption('44100');
      await audio().getByText('Fréquence effective : 44100 Hz', { exact: false }).waitFor();
      await audio().getByLabel('Tampon demandé').selectOption('256');
      await audio().getByText('Tampon : 5,80 ms (théorique)').waitFor();
      await audio().getByText(ready).waitFor();
      const prefs = await eventuallyStored(
        fresh,
        (p) => p.audioOutput.sampleRate === 44_100 && p.audioOutput.buffer.frames === 256,
      );
      assert.deepEqual(prefs.audioOutput.channels, [0, 1]);

      const recording = recordSink(sound.env, 'nullA');
      await new Promise((resolve) => setTimeout(resolve, 300));
      await audio().getByRole('button', { name: 'Tester la sortie' }).click();
      await recording.heard(0.2, { timeout: 10_000 });
      const heard = await recording.stop();
      const loudest = heard.reduce((top, sample) => Math.max(top, Math.abs(sample)), 0);
      assert.ok(loudest > 0.01, `the test tone reaches the output (peak ${loudest})`);

      await page.reload();
      // Once the editor has opened its player on the output, as a user would find it.
      await page.waitForFunction(
        () => document.querySelector('button[aria-label="Lecture"]')?.disabled === false,
      );
      await page.waitForTimeout(1500);
      await openPreferences();
      await preferencesDialog().getByRole('button', { name: 'Audio' }).click();
      await audio().getByText('Fréquence effective : 44100 Hz', { exact: false }).waitFor();
      assert.equal(await audio().getByLabel('Fréquence audio').inputValue(), '44100');
      assert.equal(await audio().getByLabel('Tampon demandé').inputValue(), '256');
      await page.keyboard.press('Escape');
      await preferencesDialog().waitFor({ state: 'detached' });
    });

    test('a reset brings the defaults back and keeps the first start done', async () => {
      await page.keyboard.press('Control+,');
      await preferencesDialog().getByRole('button', { name: 'Raccourcis' }).click();
      await preferencesDialog().locator('[data-shortcut="addBookmark"] .binding').click();
      await page.keyboard.press('k');
      await preferencesDialog()
        .locator('[data-shortcut="addBookmark"] .binding')
        .getByText('K')
        .waitFor();
      await page.keyboard.press('Escape');
      await eventuallyStored(fresh, (p) => p.keyboardShortcuts.addBookmark === 'K');
      await page.keyboard.press('Control+,');
      await preferencesDialog().getByRole('button', { name: 'Tout réinitialiser' }).click();
      const confirm = page.getByRole('dialog', { name: 'Réinitialiser les préférences ?' });
      await confirm.getByText('"What\'s New"').waitFor();
      await confirm.getByRole('button', { name: 'Réinitialiser' }).click();
      await page.getByText('Préférences réinitialisées.').waitFor();
      await preferencesDialog().getByRole('button', { name: 'Timeline' }).click();
      assert.equal(
        await preferencesDialog()
          .getByRole('switch', { name: 'Afficher les noms de pistes' })
          .isChecked(),
        true,
      );
      await page.keyboard.press('Escape');
      const prefs = await eventuallyStored(fresh, (p) => p.editorShowTrackNames === true);
      assert.equal(prefs.editorPlayheadPosition, 17);
      assert.equal(prefs.undoHistorySize, 50);
      assert.deepEqual(prefs.keyboardShortcuts, {});
      // Closing after the reset does not bring the old shortcuts back.
      await page.keyboard.press('Control+,');
      await preferencesDialog().getByRole('button', { name: 'Raccourcis' }).click();
      const binding = preferencesDialog().locator('[data-shortcut="addBookmark"] .binding');
      assert.equal((await binding.innerText()).trim(), 'M');
      await page.keyboard.press('Escape');
      assert.equal(prefs.onboardingCompletedVersion, 1);
      assert.equal(prefs.analyticsConsent.localGranted, true);
      assert.equal(prefs.lastSeenWhatsNewVersion, VERSION);
    });

    test('the editor menu shows the release notes and the about box', async () => {
      await page
        .getByRole('navigation', { name: 'Menus' })
        .getByRole('button', { name: 'Aide' })
        .click();
      await page.getByRole('menuitem', { name: 'Quoi de neuf…' }).click();
      const notes = page.getByRole('dialog', { name: 'Quoi de neuf dans Velmiran' });
      await notes.getByRole('article', { name: `Version ${VERSION}` }).waitFor();
      assert.equal(await notes.getByRole('article').count(), 1);
      await notes.getByRole('button', { name: 'Charger plus de versions' }).click();
      assert.ok((await notes.getByRole('article').count()) > 1, 'older releases are appended');
      await notes.getByRole('button', { name: 'Fermer' }).click();

      await page
        .getByRole('navigation', { name: 'Menus' })
        .getByRole('button', { name: 'Aide' })
        .click();
      await page.getByRole('menuitem', { name: 'À propos de Velmiran' }).click();
      const about = page.getByRole('dialog', { name: 'À propos de Velmiran' });
      await about.getByText(`v${VERSION}`).waitFor();
      await about.getByText('Éditeur de bandes zezera pour le doublage').waitFor();
      await about.getByRole('button', { name: 'Fermer' }).click();
      assert.deepEqual(pageErrors, []);
    });
  },
);

describe('the first settings of an earlier user', { timeout: 120_000 }, () => {
  // A user whose preferences predate the data question gets only that question.
  test('asks only about usage data, and records a refusal', async () => {
    const fresh = freshHome('velmiran-consent-', { firstStart: true });
    const settings = path.join(fresh.appData, 'settings');
    mkdirSync(settings, { recursive: true });
    writeFileSync(
      path.join(settings, 'preferences.json'),
      JSON.stringify({ keyboardShortcuts: {}, theme: 'dark', lastSeenWhatsNewVersion: VERSION }),
    );
    const { child, address } = startBridge(fresh.env);
    const browser = await launchChromium();
    try {
      const page = await browser.newPage();
      await page.goto(await address);
      await page.getByRole('dialog', { name: 'Vos données' }).waitFor();
      await page.getByText('Nouveauté', { exact: true }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Précédent' }).count(), 0);
      await page.getByRole('button', { name: 'Refuser' }).click();
      const prefs = await eventuallyStored(fresh, (p) => p.onboardingCompletedVersion === 1);
      assert.equal(prefs.analyticsConsent.localGranted, false);
      assert.equal(prefs.onboardingStartedFull, false);
    } finally {
      await cleanUp(
        () => browser.close(),
        () => stopProcess(child),
        () => rmSync(fresh.home, { recursive: true, force: true }),
      );
    }
  });
});

describe('the release notes after an update', { timeout: 120_000 }, () => {
  test('lists the releases since the one last seen, once', async () => {
    const fresh = freshHome('velmiran-whats-new-', { firstStart: true });
    const settings = path.join(fresh.appData, 'settings');
    mkdirSync(settings, { recursive: true });
    writeFileSync(
      path.join(settings, 'preferences.json'),
      JSON.stringify({
        keyboardShortcuts: {},
        onboardingCompletedVersion: 1,
        lastSeenWhatsNewVersion: '1.12.0',
      }),
    );
    const { child, address } = startBridge(fresh.env);
    const browser = await launchChromium();
    try {
      const page = await browser.newPage();
      await page.goto(await address);
      const notes = page.getByRole('dialog', { name: 'Quoi de neuf dans Velmiran' });
      await notes.waitFor();
      const listed = await notes
        .getByRole('article')
        .evaluateAll((articles) => articles.map((article) => article.getAttribute('aria-label')));
      // The stable releases after 1.12.0 up to the running one, newest first; no beta.
      assert.deepEqual(listed, [
        'Version 1.13.1',
        'Version 1.13.0',
        'Version 1.12.2',
        'Version 1.12.1',
      ]);
      await notes.getByText('4 versions à découvrir depuis votre dernière mise à jour.').waitFor();
      await notes.getByRole('button', { name: 'Fermer' }).click();
      await eventuallyStored(fresh, (p) => p.lastSeenWhatsNewVersion === VERSION);
      await page.reload();
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      await page.waitForTimeout(1500);
      assert.equal(await notes.count(), 0, 'the next start shows nothing');
    } finally {
      await cleanUp(
        () => browser.close(),
        () => stopProcess(child),
        () => rmSync(fresh.home, { recursive: true, force: true }),
      );
    }
  });
});

describe('the Discord presence as the preferences set it', { timeout: 120_000 }, () => {
  // The program talks to a stand-in of the Discord client's local socket, found through TMPDIR.
  test('shows the menus, the open project, and stops when switched off', async () => {
    const fresh = freshHome('velmiran-presence-');
    const socketFolder = path.join(fresh.home, 'run');
    mkdirSync(socketFolder);
    const discord = await startDiscordClient(socketFolder);
    const { child, address } = startBridge({
      ...fresh.env,
      TMPDIR: socketFolder,
      VELMIRAN_TEST_COMMANDS: '1',
      VELMIRAN_TEST_DISCORD_APP_ID: '1234567890123456789',
    });
    const browser = await launchChromium();
    try {
      const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
      await page.goto(await address);
      const activity = (check) =>
        discord.waitFor(
          ({ body }) => body.cmd === 'SET_ACTIVITY' && check(body.args.activity ?? null),
        );
      const handshake = await discord.waitFor(({ opcode }) => opcode === 0);
      assert.equal(handshake.body.client_id, '1234567890123456789');
      const idle = await activity((a) => a?.details === 'Dans les menus');
      assert.equal(idle.body.args.activity.assets.large_text, 'Velmiran');

      await page.keyboard.press('Control+,');
      const dialog = page.getByRole('dialog', { name: 'Préférences' });
      await dialog.getByRole('button', { name: 'Discord' }).click();
      await dialog.getByText('Discord connecté').waitFor();
      await dialog.getByRole('switch', { name: 'Masquer le nom du projet' }).uncheck();
      await dialog.getByRole('switch', { name: 'Activer la Discord Rich Presence' }).uncheck();
      await activity((a) => a === null);
      await discord.waitFor(({ opcode }) => opcode === 2);
      assert.equal(
        await dialog.getByRole('switch', { name: 'Afficher le temps écoulé' }).isDisabled(),
        true,
      );
      const sentBefore = discord.activities().length;
      await dialog.getByRole('switch', { name: 'Activer la Discord Rich Presence' }).check();
      await dialog.getByText('Discord connecté').waitFor();
      await discord.waitFor((frame) => frame.opcode === 0 && discord.received.indexOf(frame) > 0);
      await activity(() => discord.activities().length > sentBefore);
      assert.deepEqual(discord.activities().at(-1).details, 'Dans les menus');
      await page.keyboard.press('Escape');

      const video = path.join(fresh.home, 'ton.mp4');
      execFileSync('ffmpeg', [
        ...['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=25:duration=4'],
        ...['-c:v', 'libx264', '-pix_fmt', 'yuv420p', video],
      ]);
      await page.getByRole('button', { name: 'Nouveau projet' }).click();
      await page.getByLabel('Nom du projet').fill('Présence');
      await page.getByLabel('Vidéo').fill(video);
      await page.getByLabel('Emplacement').fill(path.join(fresh.home, 'Présence.zezera'));
      await page.getByRole('button', { name: 'Créer le projet' }).click();
      const editing = await activity((a) => a?.details === 'Bande zezera · Édite « Présence »');
      assert.equal(editing.body.args.activity.state, '0 réplique · 0 rôle');
      assert.ok(editing.body.args.activity.timestamps.start > Date.now() - 60_000);
    } finally {
      await cleanUp(
        () => browser.close(),
        () => stopProcess(child),
        () => discord.stop(),
        () => rmSync(fresh.home, { recursive: true, force: true }),
      );
    }
  });
});
