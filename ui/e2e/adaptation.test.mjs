// End to end: the adaptation workspace. A project of four VO lines on two tracks is opened from
// the library; its version is written against the VO band drawn above the adapted band, filtered
// by role and by track, relinked line by line, given a line of its own and new tracks, then saved
// and read back. A cloud project refuses any adaptation with its own text (cloud stand-in).
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium and
// pulseaudio.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchCloud } from '../../testing/cloud/harness.mjs';
import { startSignedIn, tileMenu } from './cloud-support.mjs';
import { bin, freshHome, launchChromium, startStudio, until } from './support.mjs';

const MARC = 'a0000000-0000-4000-8000-000000000001';
const JULIE = 'a0000000-0000-4000-8000-000000000002';

/** A project of four VO lines: Marc on the first track, Julie on the second. */
function projectFile(file) {
  const fixture = path.resolve('src/lib/document/fixtures/project-3.0.0.zezera');
  const document = JSON.parse(readFileSync(fixture, 'utf8'));
  delete document.adaptation;
  const tc = (t) =>
    `00:00:${String(Math.floor(t)).padStart(2, '0')}:${String(Math.round((t % 1) * 25)).padStart(2, '0')}`;
  const phrase = (n, start, end, roleId, trackId, text) => ({
    id: `b0000000-0000-4000-8000-00000000000${n}`,
    startTime: start,
    endTime: end,
    startTC: tc(start),
    endTC: tc(end),
    text,
    roleId,
    trackId,
    formatting: { isBold: false, isItalic: false, hasUnderline: false },
    segments: [{ text, startTime: start, endTime: end }],
  });
  Object.assign(document, {
    metadata: {
      ...document.metadata,
      updatedAt: new Date().toISOString(),
      id: 'c0000000-0000-4000-8000-00000000000a',
      name: 'Doublage',
      version: '2.7.0',
    },
    phrases: [
      phrase(1, 1, 2.5, MARC, 0, 'Bonjour tout le monde.'),
      phrase(2, 3, 5, JULIE, 1, 'Tu es en retard !'),
      phrase(3, 6, 7.5, MARC, 0, 'Je sais.'),
      phrase(4, 8, 9.5, JULIE, 1, 'Alors dépêche-toi.'),
    ],
    roles: [
      { id: MARC, name: 'MARC', color: '#2ECC71', font: 'Arial', isVisible: true, sortOrder: 0 },
      { id: JULIE, name: 'JULIE', color: '#3498DB', font: 'Arial', isVisible: true, sortOrder: 1 },
    ],
  });
  document.timeline.totalDuration = 20;
  document.timeline.tracks = [0, 1].map((id) => ({
    id,
    name: `Piste ${id + 1}`,
    isVisible: true,
    isLocked: false,
    height: 56,
  }));
  writeFileSync(file, JSON.stringify(document, null, 2));
}

