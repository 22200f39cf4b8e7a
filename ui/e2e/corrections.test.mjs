// End to end: French spelling and grammar on the band, in the real program. A misspelled word
// typed in a phrase is marked and its French suggestions offered by a right click; grammar is
// switched on from the "Corrections" panel, its runtime installed from the download host's
// stand-in (whose LanguageTool stand-in then runs for real), and a grammar suggestion accepted.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium and ffmpeg.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  bin,
  ffmpegMissing,
  freshHome,
  launchChromium,
  signalFfmpeg,
  startBridge,
  startDownloadHost,
  startSoundServer,
  stopProcess,
} from './support.mjs';
import { bandLocators, createFirstRole, createProject, makeToneVideo } from './band-support.mjs';

/** Waits until `file` holds `text`, as the page writes it in the background. */
async function waitForFile(file, text) {
  for (let tries = 0; tries < 100; tries++) {
    if (existsSync(file) && readFileSync(file, 'utf8').replace(/\s/g, '') === text) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`${file} never held ${text}`);
}

/** How many wavy marks of `kind` ("spelling" or "grammar") the text being edited shows. */
function marked(page, kind) {
  return page.locator(`.inline-editor [data-${kind}-mark]`).count();
}

/**
 * Where `word` shows in the text being edited (its centre) and whether a spelling mark lies
 * right under it, from its left to its right end.
 */
function markUnder(page, word) {
  return page.evaluate((word) => {
    const marks = [...document.querySelectorAll('.inline-editor [data-spelling-mark]')].map((m) =>
      m.getBoundingClientRect(),
    );
    for (const field of document.querySelectorAll('.inline-editor [role="textbox"]')) {
      const walker = document.createTreeWalker(field, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.textContent.indexOf(word);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + word.length);
        const box = range.getBoundingClientRect();
        const under = marks.some(
          (m) =>
            Math.abs(m.left - box.left) < 1.5 &&
            Math.abs(m.right - box.right) < 1.5 &&
            m.top >= box.top,
        );
        return { x: box.x + box.width / 2, y: box.y + box.height / 2, under };
      }
    }
    return null;
  }, word);
}

