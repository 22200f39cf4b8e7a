// End to end: a band prepared from an empty project with the mouse and the keyboard alone, in the
// edit workspace served by the real program: phrases created and typed on the band, selected by
// click and range, moved and resized with and without snapping, split and merged, undone and
// redone, a shortcut rebound and used, each panel opened, and the work saved with Ctrl+S.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium and ffmpeg.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  bin,
  ffmpegMissing,
  freshHome,
  invokeIn,
  launchChromium,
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

describe(
  'the band editor at work',
  { timeout: 240_000, skip: ffmpegMissing('the editor test needs it to make its video') },
  () => {
    let fresh;
    let child;
    /** The editor plays its project's sound: a private sound server stands for the card. */
    let sound;
    let browser;
    let page;
    let userFile;
    let video;
    const pageErrors = [];

    let canvases, blocks, rows;
    // The inspector's timecode fields, each four parts holding the whole timecode as data-value.
    const timecode = (name) => ({
      inputValue: () =>
        page
          .getByRole('complementary', { name: 'Inspecteur de réplique' })
          .getByRole('group', { name })
          .getAttribute('data-value'),
    });
    const entry = () => timecode('Entrée');
    const exit = () => timecode('Sortie');

    /** Clicks the ruler at `seconds` (the band at 200 px/s, scrolled to `scroll` px). */
    async function seekRuler(seconds) {
      const box = await canvases().boundingBox();
      const scroll = await page.evaluate(() => {
        const content = document.querySelector('[data-band-overlay] .content');
        return -parseFloat(content.style.transform.replace(/[^-\d.]/g, '')) || 0;
      });
      await page.mouse.click(box.x + seconds * 200 - scroll, box.y + 8);
    }

    async function blockBox(index) {
      const box = await blocks().nth(index).boundingBox();
      assert.ok(box, `block ${index} on screen`);
      return box;
    }

    const inspectorText = () =>
      page
        .getByRole('complementary', { name: 'Inspecteur de réplique' })
        .getByRole('textbox', { name: 'Texte de la réplique' });
    const styleButtons = () =>
      ['Bold', 'Italic', 'Underline'].map((name) =>
        page
          .getByRole('complementary', { name: 'Inspecteur de réplique' })
          .getByRole('button', { name, exact: true }),
      );

    /** Selects characters [from, to) of the inspector's text with the keyboard. */
    async function selectCharacters(text, from, to) {
      await text.click();
      await page.keyboard.press('Home');
      for (let i = 0; i < from; i++) await page.keyboard.press('ArrowRight');
      for (let i = from; i < to; i++) await page.keyboard.press('Shift+ArrowRight');
    }

    /** The lit pixels of the content layer under the phrase's block, once it is drawn. */
    async function inkOf(label) {
      const block = page.locator(`[data-band-overlay] [data-band-phrase][aria-label="${label}"]`);
      await block.waitFor();
      await page.evaluate(async () => {
        await document.fonts.ready;
        for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
      });
      const box = await block.boundingBox();
      return page.evaluate((b) => {
        const canvas = document.querySelector('section[aria-label="Bande rythmo"] canvas');
        const origin = canvas.getBoundingClientRect();
        const scale = canvas.width / origin.width;
        const [x, y] = [(b.x - origin.x) * scale, (b.y - origin.y) * scale];
        const data = canvas
          .getContext('2d')
          .getImageData(
            Math.round(x),
            Math.round(y),
            Math.round(b.width * scale),
            Math.round(b.height * scale),
          ).data;
        let lit = 0;
        for (let i = 0; i < data.length; i += 4)
          if (data[i] + data[i + 1] + data[i + 2] > 300) lit++;
        return lit;
      }, box);
    }

    /** Drags from (x, y) by dx, dy in small steps, as a hand would. */
    async function drag(x, y, dx, dy = 0) {
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + dx / 2, y + dy / 2, { steps: 5 });
      await page.mouse.move(x + dx, y + dy, { steps: 5 });
      await page.mouse.up();
    }

    const typeNewPhrase = (text) => typePhrase(page, text);

    before(async () => {
      if (!existsSync(bin))
        throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
      fresh = freshHome('velmiran-editor-');
      video = makeToneVideo(fresh.home);
      userFile = path.join(fresh.home, 'Montage.zezera');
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
      await createProject(page, { name: 'Montage', video, file: userFile });
      await page.getByRole('heading', { name: 'Montage', level: 2 }).waitFor();
    });

    after(async () => {
      await browser?.close();
      if (child) await stopProcess(child);
      await sound?.stop();
      if (fresh) rmSync(fresh.home, { recursive: true, force: true });
    });

    test('creates phrases from the keyboard and types them on the band', async () => {
      await typeFirstPhrase(page, 'Bonjour tout le monde');
      await seekRuler(5);
      await typeNewPhrase('Salut');
      await page.keyboard.press('Control+1');
      await rows().filter({ hasText: 'Bonjour tout le monde' }).waitFor();
      await rows().filter({ hasText: 'Salut' }).waitFor();
      assert.equal(await blocks().count(), 2);
    });

    test('selects by click, Ctrl-click and Shift-click range', async () => {
      const first = await blockBox(0);
      await page.mouse.click(first.x + first.width / 2, first.y + first.height / 2);
      assert.equal(await entry().inputValue(), '00:00:00:00');
      const second = await blockBox(1);
      await page.keyboard.down('Control');
      await page.mouse.click(second.x + second.width / 2, second.y + second.height / 2);
      await page.keyboard.up('Control');
      await page
        .getByRole('toolbar', { name: 'Outils de la bande' })
        .getByText('2 répliques')
        .waitFor();

      await rows().first().click();
      await page
        .getByRole('toolbar', { name: 'Outils de la bande' })
        .getByText('Réplique', { exact: true })
        .waitFor();
      await rows()
        .nth(1)
        .click({ modifiers: ['Shift'] });
      await page
        .getByRole('toolbar', { name: 'Outils de la bande' })
        .getByText('2 répliques')
        .waitFor();
    });

    test('gives the selected phrases a role found in the picker by its search and keys', async () => {
      await page.keyboard.press('Control+2');
      const roles = page.getByRole('region', { name: 'Rôles' });
      await roles.getByRole('button', { name: 'Ajouter un rôle' }).click();
      const name = roles.getByLabel('Nom du rôle').nth(1);
      await name.fill('Narratrice');
      await name.press('Enter');
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Dialogues' })
        .click();
      await rows().first().click();
      await rows()
        .nth(1)
        .click({ modifiers: ['Shift'] });
      await page.locator('body').click({ position: { x: 5, y: 5 } });
      await page.keyboard.press('r');
      const picker = page.getByRole('dialog', { name: 'Choisir un rôle' });
      await picker.getByText('Appliquer à 2 répliques').waitFor();
      const search = picker.getByLabel('Rechercher un rôle…');
      await search.fill('zz');
      await picker.getByText('Aucun rôle trouvé.').waitFor();
      await search.fill('narr');
      await picker.getByRole('option', { name: 'Narratrice', selected: true }).waitFor();
      await search.press('Enter');
      await picker.waitFor({ state: 'detached' });
      await rows().filter({ hasText: 'Narratrice' }).nth(1).waitFor();
      // Opened again, the highlight starts on the role just made active; Escape closes.
      await page.keyboard.press('r');
      await picker.getByRole('option', { name: 'Narratrice', selected: true }).waitFor();
      await page.keyboard.press('Escape');
      await picker.waitFor({ state: 'detached' });
    });

    test('moves and resizes a phrase with the mouse, with and without snapping', async () => {
      const toolbar = page.getByRole('toolbar', { name: 'Outils de la bande' });
      await toolbar.getByRole('button', { name: 'Aimant' }).click();
      assert.equal(
        await toolbar.getByRole('button', { name: 'Aimant' }).getAttribute('aria-pressed'),
        'false',
      );
      let box = await blockBox(1);
      // 2 px is a click, not a move: it selects the phrase.
      await drag(box.x + box.width / 2, box.y + box.height / 2, 2);
      assert.equal(await entry().inputValue(), '00:00:05:00');
      await drag(box.x + box.width / 2, box.y + box.height / 2, -103);
      // −103 px at 200 px/s, no frame rounding: 4.485 s.
      assert.equal(await entry().inputValue(), '00:00:04:12');

      await toolbar.getByRole('button', { name: 'Aimant' }).click();
      await seekRuler(3);
      box = await blockBox(1);
      // Within 10 px of the playhead at 3 s: the start lands on it.
      await drag(box.x + 20, box.y + box.height / 2, -(1.485 * 200) + 7);
      assert.equal(await entry().inputValue(), '00:00:03:00');

      box = await blockBox(1);
      const handle = blocks().nth(1).locator('[data-handle="end"]');
      const edge = await handle.boundingBox();
      await drag(edge.x + 3, edge.y + edge.height / 2, 100);
      // 5.5 s rounded to the frame at 25 fps: frame 138.
      assert.equal(await exit().inputValue(), '00:00:05:13');
    });

    test('splits and merges with the keyboard, and undoes and redoes', async () => {
      const first = await blockBox(0);
      await page.mouse.click(first.x + first.width / 2, first.y + first.height / 2);
      await seekRuler(1);
      await page.mouse.click(first.x + first.width / 2, first.y + first.height / 2);
      await page.keyboard.press('Alt+s');
      await page.waitForFunction(() => document.querySelectorAll('[data-phrase-row]').length === 3);

      const [a, b] = [await blockBox(0), await blockBox(1)];
      await page.mouse.click(a.x + a.width / 2, a.y + a.height / 2);
      await page.keyboard.down('Control');
      await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
      await page.keyboard.up('Control');
      await page.keyboard.press('Alt+m');
      await page.waitForFunction(() => document.querySelectorAll('[data-phrase-row]').length === 2);

      await page.keyboard.press('Control+z');
      await page.waitForFunction(() => document.querySelectorAll('[data-phrase-row]').length === 3);
      await page.keyboard.press('Control+y');
      await page.waitForFunction(() => document.querySelectorAll('[data-phrase-row]').length === 2);
      await page.getByRole('button', { name: 'Historique' }).click();
      const history = page.getByRole('region', { name: 'Historique' });
      await history.getByText('Répliques fusionnées').waitFor();
      await history.getByText('Réplique séparée').waitFor();
    });

    test('types into a phrase opened by double-click', async () => {
      const first = await blockBox(0);
      await page.mouse.dblclick(first.x + first.width - 4, first.y + first.height / 2);
      const field = page.locator('.inline-editor [role="textbox"]').last();
      await field.waitFor();
      await page.keyboard.press('End');
      await page.keyboard.type(' !');
      await page.keyboard.press('Enter');
      await rows()
        .filter({ hasText: /^.*Bonjour.* !$/ })
        .waitFor({ state: 'attached' });
    });

    test('rebinds a shortcut and uses it', async () => {
      await page.getByRole('button', { name: 'Préférences' }).click();
      const dialog = page.getByRole('dialog', { name: 'Préférences' });
      await dialog.getByRole('button', { name: 'Raccourcis' }).click();
      await dialog.getByLabel('Rechercher un raccourci').fill('signet');
      await dialog.locator('[data-shortcut="addBookmark"] .binding').click();
      await dialog.getByText('Appuyez sur une touche…').waitFor();
      await page.keyboard.press('k');
      await dialog.locator('[data-shortcut="addBookmark"] .binding').getByText('K').waitFor();
      await dialog.getByRole('button', { name: 'Fermer' }).click();
      await page.keyboard.press('k');
      await page.keyboard.press('Control+3');
      await page
        .getByRole('region', { name: 'Repères' })
        .getByRole('button', { name: 'Supprimer le plan' })
        .waitFor();
    });

    test("rebinds the preview's full screen, shows the conflict on the way, and uses it", async () => {
      await page.getByRole('button', { name: 'Préférences' }).click();
      const dialog = page.getByRole('dialog', { name: 'Préférences' });
      await dialog.getByRole('button', { name: 'Raccourcis' }).click();
      await dialog.getByLabel('Rechercher un raccourci').fill('plein écran');
      const row = dialog.locator('[data-shortcut="togglePreviewFullscreen"]');
      await row.locator('.binding').click();
      await page.keyboard.press('s');
      await row.getByText('Conflit : Outil découpe').waitFor();
      await row.locator('.binding').click();
      await page.keyboard.press('Shift+F');
      await row.locator('.binding').getByText('⇧+F').waitFor();
      assert.equal(await row.locator('.conflict').count(), 0);
      await dialog.getByRole('button', { name: 'Fermer' }).click();
      await dialog.waitFor({ state: 'detached' });

      // The transport names the chosen key, and its buttons keep to one line.
      const transport = page.getByRole('toolbar', { name: 'Transport vidéo' });
      const screenButton = transport.getByRole('button', {
        name: 'Afficher la vidéo en plein écran',
      });
      assert.equal(
        await screenButton.getAttribute('data-tooltip'),
        'Afficher la vidéo en plein écran (⇧+F)',
      );
      const nextFrame = transport.getByRole('button', { name: 'Image suivante' });
      assert.equal(await nextFrame.getAttribute('data-tooltip'), 'Image suivante (⇧+↓)');
      const heights = await transport
        .getByRole('button')
        .evaluateAll((buttons) => buttons.map((b) => Math.round(b.getBoundingClientRect().height)));
      assert.equal(new Set(heights).size, 1, `one height for every button: ${heights}`);

      const preview = page.locator('.preview');
      await page.keyboard.press('f');
      await page.keyboard.press('Shift+F');
      await page.locator('.preview[data-fullscreen="true"]').waitFor();
      // The transport's F gives way to the chosen key in the preview too.
      await page.keyboard.press('f');
      await page.keyboard.press('Shift+F');
      await preview.waitFor({ state: 'detached' });
      await page.getByRole('region', { name: 'Bande rythmo' }).waitFor();
    });

    test('opens each panel from the rail and the menus', async () => {
      for (const [tab, region] of [
        ['Dialogues', 'Répliques'],
        ['Rôles', 'Rôles'],
        ['Repères', 'Repères'],
        ['Historique', 'Historique'],
      ]) {
        await page
          .getByRole('navigation', { name: 'Panneaux' })
          .getByRole('button', { name: tab })
          .click();
        await page
          .getByRole(tab === 'Dialogues' ? 'list' : 'region', { name: region })
          .waitFor({ timeout: 10_000 });
      }
      await page.getByRole('button', { name: 'Affichage' }).click();
      await page.getByRole('menuitemcheckbox', { name: 'Inspecteur' }).click();
      await page
        .getByRole('complementary', { name: 'Inspecteur de réplique' })
        .waitFor({ state: 'detached' });
      await page.getByRole('button', { name: 'Affichage' }).click();
      await page.getByRole('menuitem', { name: 'Afficher tous les panneaux' }).click();
      await page.getByRole('complementary', { name: 'Inspecteur de réplique' }).waitFor();
    });

    test('goes from one menu to the next, closes it with Escape and shows each item on one line', async () => {
      const menus = page.getByRole('navigation', { name: 'Menus' });
      await menus.getByRole('button', { name: 'Fichier', exact: true }).click();
      const file = page.getByRole('menu', { name: 'Fichier' });
      await file.waitFor();
      const heights = await file
        .getByRole('menuitem')
        .evaluateAll((items) => items.map((i) => Math.round(i.getBoundingClientRect().height)));
      assert.equal(new Set(heights).size, 1, `one height for every item: ${heights}`);
      // A click on another title opens its menu in place of the first.
      await menus.getByRole('button', { name: 'Édition', exact: true }).click();
      await page.getByRole('menu', { name: 'Édition' }).waitFor();
      assert.equal(await page.getByRole('menu').count(), 1);
      // Escape from the title closes the menu and gives the keys back to the editor.
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });
      await page.keyboard.press('Control+2');
      await page.getByRole('region', { name: 'Rôles' }).waitFor();
    });

    test('"Vérifier les mises à jour…" from the Aide menu says when the check cannot be made', async () => {
      // The download host is a closed port here: the check fails and the user is told.
      const menus = page.getByRole('navigation', { name: 'Menus' });
      await menus.getByRole('button', { name: 'Aide', exact: true }).click();
      await page.getByRole('menuitem', { name: 'Vérifier les mises à jour…' }).click();
      await page
        .getByText('Vérification des mises à jour impossible.')
        .waitFor({ timeout: 30_000 });
    });

    test("draws the waveform of the project's video from its analysis", async () => {
      await page.waitForFunction(
        () =>
          Number(
            document.querySelector('section[aria-label="Bande rythmo"]')?.dataset.waveformTiles,
          ) > 0,
      );
      const projectId = new URL(page.url()).pathname.split('/')[2];
      const deadline = Date.now() + 20_000;
      let info = null;
      while (Date.now() < deadline) {
        info = (await invokeIn(page, 'get_waveform_cache_info', { projectId })).value;
        if (info) break;
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
      assert.ok(info, 'the analysed tiles are kept in the cache');
      assert.deepEqual(
        [path.basename(info.sourcePath), info.tileDuration, info.peaksPerSec, info.totalTiles],
        ['ton.mp4', 30, 500, 1],
      );
      await page.getByRole('button', { name: "Forme d'onde" }).click();
      await page.waitForFunction(
        () =>
          document.querySelector('section[aria-label="Bande rythmo"]')?.dataset.waveformTiles ===
          '0',
      );
      await page.getByRole('button', { name: "Forme d'onde" }).click();
    });

    test('styles the selected characters from the inspector, or the whole text without a selection', async () => {
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Dialogues' })
        .click();
      await rows().filter({ hasText: 'Salut' }).click();
      const text = inspectorText();
      await until(async () => (await text.textContent()) === 'Salut');
      const [bold, italic, underline] = styleButtons();
      const pressed = (button, state) =>
        until(async () => (await button.getAttribute('aria-pressed')) === String(state));
      await selectCharacters(text, 0, 3);
      await bold.click();
      await pressed(bold, true);
      await page.keyboard.press('Control+i');
      await pressed(italic, true);
      // The caret past the styled characters stands outside their styles.
      await selectCharacters(text, 4, 4);
      await pressed(bold, false);
      await underline.click();
      await pressed(underline, true);

      await page.keyboard.press('Control+s');
      const saved = await until(() => {
        const doc = JSON.parse(readFileSync(userFile, 'utf8'));
        const phrase = doc.phrases.find((p) => p.text === 'Salut');
        return phrase?.formatting.hasUnderline ? phrase : null;
      });
      assert.deepEqual(saved.segments[0].runs, [
        { start: 0, end: 3, bold: true, italic: true, underline: true },
        { start: 3, end: 5, underline: true },
      ]);
    });

    test("writes the inspector's waiting timecodes before a save or a mode change, a refused one keeping the mode", async () => {
      // A timecode change waits 400 ms before it is written: each step below acts right after
      // typing (one input event apart), so the change is still waiting when it acts.
      await rows().filter({ hasText: 'Salut' }).click();
      const inspector = page.getByRole('complementary', { name: 'Inspecteur de réplique' });
      const exitField = inspector.getByRole('group', { name: 'Sortie' }).getByLabel('Heures');
      const frames = (timecode) =>
        timecode.split(':').reduce((total, part, i) => total * (i === 3 ? 25 : 60) + Number(part));
      const timecodeOf = (count) =>
        [
          Math.floor(count / 90000),
          Math.floor(count / 1500) % 60,
          Math.floor(count / 25) % 60,
          count % 25,
        ]
          .map((n) => String(n).padStart(2, '0'))
          .join(':');
      const start = frames(await until(() => entry().inputValue()));
      const savedEnd = () =>
        JSON.parse(readFileSync(userFile, 'utf8')).phrases.find((p) => p.text === 'Salut').endTime;

      await exitField.fill(timecodeOf(start + 35));
      await page.keyboard.press('Control+s');
      await until(() => Math.abs(savedEnd() - (start + 35) / 25) < 1e-6);

      const previewButton = page.getByRole('button', { name: 'Aperçu' });
      const box = await previewButton.boundingBox();
      const clickPreview = () => page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await exitField.fill(timecodeOf(start));
      await clickPreview();
      await page
        .getByText(
          'Timecodes refusés : la réplique doit durer au moins 0,05 s et finir dans la vidéo.',
        )
        .first()
        .waitFor();
      await until(async () => (await exit().inputValue()) === timecodeOf(start + 35));
      // The refusal and the kept mode come from the same click: one frame later nothing moved.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      assert.equal(await previewButton.getAttribute('aria-pressed'), 'false');
      assert.equal(await page.locator('.preview').count(), 0);

      await exitField.fill(timecodeOf(start + 40));
      await clickPreview();
      await page.locator('.preview').waitFor();
      await previewButton.click();
      await page.getByRole('region', { name: 'Bande rythmo' }).waitFor();
      await until(async () => (await exit().inputValue()) === timecodeOf(start + 40));
    });

    test("types into the inspector's text, bolds characters with Ctrl+B and finds them bold once reopened from the file", async () => {
      await seekRuler(7.5);
      await typeNewPhrase('Merci');
      await rows().filter({ hasText: 'Merci' }).click();
      const text = inspectorText();
      await until(async () => (await text.textContent()) === 'Merci');
      await text.click();
      await page.keyboard.press('End');
      await page.keyboard.type(' beaucoup');
      await page.keyboard.press('Enter');
      await rows().filter({ hasText: 'Merci beaucoup' }).waitFor();
      assert.equal(
        await text.evaluate((el) => el.innerText.includes('\n')),
        false,
        'Enter adds no line',
      );

      // The typing is one step of the history.
      await page.keyboard.press('Control+z');
      await rows()
        .filter({ hasText: /^.*Merci$/ })
        .waitFor();
      await until(async () => (await text.textContent()) === 'Merci');
      // It was the project's undo, not the field's own: the history can redo it.
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Historique' })
        .click();
      const history = page.getByRole('region', { name: 'Historique' });
      await history.getByRole('button', { name: 'Rétablir' }).click({ timeout: 10_000 });
      await until(async () => (await text.textContent()) === 'Merci beaucoup');
      await history.getByRole('button', { name: 'Annuler', exact: true }).click();
      await until(async () => (await text.textContent()) === 'Merci');

      // A rich paste brings its text, none of its styles.
      await page.evaluate(() =>
        navigator.clipboard.write([
          new ClipboardItem({
            'text/html': new Blob(['<b>très</b> <i>bien</i><p>!</p>'], { type: 'text/html' }),
            'text/plain': new Blob(['très bien\n!'], { type: 'text/plain' }),
          }),
        ]),
      );
      await text.click();
      await page.keyboard.press('End');
      await page.keyboard.type(' ');
      await page.keyboard.press('Control+v');
      await until(async () => (await text.textContent()) === 'Merci très bien !');
      assert.equal(await text.locator('b, i, p, [style]').count(), 0, 'no style pasted');
      const plain = await inkOf('Merci très bien !');

      await selectCharacters(text, 0, 5);
      await page.keyboard.press('Control+b');
      const boldPiece = text.locator('span[style*="font-weight"]');
      await until(async () => (await boldPiece.textContent()) === 'Merci');
      await page.keyboard.press('Control+s');
      await page.getByText('Toutes les modifications sont enregistrées').waitFor();
      const saved = JSON.parse(readFileSync(userFile, 'utf8')).phrases.find((p) =>
        p.text.startsWith('Merci'),
      );
      assert.equal(saved.text, 'Merci très bien !');
      assert.deepEqual(
        saved.segments.flatMap((s) => s.runs ?? []),
        [{ start: 0, end: 5, bold: true }],
      );

      await page.getByRole('button', { name: 'Bibliothèque' }).click();
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      await page
        .locator('[data-project-id]')
        .filter({ hasText: 'Montage' })
        .getByRole('button', { name: 'Montage' })
        .click();
      await page.getByRole('heading', { name: 'Montage', level: 2 }).waitFor();
      // The project opens again on the tab it was left on, the history.
      await page.getByRole('region', { name: 'Historique' }).waitFor();
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Dialogues' })
        .click();
      await rows().filter({ hasText: 'Merci très bien !' }).click();
      await until(
        async () =>
          (await inspectorText().locator('span[style*="font-weight"]').textContent()) === 'Merci',
      );
      // Bold letters lay more ink on the band than the same text drawn plain.
      const bolded = await inkOf('Merci très bien !');
      assert.ok(bolded > plain * 1.1, `ink of the phrase: ${plain} plain, ${bolded} with bold`);
    });

    test('saves with Ctrl+S and the file holds the band', async () => {
      await page.keyboard.press('Control+s');
      await page.getByText('Toutes les modifications sont enregistrées').waitFor();
      const saved = JSON.parse(readFileSync(userFile, 'utf8'));
      const texts = saved.phrases.map((p) => p.text).sort();
      assert.equal(texts.length, 3);
      assert.match(texts[0], /^Bonjour.* !$/);
      assert.deepEqual(texts.slice(1), ['Merci très bien !', 'Salut']);
      assert.equal(saved.bookmarks.length, 1);
      assert.deepEqual(pageErrors, []);
    });

    test('draws the text bold in the inspector of a project made with every letter bold', async () => {
      await page.keyboard.press('Control+,');
      const dialog = page.getByRole('dialog', { name: 'Préférences' });
      await dialog.getByRole('button', { name: /^Timeline/ }).click();
      await dialog.getByRole('switch', { name: 'Nouveaux projets en gras' }).check();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      await page.getByRole('button', { name: 'Bibliothèque' }).click();
      await createProject(page, {
        name: 'Gras',
        video,
        file: path.join(fresh.home, 'Gras.zezera'),
      });
      await page.getByRole('heading', { name: 'Gras', level: 2 }).waitFor();
      await typeFirstPhrase(page, 'Fort');
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Dialogues' })
        .click();
      await rows().filter({ hasText: 'Fort' }).click();
      const text = inspectorText();
      await until(async () => (await text.textContent()) === 'Fort');
      assert.equal(await text.evaluate((el) => getComputedStyle(el.firstChild).fontWeight), '700');
      assert.equal(
        await text.locator('[style]').count(),
        0,
        'bold for the whole field, no bold piece',
      );
      const saved = JSON.parse(readFileSync(path.join(fresh.home, 'Gras.zezera'), 'utf8'));
      assert.equal(saved.export.forceBoldAll, true);
    });

    test('offers no waveform for a video without sound', async () => {
      const silent = path.join(fresh.home, 'muette.mp4');
      // prettier-ignore
      execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i',
        'testsrc=size=160x90:rate=25:duration=4', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', silent]);
      await toLibraryDiscarding(page);
      await createProject(page, {
        name: 'Muette',
        video: silent,
        file: path.join(fresh.home, 'Muette.zezera'),
      });
      const waveform = page.getByRole('button', { name: "Forme d'onde" });
      await until(() => waveform.isDisabled());
      assert.equal(await waveform.getAttribute('aria-pressed'), 'false');
      assert.equal(
        await waveform.getAttribute('data-tooltip'),
        "La vidéo n'a pas de son : aucune forme d'onde à afficher",
      );
    });
  },
);
