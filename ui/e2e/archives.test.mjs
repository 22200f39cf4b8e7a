// End to end: a project with its video and a take goes into an archive from the library, is
// deleted with its files, comes back from the archive through "Importer une archive…" and its
// take is heard through the native engine. A project whose file got damaged opens on its working
// copy from "Versions précédentes…", and the open project, changed, goes into an archive from the
// editor's menu. The system's file choosers are answered by the test.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium, ffmpeg,
// pulseaudio, pactl and parec (pulseaudio-utils) and ALSA's pulse plugin (libasound2-plugins).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  cleanUp,
  ffmpegMissing,
  freshHome,
  invokeIn,
  launchChromium,
  projectRows,
  recordSink,
  startBridge,
  startSoundServer,
  stopProcess,
} from './support.mjs';

const TAKE_SECONDS = 2;

function ffmpeg(args) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], {
    stdio: 'inherit',
  });
}

describe(
  'project archives and recovery from the library',
  { timeout: 240_000, skip: ffmpegMissing('the video and the take are made by it') },
  () => {
    let fresh;
    let sound;
    let child;
    let browser;
    let page;
    let video;
    let takeSource;
    /** What the next file chooser answers, and the path the last save chooser proposed. */
    const chooser = { open: null, save: null, proposed: null };
    const pageErrors = [];

    const tile = (name) =>
      page
        .locator('[data-project-id]')
        .filter({ has: page.getByRole('button', { name, exact: true }) });

    async function menu(name, item) {
      await tile(name).getByRole('button', { name: 'Actions du projet' }).click();
      await page.getByRole('menu').getByRole('menuitem', { name: item }).click();
    }

    const toLibrary = async () => {
      await page.getByRole('button', { name: 'Bibliothèque' }).click();
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
    };

    /** Writes a document as the project's file and its working copy. */
    function writeProject(userFile, document) {
      const text = JSON.stringify(document, null, 2);
      writeFileSync(userFile, text);
      const copies = path.join(fresh.appData, 'projects');
      for (const name of readdirSync(copies)) {
        if (name.includes(document.metadata.id)) writeFileSync(path.join(copies, name), text);
      }
    }

    before(async () => {
      fresh = freshHome('velmiran-archives-');
      video = path.join(fresh.home, 'film.mp4');
      // prettier-ignore
      ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:d=6', '-f', 'lavfi', '-i',
        'anullsrc=r=48000:cl=stereo', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac',
        '-shortest', video]);
      takeSource = path.join(fresh.home, 'take.wav');
      // prettier-ignore
      ffmpeg(['-f', 'lavfi', '-i', `sine=frequency=1000:sample_rate=48000:d=${TAKE_SECONDS}`,
        '-ac', '1', '-c:a', 'pcm_f32le', takeSource]);

      sound = await startSoundServer();
      const started = startBridge({ ...fresh.env, ...sound.env });
      child = started.child;
      browser = await launchChromium();
      page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
      page.on('pageerror', (err) => pageErrors.push(err.message));
      // The system's file choosers cannot show here: the test answers them.
      await page.route(
        (url) => /\/ipc\/plugin%3Adialog%7C(open|save)$/.test(url.pathname),
        (route) => {
          const kind = route.request().url().endsWith('open') ? 'open' : 'save';
          if (kind === 'save') chooser.proposed = route.request().postDataJSON().defaultPath;
          return route.fulfill({
            contentType: 'application/json',
            body: JSON.stringify(chooser[kind]),
          });
        },
      );
      await page.goto(await started.address);
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      const ready = await invokeIn(page, 'ffmpeg_ensure_ready');
      assert.ok(ready.ok, JSON.stringify(ready.value));
    });

    after(() =>
      cleanUp(
        () => browser?.close(),
        () => child && stopProcess(child),
        () => sound?.stop(),
        () => fresh && rmSync(fresh.home, { recursive: true, force: true }),
      ),
    );

    test('export from the library, delete, import the archive, open it and hear its take', async () => {
      const userFile = path.join(fresh.home, 'Voyage.zezera');
      await page.getByRole('button', { name: 'Nouveau projet' }).click();
      await page.getByLabel('Nom du projet').fill('Voyage');
      await page.getByLabel('Vidéo').fill(video);
      await page.getByLabel('Emplacement').fill(userFile);
      await page.getByRole('button', { name: 'Créer le projet' }).click();
      await page.getByRole('heading', { name: 'Voyage', level: 2 }).waitFor();
      await toLibrary();

      // One role, one phrase and its take, recorded in the project's takes folder.
      const created = JSON.parse(readFileSync(userFile, 'utf8'));
      const oldId = created.metadata.id;
      const takes = path.join(fresh.appData, 'recordings', oldId);
      mkdirSync(takes, { recursive: true });
      copyFileSync(takeSource, path.join(takes, 'prise-1.wav'));
      writeProject(userFile, {
        ...created,
        roles: [
          {
            id: 'r1',
            name: 'Alice',
            color: '#e11d48',
            font: 'Arial',
            isVisible: true,
            sortOrder: 0,
          },
        ],
        phrases: [
          {
            id: 'p1',
            startTime: 1,
            endTime: 3,
            startTC: '',
            endTC: '',
            text: 'Bonjour.',
            roleId: 'r1',
            trackId: 0,
            formatting: { isBold: false, isItalic: false, hasUnderline: false },
            segments: [{ text: 'Bonjour.', startTime: 1, endTime: 3 }],
          },
        ],
        dubbing: {
          takes: [
            {
              id: 't1',
              phraseId: 'p1',
              roleId: 'r1',
              filePath: path.join(takes, 'prise-1.wav'),
              anchorTime: 1,
              duration: TAKE_SECONDS,
              source: 'adr',
              offset: 0,
              gain: 1,
              recordedAt: '2026-01-01T10:00:00.000Z',
            },
          ],
          selectedTakeByPhrase: { p1: 't1' },
          latencyOffset: 0,
          mixBase: 'vo',
        },
      });

      const archive = path.join(fresh.home, 'Sauvegardes', 'Voyage.zezerapkg');
      mkdirSync(path.dirname(archive));
      chooser.save = archive;
      await menu('Voyage', 'Exporter en archive…');
      await page.getByText('Archive exportée').waitFor({ timeout: 30_000 });
      assert.ok(existsSync(archive));

      await menu('Voyage', 'Supprimer');
      await page
        .getByRole('dialog', { name: 'Retirer ce projet ?' })
        .getByRole('button', { name: 'Supprimer' })
        .click();
      await tile('Voyage').waitFor({ state: 'detached' });
      for (let tries = 0; projectRows(fresh.env).length > 0 && tries < 50; tries++)
        await sleep(100);
      assert.deepEqual(projectRows(fresh.env), []);
      rmSync(userFile);
      rmSync(takes, { recursive: true, force: true });

      chooser.open = archive;
      await page.getByRole('button', { name: 'Ouvrir / importer' }).click();
      await page.getByRole('menuitem', { name: 'Importer une archive…' }).click();
      await page.getByRole('heading', { name: 'Voyage', level: 2 }).waitFor({ timeout: 30_000 });
      const [row] = projectRows(fresh.env);
      const [newId, name, imported] = row;
      assert.equal(name, 'Voyage');
      assert.notEqual(newId, oldId);
      assert.match(imported, /\/Voyage\/Voyage\.zezera$/);
      const document = JSON.parse(readFileSync(imported, 'utf8'));
      const newTake = path.join(fresh.appData, 'recordings', newId, 'prise-1.wav');
      assert.equal(document.dubbing.takes[0].filePath, newTake);
      assert.deepEqual(readFileSync(newTake), readFileSync(takeSource));
      assert.equal(document.video.source.path, path.join(path.dirname(imported), 'film.mp4'));

      await toLibrary();
      await menu('Voyage', 'Ouvrir dans un autre espace : Doublage');
      const dubbing = page.getByRole('region', { name: 'Doublage' });
      await dubbing.getByRole('tab', { name: 'Prises' }).click();
      await dubbing.getByRole('listitem', { name: 'Prise 1' }).waitFor();
      const recording = recordSink(sound.env, 'nullA');
      await dubbing.getByRole('button', { name: 'Écouter la prise' }).click();
      await dubbing.getByRole('button', { name: "Arrêter l'écoute de la prise" }).waitFor();
      await dubbing
        .getByRole('button', { name: 'Écouter la prise' })
        .waitFor({ timeout: TAKE_SECONDS * 1000 + 5000 });
      const heard = await recording.stop();
      let audible = 0;
      for (let i = 0; i + 480 <= heard.length; i += 480) {
        if (heard.subarray(i, i + 480).some((v) => Math.abs(v) > 0.05)) audible++;
      }
      const alerts = await dubbing.getByRole('alert').allTextContents();
      assert.ok(
        audible / 100 > TAKE_SECONDS * 0.8,
        `heard ${audible / 100} s of the take of ${heard.length / 48000} s recorded; ${alerts}`,
      );
      await toLibrary();
    });

    test('a damaged project file opens on its working copy from "Versions précédentes…"', async () => {
      const [[id, , userFile]] = projectRows(fresh.env);
      const text = readFileSync(userFile, 'utf8');
      writeFileSync(userFile, text.slice(0, text.length / 2));
      await tile('Voyage').getByRole('button', { name: 'Voyage', exact: true }).click();
      const failure = page.getByRole('alert').filter({ hasText: 'Impossible d’ouvrir le projet' });
      await failure.waitFor();
      await failure.getByRole('button', { name: 'Versions précédentes…' }).click();
      const versions = page.getByRole('dialog', { name: 'Versions précédentes : Voyage' });
      await versions.getByRole('button', { name: /^Copie de travail/ }).click();
      await versions.getByRole('button', { name: 'Restaurer' }).click();
      await page.getByRole('heading', { name: 'Voyage', level: 2 }).waitFor();
      await page.getByRole('button', { name: 'Enregistrer', exact: true }).first().click();
      await page.getByText('Toutes les modifications sont enregistrées').waitFor();
      const mended = JSON.parse(readFileSync(userFile, 'utf8'));
      assert.equal(mended.metadata.id, id);
      assert.equal(mended.dubbing.takes.length, 1);
      assert.equal(readFileSync(`${userFile}.illisible`, 'utf8'), text.slice(0, text.length / 2));
      assert.deepEqual(pageErrors, []);
    });

    test("the editor's menu saves the open project, then archives it", async () => {
      const [[, , userFile]] = projectRows(fresh.env);
      await toLibrary();
      await menu('Voyage', 'Ouvrir dans un autre espace : Bande zezera');
      const menus = page.getByRole('navigation', { name: 'Menus' });
      await menus.waitFor();
      await page.getByLabel('Nom dans le projet').fill('Voyage modifié');
      await page.getByLabel('Nom dans le projet').press('Enter');
      await page.getByText('Modifications non enregistrées').waitFor();

      const archive = path.join(fresh.home, 'Sauvegardes', 'Depuis-editeur.zezerapkg');
      chooser.save = archive;
      await menus.getByRole('button', { name: 'Fichier' }).click();
      await page.getByRole('menuitem', { name: 'Exporter une archive du projet…' }).click();
      await page.getByText('Archive exportée').waitFor({ timeout: 30_000 });
      assert.equal(path.basename(chooser.proposed), 'Voyage_modifié.zezerapkg');

      // Python's zipfile checks every entry's checksum and reads the project file back.
      const listing = JSON.parse(
        execFileSync('python3', [
          '-c',
          'import json, sys, zipfile\n' +
            'z = zipfile.ZipFile(sys.argv[1])\n' +
            'print(json.dumps({"bad": z.testzip(), "names": z.namelist(),' +
            ' "project": json.loads(z.read(sys.argv[2]))["metadata"]["name"]}))',
          archive,
          path.basename(userFile),
        ]),
      );
      assert.equal(listing.bad, null);
      assert.ok(listing.names.includes('manifest.json'), listing.names.join(', '));
      assert.ok(listing.names.includes('film.mp4'), listing.names.join(', '));
      assert.equal(listing.project, 'Voyage modifié');
      assert.equal(JSON.parse(readFileSync(userFile, 'utf8')).metadata.name, 'Voyage modifié');
      assert.deepEqual(pageErrors, []);
    });

    test('an archive unpacked and packed again by a zip tool imports and opens', async () => {
      const exported = path.join(fresh.home, 'Sauvegardes', 'Depuis-editeur.zezerapkg');
      const repacked = path.join(fresh.home, 'Sauvegardes', 'Reconditionnée.zezerapkg');
      // As "zip -r" does: an entry for each folder ("stems/", "recordings/") beside the files.
      execFileSync('python3', [
        '-c',
        'import os, sys, tempfile, zipfile\n' +
          'folder = tempfile.mkdtemp()\n' +
          'zipfile.ZipFile(sys.argv[1]).extractall(folder)\n' +
          'with zipfile.ZipFile(sys.argv[2], "w") as z:\n' +
          '    for top, dirs, files in os.walk(folder):\n' +
          '        for name in dirs + files:\n' +
          '            full = os.path.join(top, name)\n' +
          '            z.write(full, os.path.relpath(full, folder))',
        exported,
        repacked,
      ]);
      await toLibrary();
      chooser.open = repacked;
      await page.getByRole('button', { name: 'Ouvrir / importer' }).click();
      await page.getByRole('menuitem', { name: 'Importer une archive…' }).click();
      await page
        .getByRole('heading', { name: 'Voyage modifié', level: 2 })
        .waitFor({ timeout: 30_000 });
      const imported = projectRows(fresh.env).find(([, , file]) => file.includes('Reconditionn'));
      assert.ok(imported, JSON.stringify(projectRows(fresh.env)));
      assert.equal(JSON.parse(readFileSync(imported[2], 'utf8')).metadata.name, 'Voyage modifié');
      assert.deepEqual(pageErrors, []);
    });

    test('a damaged archive is refused with a French reason, in the library', async () => {
      const exported = path.join(fresh.home, 'Sauvegardes', 'Depuis-editeur.zezerapkg');
      const damaged = path.join(fresh.home, 'Sauvegardes', 'Abîmée.zezerapkg');
      const bytes = readFileSync(exported);
      writeFileSync(damaged, bytes.subarray(0, bytes.length >> 1));
      const rows = projectRows(fresh.env).length;
      await toLibrary();
      chooser.open = damaged;
      await page.getByRole('button', { name: 'Ouvrir / importer' }).click();
      await page.getByRole('menuitem', { name: 'Importer une archive…' }).click();
      // The archive's panel and the notice both say why.
      const reason = `L'archive est endommagée ou n'est pas une archive ZIP : ${damaged}`;
      await page.getByText(reason, { exact: true }).waitFor({ timeout: 30_000 });
      await page.getByText(`Impossible d'ouvrir le fichier : ${reason}`, { exact: true }).waitFor();
      assert.equal(projectRows(fresh.env).length, rows, 'no project was added');
      assert.deepEqual(pageErrors, []);
    });
  },
);