describe(
  'spelling and grammar in the editor',
  { timeout: 180_000, skip: ffmpegMissing('the corrections test needs it to make its video') },
  () => {
    let fresh, host, child, sound, browser, page;
    const pageErrors = [];

    before(async () => {
      if (!existsSync(bin))
        throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
      fresh = freshHome('velmiran-corrections-');
      const video = makeToneVideo(fresh.home);
      host = startDownloadHost();
      sound = await startSoundServer();
      const started = startBridge({
        ...fresh.env,
        ...sound.env,
        ...(await host.env),
      });
      child = started.child;
      browser = await launchChromium();
      page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
      page.on('pageerror', (err) => pageErrors.push(err.message));
      await page.goto(await started.address);
      await createProject(page, {
        name: 'Orthographe',
        video,
        file: path.join(fresh.home, 'Orthographe.zezera'),
      });
      await createFirstRole(page);
    });

    after(async () => {
      await browser?.close();
      if (child) await stopProcess(child);
      host?.child.kill();
      await sound?.stop();
      if (fresh) rmSync(fresh.home, { recursive: true, force: true });
    });

    test('a misspelled word is marked and corrected from its French suggestions', async () => {
      await page.keyboard.press('Enter');
      const field = page.locator('.inline-editor [role="textbox"]').first();
      await field.waitFor();
      await page.keyboard.type("Il reste l'homme dans la maisonn");
      await page.locator('.inline-editor [data-spelling-mark]').first().waitFor();
      assert.equal(await marked(page, 'spelling'), 1, 'only "maisonn" is flagged');

      const box = await markUnder(page, 'maisonn');
      assert.equal(box.under, true, 'the mark lies under "maisonn"');
      await page.mouse.click(box.x, box.y, { button: 'right' });
      const menu = page.getByRole('menu', { name: 'Corrections proposées' });
      await menu.getByText('Orthographe').waitFor();
      const suggestions = await menu.getByRole('menuitem').allTextContents();
      assert.ok(suggestions.map((s) => s.trim()).includes('maison'), suggestions.join(', '));
      await menu.getByRole('menuitem', { name: 'maison', exact: true }).click();

      assert.equal((await field.textContent()).trim(), "Il reste l'homme dans la maison");
      await page.locator('.inline-editor [data-spelling-mark]').waitFor({ state: 'detached' });
      await page.keyboard.press('Enter');
      await field.waitFor({ state: 'detached' });
      await page.keyboard.press('Control+1');
      await bandLocators(page)
        .rows()
        .filter({ hasText: "Il reste l'homme dans la maison" })
        .waitFor();
    });

    test('grammar is installed from the panel and a suggestion accepted', async () => {
      await page.keyboard.press('End');
      await page.keyboard.press('Enter');
      const field = page.locator('.inline-editor [role="textbox"]').first();
      await field.waitFor();
      await page.keyboard.type('Demain, il va a Paris.');
      await page.keyboard.press('Enter');
      await field.waitFor({ state: 'detached' });

      await page.getByRole('button', { name: 'Corrections', exact: true }).click();
      const panel = page.getByRole('region', { name: 'Corrections' });
      await panel.getByText('0 réplique · 0 erreur', { exact: true }).waitFor();
      await panel
        .getByRole('button', { name: '+ Activer aussi la correction grammaticale' })
        .click();
      const dialog = page.getByRole('dialog', { name: 'Activer la correction grammaticale' });
      await dialog.getByText(/téléchargement unique d'environ 0 Mo/).waitFor();
      await dialog.getByRole('button', { name: 'Télécharger & activer' }).click();

      const card = panel.locator('[data-correction-issue]').filter({ hasText: '« a »' });
      await card.waitFor({ timeout: 60_000 });
      await card.getByText('grammaire').waitFor();
      await card.getByText('Confusion probable entre « a » (verbe avoir) et « à »').waitFor();
      await panel.getByText('1 réplique · 1 erreur', { exact: true }).waitFor();
      await card.getByRole('button', { name: 'à', exact: true }).click();

      await card.waitFor({ state: 'detached' });
      await panel.getByText('0 réplique · 0 erreur', { exact: true }).waitFor();
      await page.getByRole('button', { name: /^Dialogues/ }).click();
      await bandLocators(page).rows().filter({ hasText: 'Demain, il va à Paris.' }).waitFor();
      assert.deepEqual(pageErrors, []);
    });

    test('a word added to the dictionary in the preferences is no longer flagged', async () => {
      await page.keyboard.press('Control+,');
      const dialog = page.getByRole('dialog', { name: 'Préférences' });
      await dialog.getByRole('button', { name: /^Correction/ }).click();
      const search = dialog.getByLabel('Rechercher ou ajouter un mot…');
      await search.fill(' Vlastrom ');
      await search.press('Enter');
      await dialog.getByText('1 mot', { exact: true }).waitFor();
      await dialog.getByRole('button', { name: 'Retirer vlastrom' }).waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      const saved = path.join(fresh.appData, 'settings', 'custom-dictionary.json');
      await waitForFile(saved, '["vlastrom"]');

      await page.getByRole('button', { name: /^Dialogues/ }).click();
      await page.keyboard.press('End');
      await page.keyboard.press('Enter');
      const field = page.locator('.inline-editor [role="textbox"]').first();
      await field.waitFor();
      await page.keyboard.type('Vlastrom arrivee');
      await page.locator('.inline-editor [data-spelling-mark]').first().waitFor();
      assert.equal(await marked(page, 'spelling'), 1);
      assert.equal((await markUnder(page, 'arrivee')).under, true);
      await page.keyboard.press('Escape');
    });

    test('opening a project checks its phrases at once, its progress in the status bar', async () => {
      await page.getByRole('button', { name: 'Bibliothèque' }).click();
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      // What the status bar's analysis says, each text once, as the page draws it.
      await page.evaluate(() => {
        window.__analysisSeen = [];
        new MutationObserver(() => {
          const shown = document.querySelector('.status-bar .analysis')?.textContent;
          const text = shown?.replace(/\s+/g, ' ').trim();
          if (text && window.__analysisSeen.at(-1) !== text) window.__analysisSeen.push(text);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      // A copy is another project: its phrases have never been checked.
      const tile = (name) =>
        page
          .locator('[data-project-id]')
          .filter({ has: page.getByRole('button', { name, exact: true }) });
      await tile('Orthographe').getByRole('button', { name: 'Actions du projet' }).click();
      await page.getByRole('menu').getByRole('menuitem', { name: 'Dupliquer' }).click();
      await tile('Orthographe (copie)')
        .getByRole('button', { name: 'Orthographe (copie)' })
        .click();
      await page.getByRole('region', { name: 'Bande rythmo' }).waitFor();
      await page.waitForFunction(
        () => window.__analysisSeen.length > 0 && !document.querySelector('.status-bar .analysis'),
      );
      const seen = await page.evaluate(() => window.__analysisSeen);
      const counts = seen.map((text) => {
        const match = /^Analyse grammaire… (\d+)\/(\d+) Annuler l'analyse$/.exec(text);
        assert.ok(match, text);
        return [Number(match[1]), Number(match[2])];
      });
      // Spelling first, over every text of the project, then grammar over the texts not checked
      // yet, each counted up to its total.
      const saved = JSON.parse(readFileSync(path.join(fresh.home, 'Orthographe.zezera'), 'utf8'));
      const texts = new Set(saved.phrases.map((p) => p.text).filter((t) => t.trim()));
      assert.deepEqual(counts[0], [0, texts.size], seen.join(' | '));
      assert.ok(
        counts.every(([done, total]) => total <= texts.size && done <= total),
        seen.join(' | '),
      );
      assert.equal(
        await page.locator('.status-bar').getByText('non enregistré').count(),
        0,
        'opening changes nothing',
      );
    });

    test('"Annuler l\'analyse" stops the scan of the project just opened', async () => {
      await page.getByRole('button', { name: 'Bibliothèque' }).click();
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      // The grammar server held: the new copy's scan waits on its first grammar checks.
      const server = `grammar_server\\.py .*--config ${fresh.appData}`;
      assert.ok(signalFfmpeg(server, 'STOP'), 'the grammar server runs');
      try {
        const card = page.locator('[data-project-id]').filter({
          has: page.getByRole('button', { name: 'Orthographe', exact: true }),
        });
        await card.getByRole('button', { name: 'Actions du projet' }).click();
        await page.getByRole('menu').getByRole('menuitem', { name: 'Dupliquer' }).click();
        // Both copies bear one name; their cards tell them apart by their files.
        await page
          .locator('[data-project-id]')
          .filter({ hasText: 'Orthographe (copie 2).zezera' })
          .getByRole('button', { name: 'Orthographe (copie)', exact: true })
          .click();
        const analysis = page.locator('.status-bar .analysis');
        await analysis.getByText(/^Analyse grammaire… 0\/\d+$/).waitFor();
        await analysis.getByRole('button', { name: "Annuler l'analyse" }).click();
        // Gone while the server still holds every check: the scan was stopped, not finished.
        await analysis.waitFor({ state: 'detached' });
      } finally {
        signalFfmpeg(server, 'CONT');
      }
      assert.deepEqual(pageErrors, []);
    });

    test("the system's dictation is offered in the inspector and its refusal said", async () => {
      await bandLocators(page).rows().filter({ hasText: 'Demain, il va à Paris.' }).click();
      const inspector = page.getByRole('complementary', { name: 'Inspecteur de réplique' });
      await inspector.getByRole('button', { name: 'Dicter avec le système' }).click();
      await page.getByText("La dictée du système n'a pas pu démarrer.").waitFor();
      assert.equal(
        await inspector
          .getByRole('textbox', { name: 'Texte de la réplique' })
          .evaluate((el) => el === document.activeElement),
        true,
      );
    });
  },
);
