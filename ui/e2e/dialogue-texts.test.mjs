// End to end: the texts around the band. A PDF dialogue sheet is imported into a new project
// from "Fichier" (reviewed and corrected in its dialog), then the project's documents are
// exported and read back with Debian's own readers. The system's file chooser is answered by
// the test.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium,
// pulseaudio and poppler-utils.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { PDFDocument, rgb, StandardFonts } from 'pdf-lib';
import { launchCloud } from '../../testing/cloud/harness.mjs';
import { startSignedIn, tileMenu } from './cloud-support.mjs';
import { freshHome, launchChromium, projectRows, startStudio, until } from './support.mjs';

/** A one-page sheet: number, start, end, character and dialogue, the roles on coloured cells. */
async function sheetPdf(rows) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([595, 842]);
  const xs = [40, 70, 150, 230, 330];
  const cells = (texts, y) =>
    texts.forEach((text, i) => page.drawText(text, { x: xs[i] + 3, y, size: 9, font }));
  cells(['N°', 'Début', 'Fin', 'Personnage', 'Dialogue'], 800);
  rows.forEach(([number, start, end, role, text, fill], i) => {
    const y = 780 - i * 20;
    if (fill) {
      page.drawRectangle({ x: 230, y: y - 5, width: 100, height: 18, color: rgb(...fill) });
    }
    cells([number, start, end, role, text], y);
  });
  return doc.save();
}

