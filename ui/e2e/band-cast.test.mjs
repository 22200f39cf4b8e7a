// End to end: the cast of a band as a user builds it from the editor alone: a first line typed
// before any role exists, the tracks of the name column (active, renamed, added, reordered,
// removed), the Rôles panel (categories, deletion with its question) and the keys of the
// adaptation workspace, which leave the hidden band alone.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium and ffmpeg.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { bin, ffmpegMissing, freshHome, startStudio, until } from './support.mjs';
import {
  bandLocators,
  createProject,
  makeToneVideo,
  typeNewPhrase,
  saveUntil as saveUntilIn,
} from './band-support.mjs';

describe(
  'the cast of a band',
  { timeout: 180_000, skip: ffmpegMissing('the test needs it to make its video') },
  () => {
    let page;
    let stop;
    let file;
    const pageErrors = [];
    const trackRow = (name) => page.locator('[data-track-row]').filter({ hasText: name });
    const trackNames = async () =>
      (await page.locator('[data-track-row] .track-name').allInnerTexts()).map((t) => t.trim());
    const roles = () => page.getByRole('region', { name: 'Rôles' });

    const saveUntil = (check) => saveUntilIn(page, file, check);

    before(async () => {
      if (!existsSync(bin)) throw new Error(`native program not found at ${bin}`);
      const fresh = freshHome('velmiran-cast-');
      const video = makeToneVideo(fresh.home);
      file = path.join(fresh.home, 'Distribution.zezera');
      ({ page, stop } = await startStudio(fresh, {
        pageErrors,
        context: { viewport: { width: 1500, height: 900 }, deviceScaleFactor: 1 },
      }));
      await createProject(page, { name: 'Distribution', video, file });
    });

    after(() => stop?.());

    test('a first line typed before any role exists keeps its text', async () => {
      await page.keyboard.press('Enter');
      const prompt = page.getByRole('dialog', { name: 'Aucun rôle' });
      await prompt.waitFor();
      await page.keyboard.type('Bonjour à tous');
      await page.keyboard.press('Enter');
      await prompt.waitFor({ state: 'detached' });
      // The new role's name has the focus, its text selected: typing names it.
      await page.keyboard.type('Marie');
      await page.keyboard.press('Enter');
      const doc = await saveUntil((d) => d.roles[0]?.name === 'MARIE');
      assert.deepEqual(
        doc.phrases.map((p) => [p.text, p.roleId]),
        [['Bonjour à tous', doc.roles[0].id]],
      );
      assert.deepEqual(pageErrors, []);
    });

    test("a role's name cleared comes back in its field, where typing renames it", async () => {
      const name = (role) =>
        roles().getByRole('listitem', { name: role }).getByLabel('Nom du rôle');
      await name('MARIE').click();
      await page.keyboard.press('Control+a');
      await page.keyboard.press('Backspace');
      // A blank name is not saved: the field shows the project's name again, selected.
      await page.waitForFunction(() => {
        const field = document.activeElement;
        return field?.value === 'MARIE' && field.selectionStart === 0 && field.selectionEnd === 5;
      });
      await page.keyboard.type('Mia');
      await page.keyboard.press('Enter');
      await saveUntil((d) => d.roles[0]?.name === 'MIA');
      await name('MIA').fill('Marie');
      await name('MARIE').press('Enter');
      await saveUntil((d) => d.roles[0]?.name === 'MARIE');
      assert.deepEqual(pageErrors, []);
    });

    test('tracks are made active, renamed, added, reordered and removed from their column', async () => {
      await trackRow('Piste 2').click();
      assert.equal(await trackRow('Piste 2').getAttribute('aria-pressed'), 'true');
      await trackRow('Piste 2').dblclick();
      const field = page.getByLabel('Nom de la piste', { exact: true });
      await field.fill('Voix off');
      await field.press('Enter');
      await until(async () => (await trackNames()).includes('Voix off'));

      await page.getByRole('button', { name: 'Ajouter une piste' }).click();
      await trackRow('Piste 3').waitFor();
      // A phrase on the new track, then the track dragged above the first one.
      await trackRow('Piste 3').click();
      await page
        .getByRole('region', { name: 'Bande rythmo' })
        .click({ position: { x: 700, y: 10 } });
      await typeNewPhrase(page, 'Ambiance');
      const from = await trackRow('Piste 3').boundingBox();
      const to = await trackRow('Piste 1').boundingBox();
      await page.mouse.move(from.x + 20, from.y + from.height / 2);
      await page.mouse.down();
      for (let step = 1; step <= 10; step++) {
        const y = from.y + from.height / 2 + ((to.y + 4 - from.y - from.height / 2) * step) / 10;
        await page.mouse.move(from.x + 20, y);
      }
      await page.mouse.up();
      await until(async () => (await trackNames()).join() === 'Piste 3,Piste 1,Voix off');

      // An empty track goes at once; the last one cannot go.
      await trackRow('Voix off').hover();
      await page.getByRole('button', { name: 'Supprimer la piste Voix off' }).click();
      await until(async () => (await trackNames()).join() === 'Piste 3,Piste 1');
      // A track holding phrases asks where they go.
      await trackRow('Piste 3').click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Supprimer la piste' }).click();
      const question = page.getByRole('dialog', { name: 'Supprimer la piste' });
      await question.getByText('La piste Piste 3 contient 1 réplique(s).').waitFor();
      await question.getByRole('button', { name: 'Déplacer et supprimer' }).click();
      await until(async () => (await trackNames()).join() === 'Piste 1');
      await trackRow('Piste 1').hover();
      await page.getByRole('button', { name: 'Supprimer la piste Piste 1' }).click();
      await page.getByText('Impossible : le projet doit conserver au moins 1 piste.').waitFor();

      // A role bound from the row's menu: the track takes its name.
      await trackRow('Piste 1').click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Assigner un rôle…' }).click();
      const binding = page.getByRole('dialog', { name: 'Rôle de la piste Piste 1' });
      await binding.getByLabel('Rechercher…').fill('mar');
      await binding.getByRole('button', { name: 'MARIE' }).click();
      await until(async () => (await trackNames()).join() === 'MARIE');
      await page.keyboard.press('Escape');

      const doc = await saveUntil((d) => d.timeline.tracks.length === 1);
      assert.equal(doc.timeline.tracks[0].roleId, doc.roles[0].id);
      assert.deepEqual(doc.phrases.map((p) => [p.text, p.trackId]).sort(), [
        ['Ambiance', 0],
        ['Bonjour à tous', 0],
      ]);
      assert.deepEqual(pageErrors, []);
    });

    test('roles get a category and are deleted after their question', async () => {
      await roles().getByRole('button', { name: 'Ajouter un rôle' }).click();
      await page.keyboard.type('Paul');
      await page.keyboard.press('Enter');
      const paul = roles().getByRole('listitem', { name: 'PAUL' });
      await paul.getByRole('button', { name: 'Options du rôle' }).click();
      const options = page.getByRole('dialog', { name: 'Options du rôle PAUL' });
      await options.getByRole('button', { name: 'Catégorie' }).click();
      await options.getByRole('button', { name: 'Nouvelle catégorie…' }).click();
      await options.getByLabel('Nom de la nouvelle catégorie').fill('Famille');
      await options.getByLabel('Nom de la nouvelle catégorie').press('Enter');
      await roles().getByRole('list', { name: 'Famille' }).getByLabel('Nom du rôle').waitFor();
      assert.deepEqual(
        (await roles().locator('h4').allTextContents()).map((t) => t.replace('⋮⋮', '').trim()),
        ['Famille', 'Sans catégorie'],
      );

      const marie = roles().getByRole('listitem', { name: 'MARIE' });
      await marie.getByRole('button', { name: 'Options du rôle' }).click();
      await page.getByRole('button', { name: 'Supprimer ce rôle' }).click();
      const question = page.getByRole('dialog', { name: 'Supprimer MARIE ?' });
      await question.getByText('2 répliques utilisent ce rôle.').waitFor();
      await question.getByRole('button', { name: 'Supprimer', exact: true }).click();
      await question.waitFor({ state: 'detached' });

      const doc = await saveUntil((d) => d.roles.map((r) => r.name).join() === 'PAUL');
      assert.deepEqual(
        doc.roles.map((r) => [r.name, doc.roleCategories.find((c) => c.id === r.categoryId)?.name]),
        [['PAUL', 'Famille']],
      );
      assert.deepEqual(doc.phrases, []);
      assert.deepEqual(pageErrors, []);
    });

    test('"Optimiser la répartition" puts two overlapping lines on two lines', async () => {
      await roles().getByRole('button', { name: 'Ajouter un rôle' }).click();
      await page.keyboard.type('Léa');
      await page.keyboard.press('Enter');
      const ruler = page.getByRole('region', { name: 'Bande rythmo' });
      for (const [name, x] of [
        ['PAUL', 330],
        ['LÉA', 530],
      ]) {
        await roles().getByRole('listitem', { name }).locator('.count').click();
        await ruler.click({ position: { x, y: 10 } });
        await typeNewPhrase(page, `Réplique de ${name}`);
      }
      await page
        .getByRole('navigation', { name: 'Menus' })
        .getByRole('button', { name: 'Édition' })
        .click();
      await page.getByRole('menuitem', { name: 'Optimiser la répartition…' }).click();
      const dialog = page.getByRole('dialog', { name: 'Optimiser la répartition' });
      // The selected phrase is the scope offered first; the whole project is chosen.
      assert.equal(await dialog.getByRole('radio', { name: 'Sélection (1)' }).isChecked(), true);
      await dialog.getByRole('radio', { name: 'Tout le projet' }).check();
      await dialog.getByText('1 discussion détectée').waitFor();
      await dialog.getByText('1 réplique déplacée').waitFor();
      // Either role may keep the first line (their order comes from their ids).
      const lines = (
        await dialog.getByRole('list', { name: 'Lignes' }).getByRole('listitem').allInnerTexts()
      ).map((t) => t.replace(/\s+/g, ' ').trim());
      assert.ok(
        ['PAUL/LÉA', 'LÉA/PAUL'].some((pair) => {
          const [first, second] = pair.split('/');
          return lines.join() === `Ligne 1 ${first},Ligne 2 nouvelle ${second}`;
        }),
        lines.join(),
      );
      await dialog.getByRole('button', { name: 'Optimiser la répartition' }).click();
      await page
        .getByText('Répartition optimisée : 1 réplique déplacée, 1 ligne ajoutée.')
        .waitFor();
      const doc = await saveUntil((d) => d.timeline.tracks.length === 2);
      assert.deepEqual(doc.phrases.map((p) => p.trackId).sort(), [0, 1]);
      assert.deepEqual(pageErrors, []);
    });

    test('Alt+↑ and Alt+↓ on a handle move its role or category, not the selected line', async () => {
      await roles().getByRole('button', { name: 'Ajouter un rôle' }).click();
      await page.keyboard.type('Zoé');
      await page.keyboard.press('Enter');
      const zoe = roles().getByRole('listitem', { name: 'ZOÉ' });
      await zoe.getByRole('button', { name: 'Options du rôle' }).click();
      const options = page.getByRole('dialog', { name: 'Options du rôle ZOÉ' });
      await options.getByRole('button', { name: 'Catégorie' }).click();
      await options.getByRole('button', { name: 'Nouvelle catégorie…' }).click();
      await options.getByLabel('Nom de la nouvelle catégorie').fill('Amis');
      await options.getByLabel('Nom de la nouvelle catégorie').press('Enter');
      await roles().getByRole('list', { name: 'Amis' }).getByLabel('Nom du rôle').waitFor();
      const before = await saveUntil((d) => d.roleCategories.length === 2);
      const line = before.phrases.find((p) => p.text === 'Réplique de PAUL');
      const placeOf = (doc) => {
        const p = doc.phrases.find((q) => q.id === line.id);
        return [p.trackId, p.roleId];
      };
      await page.locator(`[data-band-phrase][aria-label="${line.text}"]`).click();

      const categories = (doc) =>
        [...doc.roleCategories].sort((a, b) => a.sortOrder - b.sortOrder).map((c) => c.name);
      assert.deepEqual(categories(before), ['Famille', 'Amis']);
      await roles().getByRole('button', { name: 'Déplacer la catégorie Amis' }).focus();
      await page.keyboard.press('Alt+ArrowUp');
      const moved = await saveUntil((d) => categories(d)[0] === 'Amis');
      assert.deepEqual(placeOf(moved), placeOf(before));

      // Two roles without a category, LÉA and MAX: LÉA goes one place down.
      await roles().getByRole('button', { name: 'Ajouter un rôle' }).click();
      await page.keyboard.type('Max');
      await page.keyboard.press('Enter');
      await page.locator(`[data-band-phrase][aria-label="${line.text}"]`).click();
      const order = (doc) =>
        [...doc.roles]
          .filter((r) => !r.categoryId)
          .sort((a, b) => a.sortOrder - b.sortOrder)
          .map((r) => r.name);
      const unsorted = await saveUntil((d) => order(d).length === 2);
      assert.deepEqual(order(unsorted), ['LÉA', 'MAX']);
      await roles().getByRole('button', { name: 'Déplacer LÉA' }).focus();
      await page.keyboard.press('Alt+ArrowDown');
      const after = await saveUntil((d) => order(d)[0] === 'MAX');
      assert.deepEqual(placeOf(after), placeOf(before));
      assert.deepEqual(pageErrors, []);
    });

    test('Suppr in the adaptation workspace leaves the main band as it was', async () => {
      await page
        .getByRole('region', { name: 'Bande rythmo' })
        .click({ position: { x: 500, y: 10 } });
      await typeNewPhrase(page, 'Reste là');
      const { blocks } = bandLocators(page);
      const before = await blocks().count();
      await page.locator('[data-band-phrase][aria-label="Reste là"]').click();
      await page.getByRole('button', { name: 'Adaptation', exact: true }).click();
      const workspace = page.getByRole('region', { name: 'Adaptation' });
      await workspace.waitFor();
      await workspace.click({ position: { x: 4, y: 4 } });
      for (const key of ['Delete', 'Enter', 'ArrowRight', 's']) await page.keyboard.press(key);
      await page.getByRole('button', { name: 'Adaptation', exact: true }).click();
      await workspace.waitFor({ state: 'detached' });
      assert.equal(await blocks().count(), before);
      assert.equal(await page.locator('.inline-editor').count(), 0);
      assert.equal(await page.locator('[data-band-overlay].split').count(), 0);
      const doc = await saveUntil((d) => d.phrases.some((p) => p.text === 'Reste là'));
      assert.equal(doc.phrases.length, before);
      assert.deepEqual(pageErrors, []);
    });
  },
);