describe('the adaptation workspace', { timeout: 120_000 }, () => {
  let fresh;
  let stop;
  let page;
  let workspace;
  let file;
  const chooser = { open: null };
  const pageErrors = [];
  const rows = () => workspace.locator('[data-cue-row]');
  const blocks = (band) =>
    workspace.getByRole('group', { name: band }).locator('[data-band-block]');
  const summary = (text) => workspace.getByText(text, { exact: true }).waitFor();

  before(async () => {
    fresh = freshHome('velmiran-adaptation-');
    file = path.join(fresh.home, 'Doublage.zezera');
    projectFile(file);
    ({ page, stop } = await startStudio(fresh, {
      chooser,
      context: { viewport: { width: 1500, height: 1000 } },
      pageErrors,
    }));
    chooser.open = file;
    await page.getByRole('button', { name: 'Ouvrir / importer' }).click();
    await page.getByRole('menuitem', { name: 'Ouvrir un projet…' }).click();
    // A file new to the studio may be offered against the working copy just made of it.
    const adapt = page.getByRole('button', { name: 'Adaptation', exact: true });
    const keepFile = page.getByRole('button', { name: 'Ouvrir la sauvegarde' });
    await adapt.or(keepFile).first().waitFor({ timeout: 30_000 });
    if (await keepFile.isVisible()) await keepFile.click();
    // One language so far: the command bar offers no choice of language.
    await adapt.waitFor();
    assert.equal(await page.getByRole('combobox', { name: 'Langue courante' }).count(), 0);
    await adapt.click();
    workspace = page.getByRole('region', { name: 'Adaptation' });
    await workspace.getByRole('button', { name: 'Ajouter une version' }).click();
    await workspace.getByRole('button', { name: 'Créer la version' }).click();
    await summary('0 textes renseignés sur 4, 0 répliques validées');
  });

  after(() => stop?.());

  test('draws the VO as a band above the adaptation, filtered by role or track', async () => {
    assert.equal(await blocks('Bande VO').count(), 4);
    assert.equal(await blocks('Bande adaptée').count(), 4);
    const vo = await workspace.getByRole('group', { name: 'Bande VO' }).boundingBox();
    const adapted = await workspace.getByRole('group', { name: 'Bande adaptée' }).boundingBox();
    assert.ok(vo.y + vo.height <= adapted.y + 1, 'the VO band lies above the adaptation');
    // Blocks follow time: the 2 s line is 4/3 as wide as the 1.5 s one, Julie a lane lower.
    const [first, second] = await Promise.all(
      [0, 1].map((i) => blocks('Bande VO').nth(i).boundingBox()),
    );
    assert.ok(second.x > first.x + first.width);
    assert.ok(
      Math.abs(second.width / first.width - 4 / 3) < 0.02,
      `${second.width}/${first.width}`,
    );
    assert.ok(second.y > first.y);

    await workspace.getByLabel('Filtrer par').selectOption({ label: 'Par piste' });
    const filter = (name) => workspace.getByRole('group', { name }).getByRole('button');
    await filter('Pistes affichées').filter({ hasText: 'Piste 2' }).click();
    await until(async () => (await rows().count()) === 2);
    assert.equal(await blocks('Bande adaptée').count(), 2);
    assert.equal(await blocks('Bande VO').count(), 2);
    await summary('0 textes renseignés sur 2, 0 répliques validées');

    // The overview shows everything, from its key and its button alike.
    await page.keyboard.press('Alt+v');
    await until(async () => (await rows().count()) === 4);
    const overview = workspace.getByRole('button', { name: 'Vue d’ensemble' });
    assert.equal(await overview.getAttribute('aria-pressed'), 'true');
    assert.equal(await filter('Pistes affichées').first().isDisabled(), true);
    await overview.click();
    await until(async () => (await rows().count()) === 2);

    await workspace.getByLabel('Filtrer par').selectOption({ label: 'Par rôle' });
    await filter('Rôles affichés').filter({ hasText: 'MARC' }).click();
    await until(async () => (await rows().count()) === 2);
    const vos = await workspace.locator('[data-cue-row] .vo').allInnerTexts();
    assert.deepEqual(vos, ['Bonjour tout le monde.', 'Je sais.']);
    // Several roles at once.
    await filter('Rôles affichés').filter({ hasText: 'JULIE' }).click();
    await until(async () => (await rows().count()) === 4);
    await filter('Rôles affichés').filter({ hasText: 'MARC' }).click();
    await until(async () => (await rows().count()) === 2);
    assert.equal(await blocks('Bande VO').count(), 2);

    // Without the VO band, no filter applies.
    await workspace.getByRole('button', { name: 'Afficher la VO' }).click();
    await workspace.getByRole('group', { name: 'Bande VO' }).waitFor({ state: 'detached' });
    await until(async () => (await rows().count()) === 4);
    await workspace.getByRole('button', { name: 'Afficher la VO' }).click();
    await filter('Rôles affichés').filter({ hasText: 'Tous les rôles' }).click();
    await until(async () => (await blocks('Bande VO').count()) === 4);
  });

  test('relinks lines to the VO, and a VO line left alone gets its own adaptation', async () => {
    const relink = async (tc, changes) => {
      await workspace.getByRole('button', { name: `Sources VO de ${tc}` }).click();
      const picker = workspace.getByRole('group', { name: 'Sources VO de la réplique' });
      for (const [text, on] of changes) {
        await picker.getByLabel(text, { exact: false }).setChecked(on);
      }
      await picker.getByRole('button', { name: 'Relier ces répliques VO' }).click();
      await picker.waitFor({ state: 'detached' });
    };
    await relink('00:00:01:00', [['Tu es en retard !', true]]);
    const first = workspace.locator('[data-cue-row]').first().locator('.vo');
    assert.equal(await first.innerText(), 'Bonjour tout le monde.\nTu es en retard !');
    await relink('00:00:06:00', [['Je sais.', false]]);
    // Four adapted lines and one VO line that nothing adapts.
    await summary('0 textes renseignés sur 5, 0 répliques validées');

    // A VO line selects the adapted lines that translate it.
    await blocks('Bande VO').nth(1).click();
    await until(() => workspace.getByLabel('Sélectionner la réplique de 00:00:01:00').isChecked());
    assert.equal(
      await workspace.getByLabel('Sélectionner la réplique de 00:00:03:00').isChecked(),
      true,
    );
    assert.equal(
      await workspace.getByRole('button', { name: 'Créer son adaptation' }).count(),
      0,
      'a translated VO line offers no new adaptation',
    );

    await workspace.getByRole('button', { name: 'VO 00:00:06:00 Je sais.' }).click();
    await workspace.getByRole('button', { name: 'Créer son adaptation' }).click();
    await until(async () => (await rows().count()) === 5);
    await summary('0 textes renseignés sur 5, 0 répliques validées');
    // The new line opens for typing, right under its VO.
    await page.keyboard.type('Je sé.');
    await page.keyboard.press('Tab');
    await summary('1 textes renseignés sur 5, 0 répliques validées');
    const row = workspace.locator('[data-cue-row]').filter({ hasText: 'Je sais.' });
    assert.equal(await row.count(), 1);
    assert.equal(await row.locator('textarea').inputValue(), 'Je sé.');
    assert.equal(await blocks('Bande adaptée').count(), 5);

    // With the VO band in focus, its key copies the VO lines chosen there, by time.
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], {
      origin: new URL(page.url()).origin,
    });
    await blocks('Bande VO').nth(3).click();
    await blocks('Bande VO')
      .nth(0)
      .click({ modifiers: ['Control'] });
    await page.keyboard.press('Control+Shift+c');
    await page.getByText('Textes copiés.').first().waitFor();
    assert.equal(
      await page.evaluate(() => navigator.clipboard.readText()),
      'Bonjour tout le monde.\nAlors dépêche-toi.',
    );
  });

  test('locks, adds and takes back the tracks of the version, which are saved', async () => {
    const tracks = workspace.getByRole('group', { name: 'Pistes de la version' });
    await tracks.getByRole('button', { name: 'Verrouiller Piste 1' }).click();
    const locked = tracks.getByRole('button', { name: 'Déverrouiller Piste 1' });
    assert.equal(await locked.getAttribute('aria-pressed'), 'true');
    // A line added at the cursor (put at 5.4 s on the band) leaves the locked track of the
    // selected line for the next one.
    const surface = workspace
      .getByRole('group', { name: 'Bande adaptée' })
      .locator('[data-band-surface]');
    const area = await surface.boundingBox();
    const [one, two] = await Promise.all(
      [0, 1].map((i) => blocks('Bande adaptée').nth(i).boundingBox()),
    );
    // Seconds 1 and 3 start the first two lines: the pixels per second follow.
    const pps = (two.x - one.x) / 2;
    await surface.click({ position: { x: one.x - area.x + 4.4 * pps, y: 5 } });
    await workspace.getByRole('button', { name: 'Ajouter une réplique adaptée' }).click();
    await workspace.getByLabel('Texte adapté de 00:00:05:10').waitFor();
    await tracks.getByRole('button', { name: 'Ajouter une piste' }).click();
    await tracks.getByRole('button', { name: 'Verrouiller Piste 3' }).waitFor();
    const names = () =>
      workspace
        .getByRole('group', { name: 'Bande adaptée' })
        .locator('.track-name')
        .allInnerTexts();
    assert.deepEqual(await names(), ['Piste 1', 'Piste 2', 'Piste 3']);

    await tracks.getByRole('button', { name: 'Reprendre les pistes de la VO' }).click();
    await tracks
      .getByRole('button', { name: 'Verrouiller Piste 3' })
      .waitFor({ state: 'detached' });
    await tracks.getByRole('button', { name: 'Verrouiller Piste 1' }).waitFor();
    assert.deepEqual(await names(), ['Piste 1', 'Piste 2']);

    await page.keyboard.press('Control+s');
    const saved = await until(() => {
      const doc = JSON.parse(readFileSync(file, 'utf8'));
      return doc.adaptation?.versions[0].phrases.length === 6 ? doc : null;
    });
    const [version] = saved.adaptation.versions;
    assert.deepEqual(
      version.tracks.map((t) => [t.name, t.isLocked]),
      [
        ['Piste 1', false],
        ['Piste 2', false],
      ],
    );
    const sourcesAt = (start) =>
      version.phrases
        .filter((p) => p.startTime === start)
        .map((p) => version.cues[p.id].sourceIds.map((id) => id.slice(-1)));
    assert.deepEqual(sourcesAt(1), [['1', '2']]);
    assert.deepEqual(sourcesAt(6).sort(), [[], ['3']]);
    const own = version.phrases.find(
      (p) => version.cues[p.id].sourceIds.length === 0 && p.startTime === 5.4,
    );
    assert.deepEqual([own.trackId, own.endTime.toFixed(2), own.text], [1, '7.40', '']);
    assert.deepEqual(pageErrors, []);
  });

  test('copies lines as identified text and pastes them back; the VO language is saved', async () => {
    const summaryText = await workspace
      .getByRole('group', { name: 'Complétion de l’adaptation' })
      .innerText();
    const [, written, total] = summaryText.match(/(\d+) textes renseignés sur (\d+)/).map(Number);
    const figure = (name) =>
      workspace.locator('.figures dt', { hasText: name }).locator('xpath=following-sibling::dd[1]');
    assert.equal(Number(await figure('Textes renseignés').innerText()), written);
    assert.equal(Number(await figure('Textes à écrire').innerText()), total - written);

    // The earlier tests left lines selected: this one copies the first line alone.
    const checked = rows().locator('input[type=checkbox]:checked');
    while ((await checked.count()) > 0) await checked.first().uncheck();
    const first = rows().first();
    await first.locator('input[type=checkbox]').check();
    await workspace.getByRole('button', { name: 'Copier en texte identifié' }).click();
    await page.getByText('Textes copiés.').first().waitFor();
    const copied = JSON.parse(await page.evaluate(() => navigator.clipboard.readText()));
    const versionId = await workspace.getByLabel('Version affichée').inputValue();
    assert.equal(copied.format, 'velmiran-adaptation/1');
    assert.equal(copied.versionId, versionId);
    assert.equal(copied.rows.length, 1);
    assert.equal(copied.rows[0].cueId, await first.getAttribute('data-cue-id'));

    copied.rows[0].text = 'Hello everyone.';
    await workspace.getByRole('button', { name: 'Coller dans la sélection' }).click();
    await workspace
      .getByLabel('Format du texte collé')
      .selectOption({ label: 'Texte identifié (JSON)' });
    await workspace.getByLabel('Texte à coller').fill(JSON.stringify(copied, null, 2));
    await workspace.getByRole('button', { name: 'Prévisualiser' }).click();
    await workspace.getByRole('button', { name: 'Appliquer le collage' }).click();
    await until(async () => (await first.locator('textarea').inputValue()) === 'Hello everyone.');

    // Typed in the field and validated from it with its key: the text goes in with the validation.
    const second = rows().nth(1);
    await second.locator('textarea').fill('I know.');
    await page.keyboard.press('Control+Shift+Enter');
    await until(async () => /Validée/.test(await second.innerText()));
    assert.equal(await second.locator('input[type=checkbox]').isChecked(), false);

    await workspace.getByLabel('Langue de la VO').selectOption({ label: 'Allemand' });
    await page.keyboard.press('Control+s');
    const saved = await until(() => {
      const doc = JSON.parse(readFileSync(file, 'utf8'));
      return doc.adaptation?.sourceLanguage === 'de' ? doc : null;
    });
    const [version] = saved.adaptation.versions;
    const pasted = version.phrases.find((p) => p.id === copied.rows[0].cueId);
    assert.equal(pasted.text, 'Hello everyone.');
    assert.equal(version.cues[pasted.id].validated, false);
    const typed = version.phrases.find((p) => p.text === 'I know.');
    assert.equal(version.cues[typed.id].validated, true);
    assert.deepEqual(pageErrors, []);
  });

  test('the current language of the command bar goes back to the VO and to the version', async () => {
    const language = page.getByRole('combobox', { name: 'Langue courante' });
    const adapt = page.getByRole('button', { name: 'Adaptation', exact: true });
    await language.waitFor();
    const shownVersion = await workspace.getByLabel('Version affichée').inputValue();
    await until(async () => (await language.inputValue()) === shownVersion);
    assert.deepEqual(await language.locator('option').allInnerTexts(), [
      'VO (Allemand)',
      'Version française (Français)',
    ]);

    await language.selectOption({ label: 'VO (Allemand)' });
    await workspace.waitFor({ state: 'hidden' });
    await until(async () => (await adapt.getAttribute('aria-pressed')) === 'false');
    await page.getByRole('button', { name: 'Nouvelle réplique' }).waitFor();

    await language.selectOption({ label: 'Version française (Français)' });
    await workspace.waitFor();
    await until(async () => (await adapt.getAttribute('aria-pressed')) === 'true');
    assert.equal(await workspace.getByLabel('Version affichée').inputValue(), shownVersion);
    await blocks('Bande adaptée').first().waitFor();

    // The preview draws the band in the current language: the version's third track makes it
    // taller than the VO's two.
    const tracks = workspace.getByRole('group', { name: 'Pistes de la version' });
    await tracks.getByRole('button', { name: 'Ajouter une piste' }).click();
    await tracks.getByRole('button', { name: 'Verrouiller Piste 3' }).waitFor();
    await workspace.getByRole('group', { name: 'Bande VO' }).waitFor();
    await page.getByRole('button', { name: 'Aperçu' }).click();
    const frame = page.getByRole('img', { name: "Aperçu de l'export" });
    await frame.waitFor();
    const bandHeight = async () => Number(await frame.getAttribute('data-band-height'));
    // 80 stands for a band not measured yet.
    const tall = await until(async () => ((await bandHeight()) > 80 ? bandHeight() : null));
    await language.selectOption({ label: 'VO (Allemand)' });
    await until(async () => (await bandHeight()) < tall);
    await language.selectOption({ label: 'Version française (Français)' });
    await until(async () => (await bandHeight()) === tall);
    // Back to editing, the chosen version stays without the VO band, its band focused.
    await page.keyboard.press('Escape');
    await workspace.waitFor();
    await workspace.getByRole('group', { name: 'Bande VO' }).waitFor({ state: 'detached' });
    await until(
      async () =>
        (await workspace
          .getByRole('button', { name: 'Afficher la VO' })
          .getAttribute('aria-pressed')) === 'false',
    );
    await workspace.locator('.band-frame.focused[aria-label="Bande adaptée"]').waitFor();
    assert.equal(await language.inputValue(), shownVersion);
    assert.deepEqual(pageErrors, []);
  });

  test('deletes the selected lines of the version in one step, saved and undone', async () => {
    const checked = rows().locator('input[type=checkbox]:checked');
    while ((await checked.count()) > 0) await checked.first().uncheck();
    const before = await rows().count();
    const ids = [];
    for (const n of [0, 2]) {
      await rows().nth(n).locator('input[type=checkbox]').check();
      ids.push(await rows().nth(n).getAttribute('data-cue-id'));
    }
    await workspace.getByRole('button', { name: 'Supprimer les répliques' }).click();
    await until(async () => (await rows().count()) === before - 2);
    const shown = await rows().evaluateAll((r) => r.map((row) => row.dataset.cueId));
    assert.deepEqual(
      shown.filter((id) => ids.includes(id)),
      [],
    );
    assert.equal(
      await workspace.getByRole('button', { name: 'Supprimer les répliques' }).isDisabled(),
      true,
    );

    await page.keyboard.press('Control+s');
    const saved = await until(() => {
      const doc = JSON.parse(readFileSync(file, 'utf8'));
      const [version] = doc.adaptation?.versions ?? [];
      return version?.phrases.length === before - 2 ? version : null;
    });
    assert.deepEqual(
      ids.filter((id) => saved.phrases.some((p) => p.id === id) || id in saved.cues),
      [],
    );

    await page.keyboard.press('Control+z');
    await until(async () => (await rows().count()) === before);
    assert.deepEqual(pageErrors, []);
  });
});