describe('texts around the band', { timeout: 180_000 }, () => {
  let fresh;
  let stop;
  let page;
  const chooser = { open: null, save: null };
  const pageErrors = [];
  const rows = () => page.locator('[data-phrase-row]');

  before(async () => {
    fresh = freshHome('velmiran-texts-');
    writeFileSync(
      path.join(fresh.home, 'dialogues.pdf'),
      await sheetPdf([
        ['1', '00:00:01,000', '00:00:02,500', 'MARC', 'Bonjour tout le monde.', [0.9, 0.1, 0.1]],
        ['2', '00:00:03,000', '00:00:05,000', 'JULIE', 'Tu es en retard !', [0.1, 0.4, 0.9]],
        ['3', '00:00:06,000', '00:00:07:12', 'MARC', 'Je sais.', [0.9, 0.1, 0.1]],
      ]),
    );
    writeFileSync(
      path.join(fresh.home, 'brouillon.pdf'),
      await sheetPdf([['1', '00:00:01,000', '00:00:02,000', 'PAUL', 'Brouillon.', null]]),
    );
    ({ page, stop } = await startStudio(fresh, {
      chooser,
      context: { viewport: { width: 1500, height: 900 } },
      pageErrors,
    }));
  });

  after(() => stop?.());

  test('a PDF dialogue sheet is reviewed, corrected and imported into a new project', async () => {
    await page.getByRole('button', { name: 'Nouveau projet' }).click();
    await page.getByLabel('Nom du projet').fill('Fiche');
    await page.getByLabel('Emplacement').fill(path.join(fresh.home, 'Fiche.zezera'));
    await page.getByRole('button', { name: 'Créer le projet' }).click();
    await page.getByRole('heading', { name: 'Fiche', level: 2 }).waitFor({ timeout: 60_000 });

    // A first sheet is read, then replaced by the right one: the page reads its second PDF on
    // the worker that read the first.
    chooser.open = path.join(fresh.home, 'brouillon.pdf');
    await page.getByRole('button', { name: 'Fichier' }).click();
    await page.getByRole('menuitem', { name: 'Importer' }).hover();
    await page.getByRole('menuitem', { name: 'Fiche de dialogue PDF…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Importer une fiche PDF' });
    await dialog.getByRole('button', { name: 'Choisir un PDF…' }).click();
    await dialog.getByText('Répliques · 1').waitFor();
    chooser.open = path.join(fresh.home, 'dialogues.pdf');
    await dialog.getByRole('button', { name: 'Choisir un PDF…' }).click();
    await dialog.getByText('dialogues.pdf').waitFor();
    await dialog.getByText('Réviser & importer').waitFor();
    await dialog.getByText('Rôles · 2').waitFor();
    await dialog.getByText('Répliques · 3').waitFor();
    // The third row's end is written with frames: it waits for a correction.
    await dialog.getByText('2 répliques sélectionnées sur 3').waitFor();
    await dialog.getByText('Saisissez des temps au format 00:00:00,000.').waitFor();
    await dialog.getByLabel('Fin').nth(2).fill('00:00:07,480');
    await dialog.getByLabel('Fin').nth(2).blur();
    await dialog.getByLabel('Inclure la ligne 3').check();
    await dialog.getByRole('button', { name: 'Importer 3 réplique(s)' }).click();
    await dialog.waitFor({ state: 'detached' });

    await page
      .getByRole('navigation', { name: 'Panneaux' })
      .getByRole('button', { name: 'Dialogues' })
      .click();
    await rows().nth(2).waitFor();
    const texts = await rows().allInnerTexts();
    assert.match(texts[0], /Bonjour tout le monde\./);
    assert.match(texts[1], /Tu es en retard !/);
    assert.match(texts[2], /Je sais\./);
    await page
      .getByRole('navigation', { name: 'Panneaux' })
      .getByRole('button', { name: 'Historique' })
      .click();
    await page
      .getByRole('region', { name: 'Historique' })
      .getByText('Fiche de dialogue PDF importée')
      .waitFor();

    await page.keyboard.press('Control+s');
    const [row] = projectRows(fresh.env);
    await until(() => JSON.parse(readFileSync(row[2], 'utf8')).phrases.length === 3);
    const saved = JSON.parse(readFileSync(row[2], 'utf8'));
    assert.deepEqual(
      saved.roles.map((r) => [r.name, r.color]),
      [
        ['MARC', '#E61A1A'],
        ['JULIE', '#1A66E6'],
      ],
    );
    assert.deepEqual(
      saved.phrases.map((p) => [p.startTime, p.endTime]),
      [
        [1, 2.5],
        [3, 5],
        [6, 7.48],
      ],
    );
    assert.deepEqual(pageErrors, []);
  });

  /** Opens the export screen on the panel `name`. */
  async function openPanel(name) {
    await page.getByRole('button', { name: 'Fichier' }).first().click();
    await page.getByRole('menuitem', { name: 'Exporter…' }).click();
    const screen = page.getByRole('dialog', { name: 'Export', exact: true });
    await screen
      .getByRole('navigation', { name: "Types d'export" })
      .getByRole('button', { name, exact: true })
      .click();
    return screen;
  }

  function inOrder(text, parts) {
    let from = 0;
    for (const part of parts) {
      const at = text.indexOf(part, from);
      assert.ok(at >= 0, `"${part}" after ${from} in\n${text}`);
      from = at + part.length;
    }
  }

  const pdfText = (file) => execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });

  test('the croisillé PDF holds the imported roles and lines in order', async () => {
    const screen = await openPanel('Croisillé');
    await screen.getByLabel('PDF (mis en page, avec couverture)').check();
    await screen.getByText('3 répliques · 2 rôles', { exact: true }).waitFor();
    await screen.getByRole('button', { name: 'Exporter le croisillé' }).click();
    await page.getByText('PDF exporté', { exact: true }).waitFor();
    const text = pdfText(path.join(fresh.home, 'fiche.pdf'));
    inOrder(text, [
      'Fiche',
      'Croisillé',
      'Grille croisillé',
      'Liste des rôles',
      'JULIE',
      'MARC',
      'Lignage total : 3',
      'Script',
      'Boucle 1',
      'MARC',
      'Bonjour tout le monde.',
      'JULIE',
      'Tu es en retard !',
      'MARC',
      'Je sais.',
    ]);
    await page.keyboard.press('Escape');
    await screen.waitFor({ state: 'detached' });
  });

  test('the fees are priced in the project settings and exported as a summary', async () => {
    await page.getByRole('button', { name: 'Édition' }).click();
    await page.getByRole('menuitem', { name: 'Cachets du projet…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Paramètres du projet' });
    await dialog.getByLabel('Tarif projet par ligne (€)').fill('2,5');
    await dialog.getByLabel('Tarif projet par ligne (€)').press('Enter');
    await dialog.getByLabel('Tarif par ligne du rôle JULIE (euros)').fill('-3');
    await dialog.getByLabel('Tarif par ligne du rôle JULIE (euros)').blur();
    assert.equal(await dialog.getByLabel('Tarif par ligne du rôle JULIE (euros)').inputValue(), '');
    await dialog.getByLabel('Tarif par ligne du rôle JULIE (euros)').fill('3,456');
    await dialog.getByLabel('Tarif par ligne du rôle JULIE (euros)').blur();
    assert.equal(
      await dialog.getByLabel('Tarif par ligne du rôle JULIE (euros)').inputValue(),
      '3,46',
    );
    await dialog.getByRole('button', { name: 'Exporter en PDF' }).click();
    await page.getByText('Résumé des cachets exporté').waitFor();
    const file = path.join(fresh.home, 'fiche-cachets.pdf');
    assert.ok(existsSync(file));
    const text = pdfText(file);
    inOrder(text, [
      'Tarif projet : 2,50 € / ligne',
      'MARC',
      '2,50 €',
      'JULIE',
      '3,46 €',
      'Total',
      '5,96 €',
    ]);
    await dialog.getByRole('button', { name: 'Fermer' }).click();
  });

  test('a line is adapted and validated, then the croisillé of that version is exported', async () => {
    await page.getByRole('button', { name: 'Adaptation', exact: true }).click();
    const workspace = page.getByRole('region', { name: 'Adaptation' });
    await workspace.getByRole('button', { name: 'Ajouter une version' }).click();
    assert.equal(await workspace.getByLabel('Nom de la version').inputValue(), 'Version française');
    await workspace.getByLabel('Langue de l’adaptation').selectOption({ label: 'Espagnol' });
    assert.equal(
      await workspace.getByLabel('Nom de la version').inputValue(),
      'Adaptation en espagnol',
    );
    await workspace.getByRole('button', { name: 'Créer la version' }).click();
    await workspace.getByText('0 textes renseignés sur 3, 0 répliques validées').waitFor();
    assert.equal(await workspace.locator('[data-cue-row]').count(), 3);

    // An empty line cannot be validated.
    await workspace.getByRole('button', { name: 'Valider l’adaptation de 00:00:03:00' }).click();
    await page.getByText('Complétez le texte et vérifiez sa source avant validation.').waitFor();

    const text = workspace.getByLabel('Texte adapté de 00:00:01:00');
    await text.fill('¡Hola a todos!');
    await text.blur();
    await workspace.getByRole('button', { name: 'Valider l’adaptation de 00:00:01:00' }).click();
    await workspace.getByText('1 textes renseignés sur 3, 1 répliques validées').waitFor();
    assert.match(await workspace.locator('[data-cue-row]').first().innerText(), /Validée/);

    // The keys go from line to line still to adapt, around the end.
    const picked = (tc) => workspace.getByLabel(`Sélectionner la réplique de ${tc}`);
    await page.keyboard.press('Alt+n');
    await until(() => picked('00:00:03:00').isChecked());
    await page.keyboard.press('Alt+b');
    await until(() => picked('00:00:06:00').isChecked());
    assert.equal(await picked('00:00:03:00').isChecked(), false);

    const shown = await workspace.getByLabel('Version affichée').inputValue();
    assert.notEqual(shown, 'source');
    const screen = await openPanel('Croisillé');
    // The version shown in the workspace is the one offered for export.
    assert.equal(await screen.getByLabel('Version à exporter').inputValue(), shown);
    await screen.getByLabel('PDF (mis en page, avec couverture)').check();
    await screen.getByRole('button', { name: 'Exporter le croisillé' }).click();
    // The notice of the first croisillé may still show: wait for this file itself.
    const file = path.join(fresh.home, 'fiche-es-adaptation-en-espagnol.pdf');
    await until(() => existsSync(file));
    const pdf = pdfText(file);
    inOrder(pdf, ['Script', 'MARC', '¡Hola a todos!']);
    assert.ok(!pdf.includes('Bonjour tout le monde.'), pdf);
    await page.keyboard.press('Escape');
    await screen.waitFor({ state: 'detached' });

    chooser.save = path.join(fresh.home, 'Fiche espagnole.zezera');
    await workspace
      .getByRole('button', { name: 'Créer un projet à partir de cette version' })
      .click();
    await page
      .getByText('Projet créé à partir de cette version. Vous pouvez l’ouvrir pour le doublage.')
      .waitFor();
    const own = JSON.parse(readFileSync(chooser.save, 'utf8'));
    assert.equal(own.metadata.version, '2.7.0');
    assert.equal(own.metadata.name, 'Fiche · Adaptation en espagnol');
    assert.equal(own.adaptation, undefined);
    assert.deepEqual(
      own.phrases.map((p) => p.text),
      ['¡Hola a todos!', '', ''],
    );

    // A line of the adaptation's own, at the cursor, linked to no VO line.
    await workspace.getByRole('button', { name: 'Ajouter une réplique adaptée' }).click();
    await until(async () => (await workspace.locator('[data-cue-row]').count()) === 4);
    await workspace.getByText('1 textes renseignés sur 4, 1 répliques validées').waitFor();
    assert.deepEqual(pageErrors, []);
  });
});

