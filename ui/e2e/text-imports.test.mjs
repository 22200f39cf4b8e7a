// End to end: dialogue from other tools enters the studio. A DETX file chosen in the library's
// "Ouvrir / importer" becomes a new project (named by the user, its long line split at a pause)
// and opens; a hostile DETX is refused with its notice, where and why, and creates nothing; an
// SRT file written with a byte-order mark and CRLF line ends, and one in Windows-1252 with
// italics, are imported into the open band from "Fichier", and so is one as converters write it
// (other time forms, no blank lines, override blocks, entities) into the same role "Sous-titres",
// while one without a cue is refused; a DETX of another tool (ISO-8859-1, CRLF, a repeated
// attribute, a title, a video path relative to the file) imported from the editor keeps the
// editor until it is named; a DETX whose video is missing opens on "Localiser…", and so does one
// whose video path was written on Windows, unless its file lies beside the DETX. The system's
// file chooser is answered by the test.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium, ffmpeg
// and pulseaudio.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  copyFileSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  truncateSync,
  writeFileSync,
} from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  ffmpegMissing,
  freshHome,
  holdExportFfmpeg,
  projectRows,
  startStudio,
  toLibraryDiscarding,
  until,
} from './support.mjs';

const detxOf = (video) => `<?xml version="1.0" encoding="UTF-8" standalone="no" ?>
<detx>
  <header>
    <cappella version="3.7.0"/>
    <videofile timestamp="10:00:00:00">${video}</videofile>
    <last_position timecode="10:00:00:00" track="0"/>
  </header>
  <roles>
    <role color="#e11d48" description="" id="alice" name="Alice &amp; Co"><picture>iVBORw0KGgo=</picture></role>
    <role color="#2563eb" description="" id="bob" name="Bob"/>
  </roles>
  <body>
    <loop number="1" timecode="10:00:00:00"/>
    <line role="alice" track="0">
      <lipsync timecode="10:00:01:00" type="in_open"/>
      <text>Bonjour.</text>
      <lipsync timecode="10:00:02:00" type="mpb"/>
      <lipsync timecode="10:00:04:00" type="mpb"/>
      <text>Tu viens ?</text>
      <lipsync timecode="10:00:05:00" type="mpb"/>
      <lipsync timecode="10:00:07:00" type="mpb"/>
      <text>Alors on y va.</text>
      <lipsync timecode="10:00:08:00" type="out_open"/>
    </line>
    <line role="bob" track="1" voice="off">
      <lipsync timecode="10:00:09:00" type="in_open"/>
      <text>Hors champ</text>
      <lipsync timecode="10:00:10:00" type="out_open"/>
    </line>
  </body>
</detx>
`;

/** A DETX as another tool writes it: no <cappella>, a title, CRLF, Latin-1 bytes. */
const otherToolDetx = (video) =>
  Buffer.from(
    `<?xml version="1.0" encoding="ISO-8859-1"?>
<detx>
  <header>
    <title>La Fuite</title>
    <title2>Épisode 12</title2>
    <episode number="12"/>
    <videofile timestamp="00:00:00:00">${video}</videofile>
  </header>
  <roles>
    <role color="#e11d48" id="eloise" name="Éloïse"/>
  </roles>
  <body>
    <line role="eloise" track="0">
      <lipsync timecode="00:00:01:00" type="in_open" link="off" link="off"/>
      <text>Déjà là ?</text>
      <lipsync timecode="00:00:02:00" type="out_open"/>
    </line>
    <line role="eloise" track="1">
      <lipsync timecode="00:00:03:00" type="in_open"/>
      <text>What&apos;s</text>
      <text>up?</text>
      <lipsync timecode="00:00:04:00" type="out_open"/>
    </line>
  </body>
</detx>
`.replace(/\n/g, '\r\n'),
    'latin1',
  );