describe('the adaptation of a cloud project', { timeout: 120_000 }, () => {
  let cloud;
  let browser;
  let member;

  before(async () => {
    if (!existsSync(bin)) throw new Error(`native program not found at ${bin}`);
    cloud = await launchCloud();
    await cloud.control('POST', 'users', {
      id: 'u-ana',
      name: 'Ana Roy',
      email: 'ana@example.test',
    });
    browser = await launchChromium();
    member = await startSignedIn(browser, cloud, {
      prefix: 'velmiran-adaptation-cloud-',
      userId: 'u-ana',
      name: 'Ana Roy',
    });
  });

  after(async () => {
    await browser?.close();
    await member?.stop();
    await cloud?.stop();
  });

  test('refuses a new version with the cloud text, and leaves the project as it was', async () => {
    const { page, fresh } = member;
    await page.getByRole('button', { name: 'Nouveau projet' }).click();
    const dialog = page.getByRole('dialog', { name: 'Un nouveau projet vous attend.' });
    await dialog.getByLabel('Nom du projet').fill('Épisode');
    await dialog.getByLabel('Emplacement').fill(path.join(fresh.home, 'Films', 'Épisode'));
    await dialog.getByRole('button', { name: 'Créer le projet' }).click();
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

    await page.getByRole('button', { name: 'Adaptation', exact: true }).click();
    const workspace = page.getByRole('region', { name: 'Adaptation' });
    await workspace.getByRole('button', { name: 'Ajouter une version' }).click();
    await workspace.getByRole('button', { name: 'Créer la version' }).click();
    await page
      .getByText(
        'L’adaptation de ce projet cloud nécessite un serveur compatible. Vous pouvez travailler sur une copie locale.',
      )
      .first()
      .waitFor();
    // Nothing was created: the form stays open and no version is offered.
    assert.deepEqual(
      await workspace.getByLabel('Version affichée').locator('option').allInnerTexts(),
      ['VO (texte source)'],
    );
    assert.deepEqual(member.errors, []);
  });
});