describe('a dialogue sheet in a shared cloud project', { timeout: 180_000 }, () => {
  let cloud;
  let browser;
  let member;

  before(async () => {
    cloud = await launchCloud();
    await cloud.control('POST', 'users', {
      id: 'u-ana',
      name: 'Ana Roy',
      email: 'ana@example.test',
    });
    browser = await launchChromium();
    member = await startSignedIn(browser, cloud, {
      prefix: 'velmiran-texts-cloud-',
      userId: 'u-ana',
      name: 'Ana Roy',
    });
  });

  after(async () => {
    await browser?.close();
    await member?.stop();
    await cloud?.stop();
  });

  test('cannot lengthen the project: lines past its end wait for a correction', async () => {
    const { page, fresh } = member;
    const sheet = path.join(fresh.home, 'longue.pdf');
    writeFileSync(
      sheet,
      await sheetPdf([['1', '00:00:58,000', '00:01:10,000', 'MARC', 'Trop tard.', null]]),
    );
    await page.route(
      (url) => url.pathname.endsWith('/ipc/plugin%3Adialog%7Copen'),
      (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(sheet) }),
    );
    await page.getByRole('button', { name: 'Nouveau projet' }).click();
    const creation = page.getByRole('dialog', { name: 'Un nouveau projet vous attend.' });
    await creation.getByLabel('Nom du projet').fill('Épisode');
    await creation.getByLabel('Emplacement').fill(path.join(fresh.home, 'Films', 'Épisode'));
    await creation.getByRole('button', { name: 'Créer le projet' }).click();
    await page.waitForURL(/\/zezera\/[^/]+\/edit$/);
    await page.getByRole('button', { name: 'Bibliothèque', exact: true }).click();
    await tileMenu(page, 'Épisode', 'Mettre dans le cloud');
    await page.getByText('Projet mis dans le cloud.', { exact: true }).first().waitFor();
    await page.getByRole('button', { name: 'Tous les projets', exact: true }).click();
    await page
      .getByRole('button', { name: /^Épisode/ })
      .first()
      .click();
    await page.waitForURL(/\/edit$/);

    await page.getByRole('button', { name: 'Fichier' }).click();
    await page.getByRole('menuitem', { name: 'Importer' }).hover();
    await page.getByRole('menuitem', { name: 'Fiche de dialogue PDF…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Importer une fiche PDF' });
    await dialog.getByRole('button', { name: 'Choisir un PDF…' }).click();
    await dialog.getByText('Réviser & importer').waitFor();
    await dialog
      .getByText(
        'Cette fiche dépasse la durée du projet partagé. Corrigez les temps ou excluez les lignes qui dépassent avant l’import.',
      )
      .first()
      .waitFor();
    const importing = dialog.getByRole('button', { name: 'Importer 1 réplique(s)' });
    assert.equal(await importing.isDisabled(), true);
    await dialog.getByLabel('Fin').first().fill('00:00:59,500');
    await dialog.getByLabel('Fin').first().blur();
    await until(async () => !(await importing.isDisabled()));
    await importing.click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(member.errors, []);
  });
});