describe(
  'imports of dialogue from other tools',
  { timeout: 180_000, skip: ffmpegMissing('the project video is made by it') },
  () => {
    let fresh;
    let stop;
    let page;
    const chooser = { open: null };
    const pageErrors = [];
    const rows = () => page.locator('[data-phrase-row]');

    before(async () => {
      fresh = freshHome('velmiran-imports-');
      const video = path.join(fresh.home, 'film.mp4');
      // prettier-ignore
      execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=25:d=12',
        '-c:v', 'libx264', '-pix_fmt', 'yuv420p', video]);
      writeFileSync(path.join(fresh.home, 'Épisode 3.detx'), detxOf(video));
      const fr = path.join(fresh.home, 'fr.srt');
      const en = path.join(fresh.home, 'en.srt');
      writeFileSync(fr, '1\n00:00:02,000 --> 00:00:03,000\nIntégré français\n');
      writeFileSync(en, '1\n00:00:04,000 --> 00:00:05,000\nEmbedded English\n');
      // prettier-ignore
      execFileSync('ffmpeg', ['-v', 'error', '-i', video, '-i', fr, '-i', en, '-map', '0', '-map', '1',
        '-map', '2', '-c:v', 'copy', '-c:s', 'srt', '-metadata:s:s:0', 'language=fre',
        '-metadata:s:s:1', 'title=Anglais', '-disposition:s:0', 'default', '-disposition:s:1', '0',
        path.join(fresh.home, 'sous-titré.mkv')]);
      writeFileSync(
        path.join(fresh.home, 'piégé.detx'),
        '<?xml version="1.0"?><!DOCTYPE detx [<!ENTITY x SYSTEM "file:///etc/passwd">]><detx>&x;</detx>',
      );
      mkdirSync(path.join(fresh.home, 'data'));
      mkdirSync(path.join(fresh.home, 'projets'));
      copyFileSync(video, path.join(fresh.home, 'data', 'film.mp4'));
      writeFileSync(
        path.join(fresh.home, 'projets', 'La fuite.detx'),
        otherToolDetx('../data/film.mp4'),
      );
      writeFileSync(
        path.join(fresh.home, 'projets', 'perdu.detx'),
        otherToolDetx('rushes/perdu.mov'),
      );
      mkdirSync(path.join(fresh.home, 'windows'));
      copyFileSync(video, path.join(fresh.home, 'windows', 'film.mp4'));
      writeFileSync(
        path.join(fresh.home, 'windows', 'lecteur.detx'),
        otherToolDetx('D:\\Montage\\film.mp4'),
      );
      writeFileSync(
        path.join(fresh.home, 'windows', 'partage.detx'),
        otherToolDetx('\\\\serveur\\partage\\absent.mov'),
      );
      writeFileSync(
        path.join(fresh.home, 'windows.srt'),
        Buffer.from(
          '1\r\n00:00:05,000 --> 00:00:06,000\r\n<i>Noël à l\x92école</i>\r\n\r\n2\r\n00:00:07,000 --> 00:00:08,000\r\nÇa va.\r\n',
          'latin1',
        ),
      );
      writeFileSync(
        path.join(fresh.home, 'sous-titres.srt'),
        '\uFEFF1\r\n00:00:11,000 --> 00:00:12,500\r\n<i>Première</i> ligne\r\n\r\n2\r\n00:00:13,000 --> 00:00:14,000\r\nDeuxième',
      );
      ({ page, stop } = await startStudio(fresh, {
        chooser,
        context: { viewport: { width: 1500, height: 900 } },
        pageErrors,
      }));
    });

    after(() => stop?.());

    /** Runs an item of the editor's "Fichier" › "Importer". */
    async function fileMenu(item) {
      await page.getByRole('button', { name: 'Fichier' }).click();
      await page.getByRole('menuitem', { name: 'Importer' }).hover();
      await page
        .getByRole('menu', { name: 'Importer' })
        .getByRole('menuitem', { name: item })
        .click();
    }

    async function openFromLibrary(file) {
      chooser.open = path.join(fresh.home, file);
      await page.getByRole('button', { name: 'Ouvrir / importer' }).click();
      await page.getByRole('menuitem', { name: 'Ouvrir un projet…' }).click();
    }

    test('a hostile DETX is refused and creates nothing', async () => {
      await openFromLibrary('piégé.detx');
      await page
        .getByRole('alert')
        .filter({
          hasText:
            'Impossible de lire ce fichier DETX. Vérifiez son contenu puis réessayez. Ligne 1, colonne 22 : déclarations DOCTYPE refusées',
        })
        .waitFor();
      assert.equal(await page.getByRole('dialog').count(), 0);
      assert.deepEqual(projectRows(fresh.env), []);
    });

    test('a project file holding a time no band can place is refused with why, and kept as it is', async () => {
      const fixture = readFileSync(
        path.resolve(import.meta.dirname, '../src/lib/document/fixtures/project-2.7.0.zezera'),
        'utf8',
      );
      const document = JSON.parse(fixture);
      document.phrases[0].startTime = 'INFINITE';
      // JSON holds 1e999, which no band can place: it reads as Infinity.
      const text = JSON.stringify(document, null, 2).replace('"INFINITE"', '1e999');
      const file = path.join(fresh.home, 'Infini.zezera');
      writeFileSync(file, text);
      await openFromLibrary('Infini.zezera');
      await page
        .getByRole('alert')
        .filter({
          hasText:
            'Le fichier de projet contient une réplique aux temps illisibles (infini, 3.4) : corrigez-le ou ouvrez une sauvegarde.',
        })
        .waitFor();
      assert.equal(readFileSync(file, 'utf8'), text);
      assert.deepEqual(projectRows(fresh.env), []);
    });

    test('a DETX from the library becomes a new project, split at its pauses', async () => {
      await openFromLibrary('Épisode 3.detx');
      const dialog = page.getByRole('dialog', { name: 'Récupérer un projet existant.' });
      await dialog.getByText('Optimisation possible').waitFor();
      assert.equal(await dialog.getByLabel('Nom du projet').inputValue(), 'Épisode 3');
      await dialog.getByText('2 répliques d’origine → 4 répliques après import').waitFor();
      await dialog.getByLabel('Pause minimale entre répliques').fill('2.5');
      await dialog
        .getByText('Avec ce seuil, les répliques et leurs positions d’origine sont conservées.')
        .waitFor();
      await dialog.getByLabel('Pause minimale entre répliques').fill('1');
      await dialog
        .getByText('Convertissez votre fichier DETX en projet Velmiran éditable.')
        .waitFor();
      await dialog.getByLabel('Nom du projet').fill('Épisode trois');
      // Where it goes: a file already there is replaced only once confirmed, and the folder is
      // kept for the next projects.
      const target = path.join(fresh.home, 'projets', 'Épisode trois.zezera');
      writeFileSync(target, 'ancien');
      await dialog.getByLabel('Emplacement').fill(target);
      await dialog.getByLabel('Mémoriser ce dossier').check();
      await dialog.getByRole('button', { name: 'Importer' }).click();
      await dialog.getByText('Écraser ce projet ?').waitFor();
      assert.equal(readFileSync(target, 'utf8'), 'ancien');
      await dialog.getByRole('button', { name: 'Remplacer et importer' }).click();
      await page.getByRole('heading', { name: 'Épisode trois', level: 2 }).waitFor();
      const preferencesFile = path.join(fresh.appData, 'settings', 'preferences.json');
      await until(
        () =>
          JSON.parse(readFileSync(preferencesFile, 'utf8')).defaultProjectsDir ===
          path.join(fresh.home, 'projets'),
      );

      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Dialogues' })
        .click();
      await rows().nth(3).waitFor();
      const texts = await rows().allInnerTexts();
      assert.equal(texts.length, 4);
      for (const [i, text] of [
        'Bonjour.',
        'Tu viens ?',
        'Alors on y va.',
        'Hors champ',
      ].entries()) {
        assert.match(texts[i], new RegExp(text.replace('?', '\\?')));
      }
      const [row] = projectRows(fresh.env);
      assert.equal(row[1], 'Épisode trois');
      assert.equal(row[2], target);
      const saved = JSON.parse(readFileSync(row[2], 'utf8'));
      assert.deepEqual(
        saved.roles.map((r) => r.name),
        ['Alice & Co', 'Bob'],
      );
      assert.equal(saved.timeline.startTimecodeOffset, 36000);
      assert.equal(saved.phrases.at(-1).segments[0].underline, true);
    });

    test('an SRT file is imported into the open band from the Fichier menu', async () => {
      chooser.open = path.join(fresh.home, 'sous-titres.srt');
      await fileMenu('Fichier de sous-titres…');
      const dialog = page.getByRole('dialog', { name: 'Importer des sous-titres' });
      await dialog.getByText('sous-titres.srt · 2 sous-titres').waitFor();
      await dialog.getByLabel('Rôle').selectOption({ label: '+ Créer un rôle "Sous-titres"' });
      await dialog.getByLabel('Piste').selectOption({ label: 'Piste 2' });
      await dialog.getByRole('button', { name: 'Importer' }).click();
      await rows().nth(5).waitFor();
      const texts = await rows().allInnerTexts();
      assert.match(texts[4], /Première ligne/);
      assert.match(texts[5], /Deuxième/);
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Historique' })
        .click();
      await page
        .getByRole('region', { name: 'Historique' })
        .getByText('Sous-titres importés')
        .waitFor();
    });

    test('subtitles as other tools write them import whole, a file without a cue is refused, and the role "Sous-titres" is reused', async () => {
      const converted = path.join(fresh.home, 'converti.srt');
      // Hundredths and no milliseconds, no blank line between cues, an override block and
      // entities, as converters leave them.
      writeFileSync(
        converted,
        [
          '1',
          '00:00:15 --> 00:00:16,04',
          '{\\an9}(grondement sourd)',
          '2',
          '00:00:16.16 --> 00:00:17.20',
          'Toi &amp; moi &lt;bien&gt;',
          '',
        ].join('\n'),
      );
      chooser.open = converted;
      await fileMenu('Fichier de sous-titres…');
      const dialog = page.getByRole('dialog', { name: 'Importer des sous-titres' });
      await dialog.getByText('converti.srt · 2 sous-titres').waitFor();
      await dialog
        .getByText(
          'Fichier irrégulier : des sous-titres ne sont pas séparés par une ligne vide (ligne 5) ; chaque ligne de temps commence un sous-titre.',
        )
        .waitFor();
      const roleOptions = () => dialog.getByLabel('Rôle').locator('option').allInnerTexts();
      // The role made by the import before is offered, and no second one.
      const options = await roleOptions();
      assert.equal(options.filter((o) => o === 'Sous-titres').length, 1);
      assert.ok(!options.some((o) => o.startsWith('+ Créer')), options.join(' | '));
      await dialog.getByLabel('Rôle').selectOption({ label: 'Sous-titres' });
      await dialog.getByRole('button', { name: 'Importer' }).click();
      await dialog.waitFor({ state: 'detached' });
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Dialogues' })
        .click();
      // The list shows the rows in view: the search brings the new ones there.
      const search = page.getByLabel('Rechercher dans les répliques');
      await search.fill('grondement');
      await rows()
        .filter({ hasText: /Sous-titres .*\(grondement sourd\)$/ })
        .waitFor();
      assert.equal(await rows().filter({ hasText: 'an9' }).count(), 0);
      await search.fill('moi');
      await rows().filter({ hasText: 'Toi & moi <bien>' }).waitFor();
      await search.fill('');

      const timeless = path.join(fresh.home, 'sans-temps.srt');
      writeFileSync(timeless, '1\n00:00:01 00:00:02\nSans flèche\n');
      chooser.open = timeless;
      await fileMenu('Fichier de sous-titres…');
      await dialog.getByText('sans-temps.srt · 0 sous-titre').waitFor();
      await dialog
        .getByRole('alert')
        .filter({
          hasText:
            'Aucun sous-titre à importer dans ce fichier : aucune ligne de temps lisible, de la forme « 00:00:01,000 --> 00:00:02,000 ».',
        })
        .waitFor();
      assert.equal(await dialog.getByRole('button', { name: 'Importer' }).isDisabled(), true);
      assert.equal((await roleOptions()).filter((o) => o === 'Sous-titres').length, 1);
      await dialog.getByRole('button', { name: 'Annuler' }).click();
      await dialog.waitFor({ state: 'detached' });
    });

    test('subtitles of endless unclosed tags are read at once, and a text past the limit is refused', async () => {
      const cue = '1\n00:00:01,000 --> 00:00:02,000\n';
      const tags = path.join(fresh.home, 'balises.srt');
      writeFileSync(tags, cue + '<'.repeat(300_000) + '\n');
      chooser.open = tags;
      await fileMenu('Fichier de sous-titres…');
      const dialog = page.getByRole('dialog', { name: 'Importer des sous-titres' });
      // Read in time that grows with the square of the line, this took 45 s.
      await dialog.getByText('balises.srt · 1 sous-titre').waitFor({ timeout: 10_000 });
      await dialog.getByRole('button', { name: 'Annuler' }).click();
      await dialog.waitFor({ state: 'detached' });

      const huge = path.join(fresh.home, 'immense.srt');
      writeFileSync(huge, cue + 'x'.repeat(50_000_001) + '\n');
      chooser.open = huge;
      await fileMenu('Fichier de sous-titres…');
      await page
        .getByText(
          'Ces sous-titres sont trop volumineux pour être importés (plus de 50 millions de caractères).',
        )
        .waitFor({ timeout: 30_000 });
      assert.equal(await dialog.count(), 0);

      // Larger than any subtitle file can be: refused by its size, before anything is read.
      const enormous = path.join(fresh.home, 'énorme.srt');
      writeFileSync(enormous, cue);
      truncateSync(enormous, 300_000_000);
      chooser.open = enormous;
      await fileMenu('Fichier de sous-titres…');
      await page
        .getByText(
          'Ce fichier de sous-titres est trop volumineux pour être importé (300 Mo ; 100 Mo au plus).',
        )
        .waitFor({ timeout: 5_000 });
      assert.equal(await dialog.count(), 0);
    });

    test("a new video's subtitle tracks are offered and the default one imported", async () => {
      await toLibraryDiscarding(page);
      await page.getByRole('button', { name: 'Nouveau projet' }).click();
      await page.getByLabel('Nom du projet').fill('Sans vidéo');
      await page.getByLabel('Emplacement').fill(path.join(fresh.home, 'Sans vidéo.zezera'));
      await page.getByRole('button', { name: 'Créer le projet' }).click();
      await page
        .getByRole('heading', { name: 'Sans vidéo', level: 2 })
        .waitFor({ timeout: 60_000 });

      chooser.open = path.join(fresh.home, 'sous-titré.mkv');
      await page.getByRole('button', { name: 'Charger une vidéo' }).click();
      const dialog = page.getByRole('dialog', { name: 'Sous-titres intégrés détectés' });
      await dialog
        .getByText(
          'La vidéo contient 2 piste(s) de sous-titres. Sélectionnez les pistes à importer dans le projet.',
        )
        .waitFor({ timeout: 30_000 });
      const tracks = dialog
        .getByRole('list', { name: 'Pistes de sous-titres' })
        .getByRole('checkbox');
      assert.equal(await tracks.nth(0).isChecked(), true);
      assert.equal(await tracks.nth(1).isChecked(), false);
      await dialog.getByText('Anglais · subrip').waitFor();
      await dialog.getByRole('button', { name: 'Importer' }).click();
      await dialog.waitFor({ state: 'detached' });
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Dialogues' })
        .click();
      await rows().first().waitFor();
      const texts = await rows().allInnerTexts();
      assert.equal(texts.length, 1);
      assert.match(texts[0], /Intégré français/);
      assert.deepEqual(pageErrors, []);
    });

    test("the Fichier menu's Vidéo… makes the chosen file the project's video", async () => {
      await toLibraryDiscarding(page);
      await page.getByRole('button', { name: 'Nouveau projet' }).click();
      await page.getByLabel('Nom du projet').fill('Par le menu');
      await page.getByLabel('Emplacement').fill(path.join(fresh.home, 'Par le menu.zezera'));
      await page.getByRole('button', { name: 'Créer le projet' }).click();
      await page
        .getByRole('heading', { name: 'Par le menu', level: 2 })
        .waitFor({ timeout: 60_000 });

      chooser.open = path.join(fresh.home, 'sous-titré.mkv');
      await fileMenu(/^Vidéo…/);
      // The probed video's own subtitle tracks are offered: the file was taken as the video.
      const dialog = page.getByRole('dialog', { name: 'Sous-titres intégrés détectés' });
      await dialog.getByText('Anglais · subrip').waitFor({ timeout: 30_000 });
      await dialog.getByRole('button', { name: 'Ignorer' }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.deepEqual(pageErrors, []);
    });

    test("the Fichier menu's Extrait de vidéo… keeps a range of a video as the project's video", async () => {
      chooser.open = path.join(fresh.home, 'film.mp4');
      await fileMenu('Extrait de vidéo…');
      const dialog = page.getByRole('dialog', { name: 'Importer un extrait de vidéo' });
      await dialog.getByText('film.mp4 · 00:00:12:00').waitFor({ timeout: 30_000 });
      await dialog.getByLabel('Début').fill('00:00:02:00');
      await dialog.getByLabel('Début').press('Tab');
      await dialog.getByLabel('Fin').fill('00:00:05:00');
      await dialog.getByLabel('Fin').press('Tab');
      await dialog.getByText('Durée de l’extrait : 3,00 s').waitFor();
      for (const edge of ['Au début', 'À la fin']) {
        const frame = dialog.getByRole('img', { name: `${edge} de l’extrait` });
        assert.match(await frame.getAttribute('src'), /^data:image\/jpeg;base64,/);
      }
      // Stopped while it encodes, the extraction keeps nothing and the range stays.
      const clips = path.join(fresh.appData, 'media', 'clips');
      const kept = () => readdirSync(clips).flatMap((id) => readdirSync(path.join(clips, id)));
      await dialog.getByRole('button', { name: 'Importer l’extrait' }).click();
      await holdExportFfmpeg(fresh.home);
      await dialog.getByText(/Extraction de l’extrait… \d+ %/).waitFor();
      await dialog.getByRole('button', { name: 'Annuler l’extraction' }).click();
      await dialog.getByRole('button', { name: 'Importer l’extrait' }).waitFor({ timeout: 30_000 });
      assert.deepEqual(kept(), []);
      assert.equal(await dialog.getByLabel('Début').inputValue(), '00:00:02:00');

      await dialog.getByRole('button', { name: 'Importer l’extrait' }).click();
      await dialog.waitFor({ state: 'detached', timeout: 60_000 });
      const [clip] = kept();
      assert.match(clip, /^extrait-[0-9a-f-]{36}\.mp4$/);
      const [id] = readdirSync(clips);
      const file = path.join(clips, id, clip);
      const seconds = Number(
        execFileSync('ffprobe', [
          '-v',
          'error',
          '-show_entries',
          'format=duration',
          '-of',
          'csv=p=0',
          file,
        ]),
      );
      assert.ok(Math.abs(seconds - 3) < 0.1, `the clip lasts ${seconds} s`);
      await page
        .getByRole('region', { name: 'Vidéo' })
        .locator('video:not(.hidden)')
        .waitFor({ timeout: 30_000 });
      assert.deepEqual(pageErrors, []);
    });

    test("the Fichier menu's Ouvrir… opens the chosen project file", async () => {
      chooser.open = path.join(fresh.home, 'Sans vidéo.zezera');
      await page.getByRole('button', { name: 'Fichier' }).click();
      await page.getByRole('menuitem', { name: 'Ouvrir…' }).click();
      const discard = page.getByRole('button', { name: 'Ne pas sauvegarder' });
      const opened = page.getByRole('heading', { name: 'Sans vidéo', level: 2 });
      await discard.or(opened).first().waitFor({ timeout: 30_000 });
      if (await discard.isVisible()) await discard.click();
      await opened.waitFor({ timeout: 30_000 });
      assert.deepEqual(pageErrors, []);
    });

    /** The editor's video panel shows a picture of the project's video. */
    const pictureShown = () =>
      page.getByRole('region', { name: 'Vidéo' }).locator('video:not(.hidden)').waitFor({
        timeout: 30_000,
      });

    test('a DETX of another tool, imported from the editor, waits there until it is named', async () => {
      const editing = page.getByRole('heading', { name: 'Sans vidéo', level: 2 });
      chooser.open = path.join(fresh.home, 'projets', 'La fuite.detx');
      await fileMenu('Fichier DETX…');
      const dialog = page.getByRole('dialog', { name: 'Récupérer un projet existant.' });
      assert.equal(await dialog.getByLabel('Nom du projet').inputValue(), 'La Fuite');
      assert.equal(await editing.isVisible(), true);
      await dialog.getByRole('button', { name: 'Annuler' }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await editing.isVisible(), true);

      await fileMenu('Fichier DETX…');
      await dialog.getByRole('button', { name: 'Importer' }).click();
      const discard = page.getByRole('button', { name: 'Ne pas sauvegarder' });
      const opened = page.getByRole('heading', { name: 'La Fuite', level: 2 });
      await discard.or(opened).first().waitFor({ timeout: 30_000 });
      if (await discard.isVisible()) await discard.click();
      await opened.waitFor({ timeout: 30_000 });
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Dialogues' })
        .click();
      await rows().nth(1).waitFor();
      const texts = await rows().allInnerTexts();
      assert.match(texts[0], /Éloïse[\s\S]*Déjà là \?/);
      assert.match(texts[1], /What's up\?/);
      await pictureShown();
      const row = projectRows(fresh.env).find((r) => r[1] === 'La Fuite');
      const saved = JSON.parse(readFileSync(row[2], 'utf8'));
      assert.equal(saved.video.source.path, path.join(fresh.home, 'data', 'film.mp4'));
      assert.deepEqual(pageErrors, []);
    });

    test('a Windows-1252 SRT comes in with its accents and italics', async () => {
      chooser.open = path.join(fresh.home, 'windows.srt');
      await fileMenu('Fichier de sous-titres…');
      const dialog = page.getByRole('dialog', { name: 'Importer des sous-titres' });
      await dialog.getByText('windows.srt · 2 sous-titres').waitFor();
      await dialog.getByRole('button', { name: 'Importer' }).click();
      const italic = rows().filter({ hasText: 'Noël à l’école' });
      await italic.waitFor();
      await rows().filter({ hasText: 'Ça va.' }).waitFor();
      await italic.click();
      const toolbar = page.getByRole('toolbar', { name: 'Outils de la bande' });
      await toolbar.locator('[aria-pressed="true"][data-tooltip^="Italique"]').waitFor();
      await rows().filter({ hasText: 'Ça va.' }).click();
      await toolbar.locator('[aria-pressed="false"][data-tooltip^="Italique"]').waitFor();
    });

    test('a DETX whose video is missing opens on "Localiser…"', async () => {
      await toLibraryDiscarding(page);
      await openFromLibrary(path.join('projets', 'perdu.detx'));
      const dialog = page.getByRole('dialog', { name: 'Récupérer un projet existant.' });
      await dialog.getByLabel('Nom du projet').fill('Perdu');
      await dialog.getByRole('button', { name: 'Importer' }).click();
      await page.getByRole('heading', { name: 'Perdu', level: 2 }).waitFor({ timeout: 30_000 });
      const panel = page.getByRole('region', { name: 'Vidéo' });
      await panel.getByText('Vidéo introuvable').waitFor();
      await panel.getByText(path.join(fresh.home, 'projets', 'rushes', 'perdu.mov')).waitFor();
      assert.equal(await panel.getByText('Préparation de la vidéo…').count(), 0);
      await page
        .getByRole('alert')
        .filter({ hasText: 'Vidéo introuvable : le fichier n’existe pas' })
        .getByRole('button', { name: 'Localiser…' })
        .waitFor();
      chooser.open = path.join(fresh.home, 'data', 'film.mp4');
      await panel.getByRole('button', { name: 'Localiser…' }).click();
      await pictureShown();
      assert.equal(await panel.getByText('Vidéo introuvable').count(), 0);
      assert.deepEqual(pageErrors, []);
    });

    test('a DETX whose video path was written on Windows finds it beside the file, else offers "Localiser…"', async () => {
      const importAs = async (file, name) => {
        await toLibraryDiscarding(page);
        await openFromLibrary(path.join('windows', file));
        const dialog = page.getByRole('dialog', { name: 'Récupérer un projet existant.' });
        await dialog.getByLabel('Nom du projet').fill(name);
        await dialog.getByRole('button', { name: 'Importer' }).click();
        await page.getByRole('heading', { name, level: 2 }).waitFor({ timeout: 30_000 });
      };
      const panel = page.getByRole('region', { name: 'Vidéo' });

      await importAs('lecteur.detx', 'Lecteur D');
      await pictureShown();
      const row = projectRows(fresh.env).find((r) => r[1] === 'Lecteur D');
      const saved = JSON.parse(readFileSync(row[2], 'utf8'));
      assert.equal(saved.video.source.path, path.join(fresh.home, 'windows', 'film.mp4'));

      await importAs('partage.detx', 'Partage');
      // The path names no file here: nothing is prepared, and the user may point to the file.
      await panel.getByText('Vidéo introuvable').waitFor();
      await panel.getByText('\\\\serveur\\partage\\absent.mov').waitFor();
      assert.equal(await panel.getByText('Préparation de la vidéo…').count(), 0);
      await page
        .getByRole('alert')
        .filter({ hasText: 'Vidéo introuvable : le fichier n’existe pas' })
        .filter({ hasText: '\\\\serveur\\partage\\absent.mov' })
        .getByRole('button', { name: 'Localiser…' })
        .waitFor();
      chooser.open = path.join(fresh.home, 'windows', 'film.mp4');
      await panel.getByRole('button', { name: 'Localiser…' }).click();
      await pictureShown();
      assert.equal(await panel.getByText('Vidéo introuvable').count(), 0);
      assert.deepEqual(pageErrors, []);
    });
  },
);
