// End to end: the export screen's documents and audio. Subtitles (SRT, then ASS) and the DETX
// file are written beside the project and read back; the DETX is then opened from the library's
// "Ouvrir / importer" as a new project holding the same phrases; the audio of the project is
// exported as WAV and checked with ffprobe.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium, ffmpeg and
// pulseaudio.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  ffmpegMissing,
  freshHome,
  projectRows,
  startStudio,
  toLibraryDiscarding,
  until,
} from './support.mjs';
import { createDubbingProject, makeDubbingMedia } from './dubbing-project.mjs';

const SECONDS = 6;
const PHRASES = [
  { id: 'p1', startTime: 1, endTime: 2.4, text: 'Bonjour & bienvenue', roleId: 'r1' },
  { id: 'p2', startTime: 3, endTime: 4.2, text: 'Merci <vraiment>', roleId: 'r2' },
];

describe(
  'document and audio exports from the export screen',
  { timeout: 240_000, skip: ffmpegMissing('the media and the checks use it') },
  () => {
    let fresh;
    let stop;
    let page;
    const chooser = { open: null };
    const pageErrors = [];

    before(async () => {
      fresh = freshHome('velmiran-doc-exports-');
      const media = makeDubbingMedia(fresh.home, SECONDS);
      ({ page, stop } = await startStudio(fresh, {
        chooser,
        context: { viewport: { width: 1400, height: 900 } },
        pageErrors,
      }));
      await createDubbingProject(page, {
        appData: fresh.appData,
        userFile: path.join(fresh.home, 'Doublage.zezera'),
        phrases: PHRASES,
        video: media.video,
        seconds: SECONDS,
      });
      const card = page.locator('[data-project-id]').filter({ hasText: 'Doublage' });
      await card.getByRole('button', { name: 'Doublage' }).first().click();
      await page.getByRole('heading', { name: 'Doublage', level: 2 }).waitFor();
    });

    after(() => stop?.());

    async function openScreen() {
      await page.getByRole('button', { name: 'Fichier' }).first().click();
      await page.getByRole('menuitem', { name: 'Exporter…' }).click();
      return page.getByRole('dialog', { name: 'Export', exact: true });
    }

    async function openPanel(name) {
      const screen = await openScreen();
      await screen
        .getByRole('navigation', { name: "Types d'export" })
        .getByRole('button', { name, exact: true })
        .click();
      return screen;
    }

    const closeScreen = async (screen) => {
      await page.keyboard.press('Escape');
      await screen.waitFor({ state: 'detached' });
    };

    test('subtitles as SRT then ASS, with the role names', async () => {
      const screen = await openPanel('Sous-titres');
      await screen.getByText('2 répliques seront exportées').waitFor();
      await screen.getByRole('button', { name: 'Exporter les sous-titres' }).click();
      const toast = page.getByRole('status', { name: "Résultat de l'export" });
      await toast.getByText('SRT exporté', { exact: true }).waitFor();
      await toast.getByRole('button', { name: 'Révéler dans le dossier' }).waitFor();
      await toast.getByRole('button', { name: 'Fermer' }).click();
      await toast.waitFor({ state: 'detached' });
      // A "<" that would open a tag is written as an entity, so that the text reads back whole.
      assert.equal(
        readFileSync(path.join(fresh.home, 'doublage.srt'), 'utf8'),
        '1\n00:00:01,000 --> 00:00:02,400\n[ALICE] : Bonjour & bienvenue\n\n' +
          '2\n00:00:03,000 --> 00:00:04,200\n[BRUNO] : Merci &lt;vraiment>\n',
      );
      // Exported again, the file already there is asked about: going back keeps it as it is.
      const srt = path.join(fresh.home, 'doublage.srt');
      writeFileSync(srt, 'gardé');
      await screen.getByRole('button', { name: 'Exporter les sous-titres' }).click();
      const conflict = screen
        .getByRole('alert')
        .filter({ hasText: '« doublage.srt » existe déjà' });
      await conflict.getByRole('button', { name: 'Retour' }).click();
      await conflict.waitFor({ state: 'detached' });
      assert.equal(readFileSync(srt, 'utf8'), 'gardé');
      await screen.getByRole('button', { name: 'Exporter les sous-titres' }).click();
      await conflict.getByRole('button', { name: 'Remplacer' }).click();
      await toast.getByText('SRT exporté', { exact: true }).waitFor();
      await until(() => readFileSync(srt, 'utf8').startsWith('1\n'));
      await screen.getByLabel('ASS').check();
      await screen.getByRole('button', { name: 'Exporter les sous-titres' }).click();
      await toast.getByText('ASS exporté', { exact: true }).waitFor();
      const ass = readFileSync(path.join(fresh.home, 'doublage.ass'), 'utf8');
      assert.match(ass, /^\[Script Info\]\nScriptType: v4\.00\+/);
      assert.deepEqual(
        ass.split('\n').filter((line) => line.startsWith('Dialogue:')),
        [
          'Dialogue: 0,0:00:01.00,0:00:02.40,alice,Alice,0,0,0,,[ALICE] : Bonjour & bienvenue',
          'Dialogue: 0,0:00:03.00,0:00:04.20,bruno,Bruno,0,0,0,,[BRUNO] : Merci <vraiment>',
        ],
      );
      await closeScreen(screen);
    });

    test("the screen's kinds by group, the scope and the output folder", async () => {
      let screen = await openPanel('Sous-titres');
      const nav = screen.getByRole('navigation', { name: "Types d'export" });
      const kinds = [
        ['Médias', 'Vidéo', 'La vidéo avec la bande incrustée, prête à partager'],
        ['Médias', 'Audio', 'Un fichier audio seul : la piste que vous entendez à la lecture'],
        ['Médias', 'Image', 'La bande zezera seule en une grande image, à imprimer ou archiver'],
        ['Documents', 'Sous-titres', 'Le texte et les temps de chaque réplique'],
        [
          'Documents',
          'Croisillé',
          'Le document de production : grille par boucles et rôles, lignage, script',
        ],
        [
          'Documents',
          'Cappella',
          'Le projet complet, à rouvrir dans Cappella ou à réimporter dans Velmiran',
        ],
        ['Production', 'Comédiens', 'Des documents à distribuer aux comédiens et à la production'],
      ];
      for (const [group, name, description] of kinds) {
        await nav
          .getByRole('group', { name: group, exact: true })
          .getByRole('button', { name, exact: true })
          .filter({ hasText: description })
          .waitFor();
      }

      // The project has one track and no loop: the track is checked, loops cannot be chosen.
      await screen.getByText('Quelle partie du projet exporter.', { exact: true }).waitFor();
      await screen
        .getByText('Bande entière. Toute la vidéo, du début à la fin, en un seul fichier.', {
          exact: true,
        })
        .waitFor();
      await screen.getByText('Pistes incluses', { exact: true }).waitFor();
      await screen
        .getByRole('list', { name: 'Pistes incluses' })
        .getByRole('checkbox', { checked: true })
        .first()
        .waitFor();
      await screen.getByRole('button', { name: 'Aucune', exact: true }).waitFor();
      const loops = screen.getByRole('radio', { name: 'Par boucle aucune boucle' });
      await loops.waitFor();
      assert.equal(await loops.isDisabled(), true);
      await screen.locator('label[data-tooltip="Aucune boucle dans le projet"]').waitFor();
      await screen.getByRole('radio', { name: 'Plage 1 fichier' }).check();
      await screen
        .getByText('Plage. Seulement la zone sélectionnée ci-dessous.', { exact: true })
        .waitFor();
      // The first test left ASS chosen.
      await screen.getByText('doublage-plage.ass', { exact: true }).waitFor();
      await screen.getByText('Pistes incluses', { exact: true }).waitFor({ state: 'detached' });
      // The range over the whole project, its phrases drawn, its edges moved by key or pointer.
      const start = screen.getByLabel('Début', { exact: true });
      const end = screen.getByLabel('Fin', { exact: true });
      assert.equal(await start.inputValue(), '00:00:00:00');
      const strip = screen.getByRole('group', { name: 'Plage à exporter' });
      await page.waitForFunction(
        () =>
          document.querySelectorAll('[aria-label="Plage à exporter"] [data-phrase]').length === 2,
        null,
        { timeout: 10_000 },
      );
      const startEdge = strip.getByRole('slider', { name: 'Début de la plage' });
      await startEdge.focus();
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction((el) => el.value === '00:00:00:01', await start.elementHandle(), {
        timeout: 10_000,
      });
      await page.keyboard.press('Shift+ArrowRight');
      await page.waitForFunction((el) => el.value === '00:00:01:01', await start.elementHandle(), {
        timeout: 10_000,
      });
      await screen.getByText('2 répliques seront exportées', { exact: true }).waitFor();
      // The end dragged to 2.7 s of the 6 s strip leaves the second phrase out.
      const endEdge = strip.getByRole('slider', { name: 'Fin de la plage' });
      const box = await strip.boundingBox();
      const grip = await endEdge.boundingBox();
      await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + (box.width * 2.7) / SECONDS, grip.y + grip.height / 2, {
        steps: 8,
      });
      await page.mouse.up();
      await page.waitForFunction(
        (el) => /^00:00:02:(1[5-9]|2[0-1])$/.test(el.value),
        await end.elementHandle(),
        { timeout: 10_000 },
      );
      await screen.getByText('1 réplique sera exportée', { exact: true }).waitFor();
      assert.equal(await startEdge.getAttribute('aria-valuetext'), '00:00:01:01');
      await start.fill('0');
      await start.press('Tab');
      await page.waitForFunction((el) => el.value === '00:00:00:00', await start.elementHandle(), {
        timeout: 10_000,
      });
      // The range plays on the editor's player and stops at its end.
      await page.waitForFunction(
        () => document.querySelector('section[aria-label="Vidéo"] video')?.readyState >= 2,
        null,
        { timeout: 60_000 },
      );
      await screen.getByRole('button', { name: 'Lire la plage' }).click();
      await strip.locator('.playhead').waitFor({ timeout: 20_000 });
      await screen.getByRole('button', { name: 'Pause' }).waitFor();
      await screen.getByRole('button', { name: 'Lire la plage' }).waitFor({ timeout: 30_000 });

      // The range is typed as timecodes and saved: the count follows it, a bad text is undone.
      await end.fill('00:00:03:00');
      await end.press('Tab');
      await screen.getByText('1 réplique sera exportée', { exact: true }).waitFor();
      await end.fill('trois');
      await end.press('Tab');
      await page.waitForFunction((el) => el.value === '00:00:03:00', await end.elementHandle(), {
        timeout: 10_000,
      });
      // A range before the first phrase writes nothing, and the export's toast says so.
      await end.fill('00:00:00:20');
      await end.press('Tab');
      await screen.getByText('0 répliques seront exportées', { exact: true }).waitFor();
      await screen.getByRole('button', { name: 'Exporter les sous-titres' }).click();
      const toast = page.getByRole('status', { name: "Résultat de l'export" });
      await toast.getByText('Aucune réplique à exporter', { exact: true }).waitFor();
      assert.equal(existsSync(path.join(fresh.home, 'doublage-plage.ass')), false);
      await toast.getByRole('button', { name: 'Fermer' }).click();
      await toast.waitFor({ state: 'detached' });
      await end.fill('00:00:03:00');
      await end.press('Tab');
      await screen.getByText('1 réplique sera exportée', { exact: true }).waitFor();

      // The audio scope speaks of audio and has no track list.
      await nav.getByRole('button', { name: 'Audio', exact: true }).click();
      await screen.getByText("Quelle partie de l'audio exporter.", { exact: true }).waitFor();
      await screen
        .getByText("Plage. Seulement l'audio de la plage sélectionnée.", { exact: true })
        .waitFor();
      await screen.getByRole('radio', { name: 'Bande entière 1 fichier' }).check();
      await screen
        .getByText('Bande entière. Tout le projet, en un seul fichier.', { exact: true })
        .waitFor();
      await screen.getByText('Pistes incluses', { exact: true }).waitFor({ state: 'detached' });

      await nav.getByRole('button', { name: 'Comédiens', exact: true }).click();
      await screen.getByText('2 rôles · 0 comédien', { exact: true }).waitFor();

      // A chosen folder can be reset to the project's; a vanished one is told.
      const folder = screen.getByRole('button', { name: 'Dossier de destination' });
      await folder.getByText(fresh.home, { exact: true }).waitFor();
      const reset = screen.getByRole('button', { name: 'Réinitialiser au dossier du projet' });
      assert.equal(await reset.count(), 0);
      const elsewhere = path.join(fresh.home, 'Ailleurs');
      mkdirSync(elsewhere);
      chooser.open = elsewhere;
      await folder.click();
      await folder.getByText(elsewhere, { exact: true }).waitFor();
      await reset.waitFor();
      rmSync(elsewhere, { recursive: true });
      await closeScreen(screen);
      // The screen opens again on the kind chosen last, kept in the export settings.
      screen = await openScreen();
      await nav.getByRole('button', { name: 'Comédiens', exact: true, pressed: true }).waitFor();
      const settings = path.join(fresh.appData, 'settings', 'export-settings.json');
      await until(() => JSON.parse(readFileSync(settings, 'utf8')).lastUsed.category === 'roles');
      await closeScreen(screen);
      screen = await openPanel('Cappella');
      await screen
        .getByText("Ce dossier n'existe plus. Cliquez ci-dessus pour en choisir un autre.", {
          exact: true,
        })
        .waitFor();
      await reset.click();
      await folder.getByText(fresh.home, { exact: true }).waitFor();
      await screen
        .getByText("Ce dossier n'existe plus.", { exact: false })
        .waitFor({ state: 'detached' });
      chooser.open = null;
      await closeScreen(screen);
      assert.deepEqual(pageErrors, []);
    });

    test('the project as DETX, opened again from the library as a new project', async () => {
      const screen = await openPanel('Cappella');
      await screen.getByRole('button', { name: 'Exporter en DETX' }).click();
      // The toast says what was written.
      const toast = page.getByRole('status', { name: "Résultat de l'export" });
      await toast.getByText('DETX exporté', { exact: true }).waitFor();
      await toast
        .getByRole('list', { name: 'Fichiers écrits' })
        .getByText('doublage.detx', { exact: true })
        .waitFor();
      const file = path.join(fresh.home, 'doublage.detx');
      const detx = readFileSync(file, 'utf8');
      assert.match(detx, /<role color="#e11d48" description="" id="alice" name="Alice"\/>/);
      assert.match(detx, /<text>Merci &lt;vraiment&gt;<\/text>/);
      await closeScreen(screen);

      await toLibraryDiscarding(page);
      chooser.open = file;
      await page.getByRole('button', { name: 'Ouvrir / importer' }).click();
      await page.getByRole('menuitem', { name: 'Ouvrir un projet…' }).click();
      const dialog = page.getByRole('dialog', { name: 'Récupérer un projet existant.' });
      await dialog.getByLabel('Nom du projet').fill('Retour DETX');
      await dialog.getByRole('button', { name: 'Importer' }).click();
      await page.getByRole('heading', { name: 'Retour DETX', level: 2 }).waitFor();
      const row = projectRows(fresh.env).find((r) => r[1] === 'Retour DETX');
      const back = JSON.parse(readFileSync(row[2], 'utf8'));
      assert.deepEqual(
        back.phrases.map((p) => [
          p.text,
          p.startTime,
          p.endTime,
          back.roles.find((r) => r.id === p.roleId)?.name,
        ]),
        PHRASES.map((p) => [p.text, p.startTime, p.endTime, p.roleId === 'r1' ? 'Alice' : 'Bruno']),
      );
      await toLibraryDiscarding(page);
      const card = page.locator('[data-project-id]').filter({ hasText: 'Doublage' });
      await card.getByRole('button', { name: 'Doublage' }).first().click();
      await page.getByRole('heading', { name: 'Doublage', level: 2 }).waitFor();
    });

    test("the project's audio as WAV, followed to its result", async () => {
      const screen = await openPanel('Audio');
      await screen.getByRole('button', { name: "Exporter l'audio" }).click();
      const result = screen.getByRole('region', { name: "Résultat de l'export" });
      await result.getByText('Terminé', { exact: true }).waitFor({ timeout: 60_000 });
      await result.getByRole('heading', { name: /^doublage\.wav · / }).waitFor();
      const file = path.join(fresh.home, 'doublage.wav');
      const info = JSON.parse(
        execFileSync('ffprobe', [
          '-v',
          'error',
          '-show_streams',
          '-show_format',
          '-of',
          'json',
          file,
        ]),
      );
      assert.equal(info.streams[0].codec_type, 'audio');
      assert.equal(info.streams[0].sample_rate, '48000');
      assert.ok(Math.abs(Number(info.format.duration) - SECONDS) < 0.1, info.format.duration);
      await closeScreen(screen);
      assert.deepEqual(pageErrors, []);
    });

    test('a phrase still being typed on the band is exported as typed', async () => {
      const block = page.locator('[data-band-overlay] [data-band-phrase]').first();
      const box = await block.boundingBox();
      await page.mouse.dblclick(box.x + box.width - 4, box.y + box.height / 2);
      await page.locator('.inline-editor [role="textbox"]').first().waitFor();
      await page.keyboard.press('End');
      await page.keyboard.type(' !');
      const screen = await openPanel('Sous-titres');
      await screen.getByLabel('SRT').check();
      await screen.getByLabel('Nom du fichier').fill('brouillon');
      await screen.getByLabel('Nom du fichier').press('Tab');
      await screen.getByRole('button', { name: 'Exporter les sous-titres' }).click();
      // The first test's notice may still be up: the file itself tells when it is written.
      const file = path.join(fresh.home, 'brouillon.srt');
      for (const deadline = Date.now() + 20_000; !existsSync(file); await sleep(100)) {
        assert.ok(Date.now() < deadline, 'no subtitle file written');
      }
      assert.match(
        readFileSync(file, 'utf8'),
        /^1\n00:00:01,000 --> 00:00:02,400\n\[ALICE\] : Bonjour & bienvenue !\n/,
      );
      await closeScreen(screen);
      assert.deepEqual(pageErrors, []);
    });

    test('an export of the session is taken up again from the file menu', async () => {
      const prefix = 'Nom du rôle devant chaque réplique';
      let screen = await openPanel('Sous-titres');
      await screen.getByLabel('ASS').check();
      await screen.getByLabel(prefix).uncheck();
      await screen.getByLabel('Nom du fichier').fill('reprise');
      await screen.getByLabel('Nom du fichier').press('Tab');
      await screen.getByRole('button', { name: 'Exporter les sous-titres' }).click();
      const file = path.join(fresh.home, 'reprise.ass');
      for (const deadline = Date.now() + 20_000; !existsSync(file); await sleep(100)) {
        assert.ok(Date.now() < deadline, 'no subtitle file written');
      }
      // Other choices afterwards: taking the export up again puts its own back.
      await screen.getByLabel('SRT').check();
      await screen.getByLabel(prefix).check();
      // Escape is left to the focused field: the screen's own button closes it.
      await screen.getByRole('button', { name: 'Retour au projet' }).click();
      await screen.waitFor({ state: 'detached' });

      await page.getByRole('button', { name: 'Fichier' }).first().click();
      await page.getByRole('menuitem', { name: 'Reprendre un export de la session…' }).click();
      const dialog = page.getByRole('dialog', { name: 'Exports de la session' });
      const row = dialog.locator('[data-session-export]').filter({ hasText: 'reprise.ass' });
      await row.getByText('Sous-titres').waitFor();
      await row.getByRole('button', { name: 'Reprendre' }).click();
      await dialog.waitFor({ state: 'detached' });
      screen = page.getByRole('dialog', { name: 'Export', exact: true });
      await screen
        .getByRole('navigation', { name: "Types d'export" })
        .getByRole('button', { name: 'Sous-titres', exact: true, pressed: true })
        .waitFor();
      await screen.getByRole('radio', { name: 'ASS', checked: true }).waitFor();
      await screen.getByRole('checkbox', { name: prefix, checked: false }).waitFor();
      await screen.getByRole('button', { name: 'Retour au projet' }).click();
      await screen.waitFor({ state: 'detached' });
      assert.deepEqual(pageErrors, []);
    });
  },
);
