// End to end: two members on one cloud project, each in their own copy of the real program (own
// profile, own browser bridge) and their own Chromium page, against the cloud stand-in's room.
// Needs the native build with the test hooks (VELMIRAN_BIN), /usr/bin/chromium.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { createRequire } from 'node:module';
import { launchCloud } from '../../testing/cloud/harness.mjs';
import { openLink, sendOnRoom, startSignedIn, waitForAvatar } from './cloud-support.mjs';
import { makeCutVideo } from './band-support.mjs';
import { createDubbingProject } from './dubbing-project.mjs';
import { bin, invokeIn, launchChromium, startSoundServer } from './support.mjs';

const WebSocket = createRequire(import.meta.url)('ws');

/** Goes to `timecode` with Ctrl+G. */
async function goTo(page, timecode) {
  await page.keyboard.press('Control+g');
  const dialog = page.getByRole('dialog', { name: 'Aller au timecode' });
  await dialog.getByLabel('Heures').fill(timecode);
  await dialog.getByRole('button', { name: 'Aller' }).click();
  await dialog.waitFor({ state: 'detached' });
}

/** Chooses `item` in the menu of the presence bar's button `name`. */
async function presenceMenu(page, name, item) {
  await page
    .getByRole('group', { name: /connectés?$|seul sur ce projet$/ })
    .getByRole('button', { name, exact: true })
    .click();
  await page.getByRole('menuitem', { name: item }).click();
}

/** Waits for a condition (up to `ms`, 5 s by default), checked every 100 ms; answers its value. */
async function until(condition, what, ms = 5_000) {
  for (let i = 0; i < ms / 100; i++) {
    const value = await condition();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`timed out: ${what}`);
}

describe('live collaboration between two members', { timeout: 120_000 }, () => {
  let cloud;
  let sound;
  let browser;
  let projectId;
  const members = {};

  async function startMember(key, userId, name) {
    const prefix = `velmiran-collab-${key}-`;
    members[key] = await startSignedIn(browser, cloud, { prefix, userId, name, env: sound.env });
    return members[key];
  }

  const renameIn = async (page, name) => {
    await page.getByLabel('Nom dans le projet').fill(name);
    await page.getByRole('button', { name: 'Renommer', exact: true }).click();
  };
  const shownName = (page) => page.getByRole('heading', { level: 2 });

  before(async () => {
    if (!existsSync(bin)) throw new Error(`native program not found at ${bin}`);
    cloud = await launchCloud();
    await cloud.control('POST', 'users', {
      id: 'u-ana',
      name: 'Ana Roy',
      email: 'ana@example.test',
      image: '/avatars/u-ana.svg',
    });
    await cloud.control('POST', 'users', {
      id: 'u-ben',
      name: 'Ben Sy',
      email: 'ben@example.test',
      image: '/avatars/u-ben.svg',
    });
    // One sound server for both programs: the owner's video plays in each.
    sound = await startSoundServer();
    browser = await launchChromium();
    const ana = await startMember('ana', 'u-ana', 'Ana Roy');
    // The welcome shows the account's picture from the service.
    assert.equal(ana.welcomePicture, `${cloud.origin}/avatars/u-ana.svg`);

    // Ana puts a new project in the cloud and makes Ben an editor of it.
    await ana.page.getByRole('button', { name: 'Nouveau projet' }).click();
    const dialog = ana.page.getByRole('dialog', { name: 'Un nouveau projet vous attend.' });
    await dialog.getByLabel('Nom du projet').fill('Épisode commun');
    await dialog
      .getByLabel('Emplacement')
      .fill(path.join(ana.fresh.home, 'Films', 'Épisode commun'));
    await dialog.getByRole('button', { name: 'Créer le projet' }).click();
    await ana.page.waitForURL(/\/zezera\/[^/]+\/edit$/);
    projectId = /\/zezera\/([^/]+)\/edit$/.exec(ana.page.url())[1];
    await ana.page.getByRole('button', { name: 'Bibliothèque', exact: true }).click();
    const tile = ana.page
      .locator('[data-project-id]')
      .filter({ has: ana.page.getByRole('button', { name: 'Épisode commun', exact: true }) });
    // A project only on this machine has no team: its team view offers to put it in the cloud.
    await tile.getByRole('button', { name: 'Actions du projet' }).click();
    await ana.page.getByRole('menu').getByRole('menuitem', { name: 'Équipe…' }).click();
    const team = ana.page.getByRole('dialog', { name: 'Équipe' });
    await team
      .getByText(
        "Ce projet n'existe que sur cet appareil. Mettez-le dans le cloud pour inviter des personnes.",
        { exact: true },
      )
      .waitFor();
    await team.getByRole('button', { name: 'Mettre dans le cloud' }).click();
    await ana.page.getByText('Projet mis dans le cloud.', { exact: true }).first().waitFor();
    await team.waitFor({ state: 'detached' });
    await cloud.control('POST', 'room/member', { projectId, userId: 'u-ben', role: 'editor' });

    const ben = await startMember('ben', 'u-ben', 'Ben Sy');
    for (const member of [ana, ben]) {
      await member.page.getByRole('button', { name: 'Tous les projets', exact: true }).click();
      await member.page
        .getByRole('button', { name: /^Épisode commun/ })
        .first()
        .click();
      await member.page.waitForURL(/\/edit$/);
    }
  });

  after(async () => {
    await browser?.close();
    for (const member of Object.values(members)) {
      await member.stop();
    }
    await cloud?.stop();
    await sound?.stop();
  });

  test('both members see each other and an edit in one page appears in the other', async () => {
    const { ana, ben } = members;
    await ana.page.getByRole('group', { name: '1 collaborateur connecté' }).waitFor();
    await ben.page.getByRole('group', { name: '1 collaborateur connecté' }).waitFor();
    await ben.page
      .getByRole('group', { name: '1 collaborateur connecté' })
      .locator('[data-tooltip*="Ana Roy · Lecture libre"]')
      .waitFor();
    // Each one's presence bar shows the other's picture from the service.
    await waitForAvatar(
      ben.page.getByRole('group', { name: '1 collaborateur connecté' }),
      'u-ana',
      cloud.origin,
    );
    await waitForAvatar(
      ana.page.getByRole('group', { name: '1 collaborateur connecté' }),
      'u-ben',
      cloud.origin,
    );
    await presenceMenu(ben.page, 'Ana Roy', 'Aller à sa position');

    await renameIn(ana.page, 'Épisode commun (VF)');
    await shownName(ben.page).filter({ hasText: 'Épisode commun (VF)' }).waitFor();
    const room = await cloud.control('GET', `room/${projectId}`);
    assert.equal(room.content.meta.name, 'Épisode commun (VF)');
    assert.deepEqual(room.connections.sort(), ['u-ana', 'u-ben']);
    // The room keeps the changes: the header says so, and so does saving by hand.
    const kept = 'Déjà enregistré automatiquement en séance collaborative.';
    await ana.page.getByRole('main').getByRole('status').getByText(kept, { exact: true }).waitFor();
    const statusBar = ana.page.locator('footer.status-bar');
    await statusBar.getByText('Épisode commun (VF)', { exact: true }).waitFor();
    assert.equal(await statusBar.getByText('non enregistré').count(), 0);
    await ana.page.keyboard.press('Control+s');
    await ana.page.getByRole('list').getByText(kept, { exact: true }).waitFor();
  });

  test('an edit made while the room is down reaches the other member after the reconnection', async () => {
    const { ana, ben } = members;
    // Refuse reconnections for a moment, then drop both sockets.
    await cloud.control('POST', 'fail', { method: 'WS', path: '/room$', status: 503, times: 2 });
    await cloud.control('POST', 'room/drop', { projectId });
    await renameIn(ben.page, 'Titre choisi hors connexion');
    await shownName(ana.page).filter({ hasText: 'Titre choisi hors connexion' }).waitFor({
      timeout: 20_000,
    });
    const room = await cloud.control('GET', `room/${projectId}`);
    assert.equal(room.content.meta.name, 'Titre choisi hors connexion');
    await ana.page.getByRole('group', { name: '1 collaborateur connecté' }).waitFor();
    assert.deepEqual([...ana.errors, ...ben.errors], []);
  });

  test('a phrase one member edits is locked for the other', async () => {
    const { ana, ben } = members;
    const role = {
      id: 'r-1',
      name: 'MARC',
      color: '#3366cc',
      font: 'sans-serif',
      isVisible: true,
      sortOrder: 0,
    };
    const phrase = {
      id: 'ph-1',
      startTime: 1,
      endTime: 3,
      startTC: '00:00:01:00',
      endTC: '00:00:03:00',
      text: 'Bonjour à tous',
      roleId: 'r-1',
      trackId: 0,
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
      segments: [{ text: 'Bonjour à tous', startTime: 1, endTime: 3 }],
    };
    const { bearer } = await cloud.control('POST', 'tokens', { userId: 'u-ana' });
    await sendOnRoom(cloud.origin, projectId, bearer, [
      { opId: 'e2e-role', entity: 'role', action: 'upsert', id: 'r-1', data: role },
      { opId: 'e2e-phrase', entity: 'phrase', action: 'upsert', id: 'ph-1', data: phrase },
    ]);
    const block = (page) => page.locator('[data-band-phrase="ph-1"]');
    await block(ana.page).waitFor();
    await block(ben.page).waitFor();

    // Selecting a phrase adds its tools to the band's toolbar, which may move the band: select
    // it first, then open it.
    await block(ana.page).click();
    await block(ana.page).dblclick();
    await ben.page.locator('[data-band-phrase="ph-1"] [data-phrase-lock]').waitFor();
    await waitForAvatar(
      ben.page.locator('[data-band-phrase="ph-1"] [data-phrase-lock]'),
      'u-ana',
      cloud.origin,
    );
    assert.equal(
      await ben.page.locator('[data-phrase-lock]').getAttribute('data-tooltip'),
      'Ana Roy édite cette réplique.',
    );
    await block(ben.page).click();
    await block(ben.page).dblclick();
    await ben.page.getByText('Ana Roy édite cette réplique.', { exact: true }).first().waitFor();
    assert.equal(await block(ben.page).count(), 1, 'no text editor opened on the locked phrase');
    assert.equal(
      await ben.page.evaluate(() => String(getSelection())),
      '',
      'the double click selected no text of the page',
    );
    assert.deepEqual((await cloud.control('GET', `room/${projectId}`)).locks, {
      'ph-1': { userId: 'u-ana', name: 'Ana Roy' },
    });

    // Nor can he drag it.
    const box = await block(ben.page).boundingBox();
    await ben.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await ben.page.mouse.down();
    await ben.page.mouse.move(box.x + box.width / 2 + 80, box.y + box.height / 2, { steps: 8 });
    await ben.page.mouse.up();
    await ben.page.waitForTimeout(1_000);
    const stayed = (await cloud.control('GET', `room/${projectId}`)).content.phrases[0];
    assert.equal(stayed.startTime, 1, 'the locked phrase did not move');
    assert.equal((await block(ben.page).boundingBox()).x, box.x);

    // Nor cut its text with the split tool.
    await ben.page.keyboard.press('s');
    const splitTool = ben.page
      .getByRole('toolbar', { name: 'Outils de la bande' })
      .getByRole('button', { name: 'Segmenter', exact: true });
    await ben.page.locator('[aria-pressed="true"]').and(splitTool).waitFor();
    await ben.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await ben.page.waitForTimeout(1_000);
    const uncut = (await cloud.control('GET', `room/${projectId}`)).content.phrases[0];
    assert.equal(uncut.segments.length, 1, 'the locked phrase was not cut');
    await ben.page.keyboard.press('s');
    await ben.page.locator('[aria-pressed="false"]').and(splitTool).waitFor();

    // Ben takes the phrase over: Ana's editor closes and his opens.
    await ben.page
      .getByRole('button', { name: 'Reprendre la réplique éditée par Ana Roy' })
      .click();
    const ask = ben.page.getByRole('alertdialog', { name: 'Interrompre Ana Roy ?' });
    await ask.getByRole('button', { name: 'Oui', exact: true }).click();
    const inlineEditor = (page) => page.locator('.inline-editor[data-band-phrase="ph-1"]');
    await inlineEditor(ben.page).waitFor();
    await ana.page.getByText('Ben Sy a repris cette réplique.', { exact: true }).first().waitFor();
    await inlineEditor(ana.page).waitFor({ state: 'detached' });
    assert.deepEqual((await cloud.control('GET', `room/${projectId}`)).locks, {
      'ph-1': { userId: 'u-ben', name: 'Ben Sy' },
    });
    await ben.page.keyboard.press('Escape');
    await inlineEditor(ben.page).waitFor({ state: 'detached' });
    await until(
      async () => Object.keys((await cloud.control('GET', `room/${projectId}`)).locks).length === 0,
      'the lock is released when Ben finishes',
    );
  });

  test("the inspector's text holds the phrase's lock while it has the focus", async () => {
    const { ana, ben } = members;
    const inspector = (page) => page.getByRole('complementary', { name: 'Inspecteur de réplique' });
    const text = (page) => inspector(page).getByRole('textbox', { name: 'Texte de la réplique' });
    const locks = async () => (await cloud.control('GET', `room/${projectId}`)).locks;
    await ana.page.locator('[data-band-phrase="ph-1"]').click();
    await ben.page.locator('[data-band-phrase="ph-1"]').click();
    await until(async () => (await text(ben.page).getAttribute('aria-disabled')) === 'false');

    await text(ana.page).click();
    await until(
      async () => (await locks())['ph-1']?.userId === 'u-ana',
      'the focused text takes the lock',
    );
    await inspector(ben.page).getByText('Ana Roy édite cette réplique.', { exact: true }).waitFor();
    await until(async () => (await text(ben.page).getAttribute('aria-disabled')) === 'true');
    assert.equal(await text(ben.page).getAttribute('contenteditable'), 'false');

    // Leaving the field frees the phrase for the other member.
    await inspector(ana.page).getByText('Réplique sélectionnée').click();
    await until(
      async () => Object.keys(await locks()).length === 0,
      'the lock is released when the text loses the focus',
    );
    await until(async () => (await text(ben.page).getAttribute('aria-disabled')) === 'false');
  });

  test('a summon reaches the other member with a way to go there', async () => {
    const { ana, ben } = members;
    await presenceMenu(ben.page, 'Session', 'Appeler tout le monde');
    await ben.page
      .getByText('Appel envoyé aux collaborateurs connectés.', { exact: true })
      .first()
      .waitFor();
    await ana.page
      .getByText(/^Ben Sy vous appelle à \d\d:\d\d:\d\d:\d\d$/)
      .first()
      .waitFor();
    await ana.page.getByRole('button', { name: 'Y aller' }).first().click();
  });

  test("a follower's playhead keeps step with the followed member's until taking over", async () => {
    const { ana, ben } = members;
    const position = (page) => page.getByLabel('Position', { exact: true });
    await presenceMenu(ben.page, 'Ana Roy', 'Suivre Ana Roy');
    await ana.page
      .getByRole('group', { name: '1 collaborateur connecté' })
      .locator('[data-tooltip*="Ben Sy · Suit votre lecture"]')
      .waitFor();
    // Ana's own playhead carries Ben's avatar; Ben sees Ana's marker on his band.
    await ana.page.locator('[data-peer-marker="u-ana"]').waitFor();
    await ben.page
      .locator('[data-tooltip*="Ana Roy · Vous suivez cette personne"]')
      .first()
      .waitFor();
    assert.equal(
      await ben.page.locator('[data-peer-marker="u-ana"]').getAttribute('data-tooltip'),
      'Ana Roy · Vous suivez cette personne',
    );

    await goTo(ana.page, '00:00:07:00');
    await until(
      async () => (await position(ben.page).textContent()) === '00:00:07:00',
      "Ben's playhead follows Ana's",
    );

    await goTo(ben.page, '00:00:02:00');
    await ben.page
      .getByText('Vous avez repris la main : suivi arrêté.', { exact: true })
      .first()
      .waitFor();
    await goTo(ana.page, '00:00:09:00');
    await ben.page.waitForTimeout(1_500);
    assert.equal(await position(ben.page).textContent(), '00:00:02:00');

    // The keyboard follows the only other member, and stops.
    await ben.page.keyboard.press('Shift+Alt+F');
    await until(
      async () => (await position(ben.page).textContent()) === '00:00:09:00',
      'Ben follows Ana again from the keyboard',
    );
    await ben.page.keyboard.press('Shift+Alt+F');
    await ana.page
      .getByRole('group', { name: '1 collaborateur connecté' })
      .locator('[data-tooltip*="Ben Sy · Lecture libre"]')
      .waitFor();
    assert.deepEqual([...ana.errors, ...ben.errors], []);
  });
  test("a shared playback session drives the joined member's playhead until the host ends it", async () => {
    const { ana, ben } = members;
    const position = (page) => page.getByLabel('Position', { exact: true });
    await presenceMenu(ana.page, 'Session', 'Démarrer la session');
    await ben.page.getByText('Ana Roy a démarré une session.', { exact: true }).first().waitFor();
    await ben.page.getByRole('button', { name: 'Rejoindre la session' }).first().click();
    await ana.page
      .getByRole('group', { name: '1 collaborateur connecté' })
      .locator('[data-tooltip*="Ben Sy · Participe à votre session"]')
      .waitFor();
    // Another member's live session: Ben may not start his own.
    await ben.page.getByRole('button', { name: 'Session', exact: true }).click();
    assert.equal(
      await ben.page
        .getByRole('menuitem', { name: /Démarrer la session/ })
        .getAttribute('aria-disabled'),
      'true',
    );
    await ben.page.keyboard.press('Escape');

    await goTo(ana.page, '00:00:05:00');
    await until(
      async () => (await position(ben.page).textContent()) === '00:00:05:00',
      "the host's seek reaches Ben's playhead",
    );
    await presenceMenu(ana.page, 'Session en cours', 'Terminer la session');
    await ben.page.getByText('Session terminée.', { exact: true }).first().waitFor();
    // Both back by the phrase for the next tests.
    for (const member of [ana, ben]) await goTo(member.page, '00:00:01:00');
    assert.deepEqual([...ana.errors, ...ben.errors], []);
  });

  test('a comment that mentions the other member notifies them, who opens and resolves its thread', async () => {
    const { ana, ben } = members;
    await ana.page.keyboard.press('Escape');
    await ana.page.locator('[data-band-phrase="ph-1"]').click();
    const inspector = ana.page.getByRole('complementary', { name: 'Inspecteur de réplique' });
    const composer = inspector.getByLabel('Ajouter un commentaire…');
    await composer.click();
    await composer.pressSequentially('Relis @be');
    const suggestions = ana.page.getByRole('listbox', { name: 'Membres à mentionner' });
    await suggestions.getByRole('option', { name: 'Ben Sy' }).waitFor();
    assert.equal(await suggestions.getByRole('option').count(), 1, 'self is never suggested');
    await composer.press('Enter');
    await composer.pressSequentially('stp');
    assert.equal(await composer.inputValue(), 'Relis @Ben Sy stp');
    await composer.press('Enter');
    await inspector.getByText('1 commentaire', { exact: true }).waitFor();
    await until(async () => (await composer.inputValue()) === '', 'the sent text is cleared');

    await ben.page.getByText('Ana Roy vous a mentionné.', { exact: true }).first().waitFor();
    await waitForAvatar(
      ben.page.getByRole('status').filter({ hasText: 'Ana Roy vous a mentionné.' }),
      'u-ana',
      cloud.origin,
    );
    // The rail's tab counts the unread mentions until the thread is opened.
    const benRail = ben.page.getByRole('navigation', { name: 'Panneaux' });
    await benRail
      .getByRole('button', { name: 'Commentaires (1), 1 mention non lue', exact: true })
      .waitFor();
    await ben.page.getByRole('button', { name: 'Voir', exact: true }).first().click();
    await benRail.getByRole('button', { name: 'Commentaires (1)', exact: true }).waitFor();
    const panel = ben.page.getByRole('region', { name: 'Commentaires', exact: true });
    const row = panel.getByRole('button', { name: /Bonjour à tous/ });
    await row.waitFor();
    assert.equal(await row.getAttribute('aria-expanded'), 'true');
    // The mention shows as its own piece of the body, beside the author's name.
    await panel.getByText('@Ben Sy', { exact: true }).waitFor();
    await panel.getByText('Ana Roy', { exact: true }).waitFor();
    await waitForAvatar(panel, 'u-ana', cloud.origin);
    const stored = await cloud.control('GET', `comments/${projectId}`);
    assert.deepEqual(stored.threads[0].comments[0].mentions, ['u-ben']);
    assert.equal(stored.threads[0].comments[0].body, 'Relis @Ben Sy stp');
    await until(
      async () => (await cloud.control('GET', `comments/${projectId}`)).mentions[0].readAt !== null,
      'opening the thread read the mention',
    );

    // The Dialogues list marks the phrase with its open comments.
    await ana.page
      .getByRole('navigation', { name: 'Panneaux' })
      .getByRole('button', { name: 'Dialogues' })
      .click();
    await ana.page
      .locator('[data-phrase-row="ph-1"]')
      .locator('[data-tooltip="1 commentaire"]')
      .waitFor();

    // The rail's tab counts the open threads.
    const anaRail = ana.page.getByRole('navigation', { name: 'Panneaux' });
    await anaRail.getByRole('button', { name: 'Commentaires (1)', exact: true }).waitFor();
    await panel.getByRole('button', { name: 'Résoudre', exact: true }).click();
    await panel.getByRole('tab', { name: 'Résolus (1)' }).waitFor();
    await anaRail.getByRole('button', { name: 'Commentaires (0)', exact: true }).click();
    const anaPanel = ana.page.getByRole('region', { name: 'Commentaires', exact: true });
    await anaPanel.getByRole('tab', { name: 'Résolus (1)' }).click();
    await anaPanel.getByRole('button', { name: /Bonjour à tous/ }).click();
    await anaPanel.getByText('Résolu par Ben Sy', { exact: true }).waitFor();
    await ana.page
      .getByRole('navigation', { name: 'Panneaux' })
      .getByRole('button', { name: 'Dialogues' })
      .click();
    await ana.page.locator('[data-phrase-row="ph-1"]').waitFor();
    assert.equal(
      await ana.page
        .locator('[data-phrase-row="ph-1"]')
        .locator('[data-tooltip*="1 commentaire"]')
        .count(),
      0,
      'a resolved thread leaves no mark in the list',
    );
    assert.deepEqual([...ana.errors, ...ben.errors], []);
  });
  test('the owner reads the activity, reverts a change of another member and restores an earlier point', async () => {
    const { ana, ben } = members;
    const before = await cloud.control('GET', `room/${projectId}`);
    const original = before.content.phrases.find((p) => p.id === 'ph-1');
    const { bearer } = await cloud.control('POST', 'tokens', { userId: 'u-ben' });
    await sendOnRoom(cloud.origin, projectId, bearer, [
      {
        opId: 'e2e-rewrite',
        entity: 'phrase',
        action: 'upsert',
        id: 'ph-1',
        data: { ...original, text: 'Bonsoir à tous' },
      },
    ]);

    await ana.page
      .getByRole('navigation', { name: 'Panneaux' })
      .getByRole('button', { name: 'Historique' })
      .click();
    const history = ana.page.getByRole('region', { name: 'Historique' });
    await history.getByRole('tab', { name: 'Activité' }).waitFor();
    // Live, the backups cannot be restored over the others' work; a backup can still be made.
    await history.getByRole('tab', { name: 'Sauvegardes' }).click();
    await history
      .getByText(
        'Restauration indisponible en séance collaborative (elle écraserait le travail des autres). Vous pouvez toujours créer une sauvegarde.',
        { exact: true },
      )
      .waitFor();
    await history.getByRole('button', { name: 'Créer une sauvegarde' }).click();
    await ana.page.getByText('Sauvegarde créée.', { exact: true }).first().waitFor();
    const backup = history
      .getByRole('list', { name: 'Sauvegardes du projet' })
      .getByRole('button', { name: /^Restaurer la sauvegarde du / })
      .first();
    await backup.waitFor();
    assert.equal(await backup.isDisabled(), true);
    await history.getByRole('tab', { name: 'Activité' }).click();
    const activity = history.getByRole('list', { name: 'Activité du projet' });
    const rewrite = activity.getByRole('listitem').filter({ hasText: 'a réécrit la réplique' });
    await rewrite.getByText('Ben Sy', { exact: true }).waitFor();
    await waitForAvatar(rewrite, 'u-ben', cloud.origin);
    await rewrite.getByRole('button', { name: '« Bonsoir à tous »' }).waitFor();
    // The earlier addition of the phrase was changed since: it cannot be reverted alone.
    const addition = activity.getByRole('listitem').filter({ hasText: 'a ajouté la réplique' });
    assert.equal(
      await addition.getByRole('button', { name: 'Annuler cette modification' }).isDisabled(),
      true,
    );

    await history.getByLabel("Rechercher dans l'activité").fill('bonsoir');
    assert.equal(await activity.getByRole('listitem').count(), 1);
    await history.getByLabel("Rechercher dans l'activité").fill('');

    await rewrite.getByRole('button', { name: 'Annuler cette modification' }).click();
    await until(async () => {
      const room = await cloud.control('GET', `room/${projectId}`);
      return room.content.phrases.find((p) => p.id === 'ph-1')?.text === 'Bonjour à tous';
    }, 'the rewrite is reverted on the service');
    await ben.page.locator('[data-band-phrase="ph-1"]').click();
    const text = ben.page
      .getByRole('complementary', { name: 'Inspecteur de réplique' })
      .getByRole('textbox', { name: 'Texte de la réplique' });
    await until(
      async () => (await text.textContent()) === 'Bonjour à tous',
      'the other member sees the reverted text',
    );

    // Ben, an editor, reads the activity without the owner's actions.
    await ben.page
      .getByRole('navigation', { name: 'Panneaux' })
      .getByRole('button', { name: 'Historique' })
      .click();
    const benHistory = ben.page.getByRole('region', { name: 'Historique' });
    await benHistory.getByText('a réécrit la réplique', { exact: false }).first().waitFor();
    assert.equal(await benHistory.getByRole('button', { name: /^Restaurer le projet/ }).count(), 0);

    const rename = activity.getByRole('listitem').filter({
      hasText:
        'a changé le nom du projet de « Épisode commun (VF) » à « Titre choisi hors connexion »',
    });
    await rename
      .getByRole('button', { name: 'Restaurer le projet juste avant cette modification' })
      .click();
    const confirm = rename.getByRole('alertdialog', { name: 'Restaurer le projet' });
    await confirm
      .getByText(
        /^Restaurer le projet juste avant « Titre choisi hors connexion » \(Ben Sy, \d\d:\d\d\) \? Tout ce qui a été fait après sera défait pour tout le monde, en direct\.$/,
      )
      .waitFor();
    await confirm.getByRole('button', { name: 'Restaurer', exact: true }).click();
    await shownName(ben.page).filter({ hasText: 'Épisode commun (VF)' }).waitFor();
    await until(async () => {
      const room = await cloud.control('GET', `room/${projectId}`);
      return room.content.meta.name === 'Épisode commun (VF)' && room.content.phrases.length === 0;
    }, 'the project is back as it was before the rename, for everyone');
    await ben.page.locator('[data-band-phrase="ph-1"]').waitFor({ state: 'detached' });
    assert.deepEqual([...ana.errors, ...ben.errors], []);
  });
  test('the owner manages the team: link, invitation, role and revocation; a member may not', async () => {
    const { ana, ben } = members;
    await presenceMenu(ana.page, 'Session', 'Membres et invitations…');
    const dialog = ana.page.getByRole('dialog', { name: 'Membres et invitations' });
    const memberList = dialog.getByRole('region', { name: 'Membres' });
    await memberList.getByText('Vous', { exact: true }).waitFor();
    await memberList.getByText('Ben Sy', { exact: true }).waitFor();

    await dialog.getByText("Aucun lien actif : générez-en un pour partager d'un clic.").waitFor();
    await dialog.getByRole('button', { name: 'Générer le lien' }).click();
    await dialog.getByText(/^velmiran:\/\/join\/\S+$/).waitFor();
    const linked = await cloud.control('GET', `members/${projectId}`);
    assert.equal(linked.link.enabled, true);
    assert.equal(await dialog.getByText(linked.link.url, { exact: true }).count(), 1);

    // Someone Ana works with on another project is proposed as she types; members are not.
    await cloud.control('POST', 'users', {
      id: 'u-eve',
      name: 'Ève Marin',
      email: 'eve@example.test',
    });
    await cloud.control('POST', 'projects', {
      name: 'Bande-annonce',
      ownerId: 'u-eve',
      members: [
        { userId: 'u-ana', role: 'editor' },
        { userId: 'u-ben', role: 'editor' },
      ],
    });
    const address = dialog.getByLabel('Adresse e-mail');
    await address.click();
    const suggestions = dialog.getByRole('listbox', { name: 'Collaborateurs récents' });
    const eve = suggestions.getByRole('option').filter({ hasText: 'Ève Marin' });
    await eve.getByText(/^1 projet · /).waitFor();
    assert.equal(await suggestions.getByRole('option').count(), 1, 'Ben, a member, is left out');
    await address.pressSequentially('marin');
    await eve.waitFor();
    await address.press('ArrowDown');
    await dialog
      .locator('[role="option"][aria-selected="true"]', { hasText: 'Ève Marin' })
      .waitFor();
    await address.press('Enter');
    await suggestions.waitFor({ state: 'detached' });
    assert.equal(await address.inputValue(), 'eve@example.test');
    assert.deepEqual((await cloud.control('GET', `members/${projectId}`)).invites, []);
    await address.fill('zoe@@example.test');
    await dialog.getByRole('button', { name: 'Inviter', exact: true }).click();
    await dialog.getByText("Cette adresse email n'est pas valide.", { exact: true }).waitFor();
    assert.deepEqual((await cloud.control('GET', `members/${projectId}`)).invites, []);
    await address.fill('zoe@example.test');
    await dialog.getByLabel("Rôle de l'invitation").selectOption('viewer');
    await dialog.getByRole('button', { name: 'Inviter', exact: true }).click();
    await memberList.getByText('zoe@example.test', { exact: true }).waitFor();
    await memberList.getByText('En attente', { exact: true }).waitFor();
    const invited = await cloud.control('GET', `members/${projectId}`);
    assert.deepEqual(
      invited.invites.map((i) => [i.email, i.role]),
      [['zoe@example.test', 'viewer']],
    );

    await dialog.getByLabel('Rôle de Ben Sy').selectOption('viewer');
    await until(
      async () =>
        (await cloud.control('GET', `members/${projectId}`)).members['u-ben'] === 'viewer',
      'Ben becomes a reader',
    );
    await dialog.getByRole('button', { name: "Annuler l'invitation de zoe@example.test" }).click();
    await memberList.getByText('zoe@example.test', { exact: true }).waitFor({ state: 'detached' });
    assert.deepEqual((await cloud.control('GET', `members/${projectId}`)).invites, []);
    await dialog.getByRole('button', { name: 'Fermer', exact: true }).click();

    // Only the owner manages it: a member's session menu does not offer it.
    await ben.page
      .getByRole('group', { name: /connectés?$/ })
      .getByRole('button', { name: 'Session', exact: true })
      .click();
    const benMenu = ben.page.getByRole('menu');
    await benMenu.getByRole('menuitem', { name: 'Appeler tout le monde' }).waitFor();
    assert.equal(
      await benMenu.getByRole('menuitem', { name: 'Membres et invitations…' }).count(),
      0,
    );
    await ben.page.keyboard.press('Escape');
    await benMenu.waitFor({ state: 'detached' });
    assert.deepEqual([...ana.errors, ...ben.errors], []);
  });

  test('a person given the invitation link confirms, joins the project, finds it in the library and leaves it from its team view', async () => {
    const { link } = await cloud.control('GET', `members/${projectId}`);
    assert.equal(link.enabled, true, 'the team test left an invitation link');
    // The project bears the name last given in its room.
    const { name } = await cloud.control('GET', `projects/${projectId}`);
    await cloud.control('POST', 'users', {
      id: 'u-chloe',
      name: 'Chloé Mar',
      email: 'chloe@example.test',
    });
    const chloe = await startMember('chloe', 'u-chloe', 'Chloé Mar');
    const confirmation = chloe.page.getByRole('dialog', { name: 'Rejoindre un projet partagé ?' });

    // Turning the confirmation down joins nothing.
    await openLink(chloe, link.url);
    await confirmation.getByRole('button', { name: 'Annuler', exact: true }).click();
    await confirmation.waitFor({ state: 'detached' });
    assert.equal(
      (await cloud.control('GET', `members/${projectId}`)).members['u-chloe'],
      undefined,
    );

    // Only the code counts: what follows it in the address is left out.
    await openLink(chloe, `${link.url}?source=mail#top`);
    await confirmation
      .getByText(
        "Ce lien vous ajoute comme membre d'un projet collaboratif. Son propriétaire verra votre compte parmi les membres.",
        { exact: true },
      )
      .waitFor();
    await confirmation
      .getByText('Ne rejoignez que si vous attendiez cette invitation.', { exact: true })
      .waitFor();
    await confirmation.getByRole('button', { name: 'Rejoindre', exact: true }).click();
    await chloe.page.getByText(`Vous avez rejoint « ${name} ».`, { exact: true }).first().waitFor();
    await until(
      async () =>
        (await cloud.control('GET', `members/${projectId}`)).members['u-chloe'] === link.role,
      "Chloé becomes a member with the link's role",
    );
    await chloe.page.getByRole('button', { name: 'Tous les projets', exact: true }).click();
    await chloe.page.getByRole('button', { name, exact: true }).first().waitFor();

    // The library shows her the team, which only its owner manages.
    await chloe.page
      .locator(`[data-project-id="${projectId}"]`)
      .getByRole('button', { name: 'Actions du projet' })
      .click();
    await chloe.page.getByRole('menu').getByRole('menuitem', { name: 'Équipe…' }).click();
    const team = chloe.page.getByRole('dialog', { name: 'Équipe' });
    const list = team.getByRole('region', { name: 'Équipe du projet' });
    await list.getByText('Ana Roy', { exact: true }).waitFor();
    await list.getByText('Vous', { exact: true }).waitFor();
    await list.getByText('Propriétaire', { exact: true }).waitFor();
    await team.getByText("Seul le propriétaire gère l'équipe.", { exact: true }).waitFor();
    assert.equal(await team.getByRole('button', { name: 'Inviter' }).count(), 0);
    await team.getByRole('button', { name: 'Fermer', exact: true }).click();
    await team.waitFor({ state: 'detached' });

    // Her tile counts the three members, a count the index keeps.
    const tile = chloe.page.locator(`[data-project-id="${projectId}"]`);
    await tile.getByText('3 membres', { exact: true }).waitFor({ timeout: 15_000 });

    // She leaves the project from its team view, after its own confirmation.
    await tile.getByRole('button', { name: 'Actions du projet' }).click();
    await chloe.page.getByRole('menu').getByRole('menuitem', { name: 'Équipe…' }).click();
    await team.getByRole('button', { name: 'Quitter le projet…', exact: true }).click();
    const leaving = chloe.page.getByRole('dialog', { name: 'Quitter ce projet partagé ?' });
    await leaving
      .getByText(
        "Vous perdrez l'accès à ce projet partagé. Le propriétaire pourra vous réinviter.",
        {
          exact: true,
        },
      )
      .waitFor();
    await leaving.getByRole('button', { name: 'Quitter', exact: true }).click();
    await chloe.page.getByText(`Vous avez quitté « ${name} ».`, { exact: true }).first().waitFor();
    await tile.waitFor({ state: 'detached' });
    assert.equal(
      (await cloud.control('GET', `members/${projectId}`)).members['u-chloe'],
      undefined,
    );
    assert.deepEqual(chloe.errors, []);
  });

  test('a phrase deleted by another connection while its text is being edited closes the editor', async () => {
    const { ana } = members;
    const role = {
      id: 'r-2',
      name: 'LÉA',
      color: '#cc6633',
      font: 'sans-serif',
      isVisible: true,
      sortOrder: 0,
    };
    const phrase = {
      id: 'ph-2',
      startTime: 1,
      endTime: 3,
      startTC: '00:00:01:00',
      endTC: '00:00:03:00',
      text: 'Au revoir',
      roleId: 'r-2',
      trackId: 0,
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
      segments: [{ text: 'Au revoir', startTime: 1, endTime: 3 }],
    };
    const { bearer } = await cloud.control('POST', 'tokens', { userId: 'u-ana' });
    await sendOnRoom(cloud.origin, projectId, bearer, [
      { opId: 'e2e-role-2', entity: 'role', action: 'upsert', id: 'r-2', data: role },
      { opId: 'e2e-phrase-2', entity: 'phrase', action: 'upsert', id: 'ph-2', data: phrase },
    ]);
    const block = ana.page.locator('[data-band-phrase="ph-2"]');
    await block.click();
    await block.dblclick();
    const editorField = ana.page.locator('.inline-editor[data-band-phrase="ph-2"]');
    await editorField.waitFor();
    await sendOnRoom(cloud.origin, projectId, bearer, [
      { opId: 'e2e-delete-2', entity: 'phrase', action: 'delete', id: 'ph-2' },
    ]);
    await block.waitFor({ state: 'detached' });
    await until(
      async () => Object.keys((await cloud.control('GET', `room/${projectId}`)).locks).length === 0,
      'the closed editor released its lock',
    );
    assert.deepEqual(ana.errors, []);
  });

  test("the owner's export volume reaches the service as a private field while the room is live", async () => {
    const { ana } = members;
    const privatePushes = () =>
      cloud.requests({ method: 'PUT', path: `^/api/v1/projects/${projectId}/private$` });
    const wholeSaves = () =>
      cloud.requests({ method: 'PUT', path: `^/api/v1/projects/${projectId}$` });
    const before = (await privatePushes()).length;
    const savesBefore = (await wholeSaves()).length;
    await ana.page
      .getByRole('navigation', { name: 'Panneaux' })
      .getByRole('button', { name: 'Audio' })
      .click();
    await ana.page.getByRole('region', { name: 'Audio' }).getByLabel("Volume d'export").fill('150');
    const deadline = Date.now() + 10_000;
    while ((await privatePushes()).length === before && Date.now() < deadline) {
      await ana.page.waitForTimeout(200);
    }
    const pushes = await privatePushes();
    assert.equal(pushes.length, before + 1, 'one push after the change settled');
    assert.equal(pushes.at(-1).status, 200);
    const stored = await cloud.control('GET', `projects/${projectId}`);
    assert.equal(stored.privateDocuments['u-ana'].audio.masterGain, 1.5);
    assert.equal(stored.document.audio.masterGain, 1.5, 'what the members read');
    assert.equal((await wholeSaves()).length, savesBefore, 'not a whole-document save');
  });

  test('a shift of the whole band applied by one member moves it for the other, and undoing it moves it back', async () => {
    const { ana, ben } = members;
    const role = {
      id: 'r-3',
      name: 'NINA',
      color: '#339966',
      font: 'sans-serif',
      isVisible: true,
      sortOrder: 0,
    };
    const phrase = {
      id: 'ph-3',
      startTime: 1,
      endTime: 3,
      startTC: '00:00:01:00',
      endTC: '00:00:03:00',
      text: 'On décale tout',
      roleId: 'r-3',
      trackId: 0,
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
      segments: [{ text: 'On décale tout', startTime: 1, endTime: 3 }],
    };
    const { bearer } = await cloud.control('POST', 'tokens', { userId: 'u-ana' });
    await sendOnRoom(cloud.origin, projectId, bearer, [
      { opId: 'e2e-role-3', entity: 'role', action: 'upsert', id: 'r-3', data: role },
      { opId: 'e2e-phrase-3', entity: 'phrase', action: 'upsert', id: 'ph-3', data: phrase },
    ]);
    await ben.page
      .getByRole('navigation', { name: 'Panneaux' })
      .getByRole('button', { name: 'Dialogues' })
      .click();
    const benRow = ben.page.locator('[data-phrase-row="ph-3"]');
    await benRow.filter({ hasText: '00:00:01:00' }).waitFor();
    await ana.page.locator('[data-band-phrase="ph-3"]').waitFor();
    const roomStart = async () =>
      (await cloud.control('GET', `room/${projectId}`)).content.phrases.find((p) => p.id === 'ph-3')
        ?.startTime;
    const shifts = async () => {
      const answer = await fetch(`${cloud.origin}/api/v1/projects/${projectId}/ops?limit=50`, {
        headers: { Authorization: `Bearer ${bearer}` },
      });
      return (await answer.json()).ops
        .filter((op) => op.entity === 'zezeraShift')
        .map((op) => op.data.offsetSec);
    };

    await ana.page
      .getByRole('navigation', { name: 'Menus' })
      .getByRole('button', { name: 'Affichage' })
      .click();
    await ana.page.getByRole('menuitemcheckbox', { name: 'Décaler la zezera' }).click();
    const hud = ana.page.getByRole('group', { name: 'Décalage' });
    await hud.getByLabel('Décalage en secondes').fill('2');
    await hud.getByLabel('Décalage en secondes').press('Enter');
    await hud.getByText(/^\+2,00 s · \+\d+ fr$/).waitFor();
    // Shown to Ana only while she adjusts it; her undo is refused meanwhile.
    await ana.page.evaluate(() => document.activeElement?.blur());
    await ana.page.keyboard.press('Control+z');
    await ben.page.waitForTimeout(1_000);
    assert.equal(await roomStart(), 1);
    assert.deepEqual(await shifts(), []);
    await benRow.filter({ hasText: '00:00:01:00' }).waitFor();

    await hud.getByRole('button', { name: 'Appliquer' }).click();
    await hud.waitFor({ state: 'detached' });
    await benRow.filter({ hasText: '00:00:03:00' }).waitFor();
    await until(async () => (await roomStart()) === 3, 'the service applied the shift');
    assert.deepEqual(await shifts(), [2], 'one operation for the whole band');

    await ana.page.keyboard.press('Control+z');
    await benRow.filter({ hasText: '00:00:01:00' }).waitFor();
    await until(async () => (await roomStart()) === 1, 'the undo shifted the band back');
    assert.deepEqual(await shifts(), [2, -2]);
    assert.deepEqual([...ana.errors, ...ben.errors], []);
  });

  test('back in the room after a while away, a member reads what the others changed meanwhile', async () => {
    const { ben } = members;
    const { bearer } = await cloud.control('POST', 'tokens', { userId: 'u-ana' });
    const url = `${cloud.origin.replace('http:', 'ws:')}/api/v1/projects/${projectId}/room?caps=opsBatch`;
    const socket = new WebSocket(url, [`bearer.${bearer}`]);
    const messages = [];
    socket.on('message', (data) => messages.push(JSON.parse(String(data))));
    await until(() => messages.some((m) => m.type === 'snapshot'), "Ana's third connection is in");
    // Ben is away: his connection drops and cannot come back until Ana's changes are made.
    await cloud.control('POST', 'fail', { method: 'WS', path: '/room$', status: 503, times: -1 });
    await cloud.control('POST', 'room/drop', { projectId, userId: 'u-ben' });
    const phrase = (id, start) => ({
      id,
      startTime: start,
      endTime: start + 1,
      startTC: '',
      endTC: '',
      text: `Pendant l'absence ${id}`,
      roleId: 'r-2',
      trackId: 0,
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
      segments: [{ text: `Pendant l'absence ${id}`, startTime: start, endTime: start + 1 }],
    });
    socket.send(
      JSON.stringify({
        type: 'ops',
        ops: [
          {
            opId: 'e2e-away-1',
            entity: 'phrase',
            action: 'upsert',
            id: 'ph-away-1',
            data: phrase('ph-away-1', 6),
          },
          {
            opId: 'e2e-away-2',
            entity: 'phrase',
            action: 'upsert',
            id: 'ph-away-2',
            data: phrase('ph-away-2', 8),
          },
        ],
      }),
    );
    await until(() => messages.some((m) => m.type === 'ops_ack'), 'the changes are applied');
    socket.close();
    await cloud.control('DELETE', 'fail');

    await ben.page
      .getByText('Depuis votre dernière visite : Ana Roy a modifié 2 réplique(s).', { exact: true })
      .first()
      .waitFor({ timeout: 40_000 });
    await ben.page.getByRole('button', { name: "Voir l'activité", exact: true }).first().click();
    const history = ben.page.getByRole('region', { name: 'Historique' });
    await history.getByRole('tab', { name: 'Activité', selected: true }).waitFor();
    await history.getByRole('list', { name: 'Activité du projet' }).waitFor();
    assert.deepEqual(ben.errors, []);
  });

  test("a reader opens a phrase's text to read it: all of it selected, nothing typed, no lock taken", async () => {
    const { ben } = members;
    const text = 'Lire sans rien changer';
    const phrase = {
      id: 'ph-read',
      startTime: 4,
      endTime: 5.5,
      startTC: '00:00:04:00',
      endTC: '00:00:05:12',
      text,
      roleId: 'r-1',
      trackId: 0,
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
      segments: [{ text, startTime: 4, endTime: 5.5 }],
    };
    const { bearer } = await cloud.control('POST', 'tokens', { userId: 'u-ana' });
    await sendOnRoom(cloud.origin, projectId, bearer, [
      { opId: 'e2e-read', entity: 'phrase', action: 'upsert', id: 'ph-read', data: phrase },
    ]);
    // The role is read when the project opens: Ben opens it again as a reader.
    await cloud.control('POST', 'room/member', { projectId, userId: 'u-ben', role: 'viewer' });
    await ben.page.getByRole('button', { name: 'Bibliothèque', exact: true }).click();
    await ben.page.getByRole('button', { name: 'Tous les projets', exact: true }).click();
    await ben.page.locator(`[data-project-id="${projectId}"] button.name`).click();
    await ben.page.waitForURL(/\/edit$/);
    await ben.page
      .getByRole('status')
      .filter({ hasText: 'vous consultez ce projet partagé en tant que lecteur' })
      .waitFor();
    await goTo(ben.page, '00:00:04:00');

    const block = ben.page.locator('[data-band-phrase="ph-read"]');
    const reading = ben.page.locator('.inline-editor[data-band-phrase="ph-read"]');
    const field = reading.getByRole('textbox', { name: 'Texte de la réplique' });
    const selectedText = () =>
      ben.page.waitForFunction(
        (expected) =>
          document.activeElement?.closest('.inline-editor') !== null &&
          window.getSelection()?.toString() === expected,
        text,
      );
    const room = () => cloud.control('GET', `room/${projectId}`);
    const locks = async () => (await room()).locks;
    const before = await room();

    await block.click();
    await block.dblclick();
    await field.waitFor();
    await selectedText();
    await ben.page.keyboard.type('x');
    await ben.page.keyboard.press('Backspace');
    await ben.page.keyboard.press('Control+b');
    // Nothing is sent for a reader's opening: a lock taken would reach the room in this time.
    await ben.page.waitForTimeout(1_000);
    assert.equal(await field.textContent(), text, 'typing changed nothing');
    assert.deepEqual(await locks(), {}, 'the reader took no lock');
    await ben.page.keyboard.press('Escape');
    await reading.waitFor({ state: 'detached' });
    await block.waitFor();

    // Enter closes it as well.
    await block.dblclick();
    await selectedText();
    await ben.page.keyboard.press('Enter');
    await reading.waitFor({ state: 'detached' });

    // The phrase's menu opens it for reading the same way.
    await block.click({ button: 'right' });
    const editItem = ben.page.getByRole('menuitem', { name: /^Éditer le texte/ });
    await ben.page.waitForFunction(() =>
      [...document.querySelectorAll('[role="menuitem"]')].some(
        (item) =>
          item.textContent?.includes('Éditer le texte') &&
          item.getAttribute('aria-disabled') === 'false',
      ),
    );
    await editItem.click();
    await selectedText();
    await ben.page.keyboard.type('x');
    await ben.page.keyboard.press('Escape');
    await reading.waitFor({ state: 'detached' });
    // And so does the shortcut, on the selected phrase.
    await block.click();
    await ben.page.keyboard.press('Shift+Enter');
    await selectedText();
    await ben.page.keyboard.press('Enter');
    await reading.waitFor({ state: 'detached' });
    await ben.page.waitForTimeout(500);
    assert.equal(await block.getAttribute('aria-label'), text);
    const after = await room();
    assert.equal(after.seq, before.seq, 'the reader sent no change');
    assert.deepEqual(
      after.content.phrases.find((p) => p.id === 'ph-read').segments,
      phrase.segments,
    );
    assert.deepEqual(after.locks, {});
    assert.deepEqual(ben.errors, []);
  });

  test("a member takes the owner's new media when the room announces it, and streams it", async () => {
    const { ana, ben } = members;
    const ready = await invokeIn(ana.page, 'ffmpeg_ensure_ready');
    assert.ok(ready.ok, JSON.stringify(ready.value));
    // Cut from red to blue at 2 s and to green at 4 s, for the member's shot detection.
    const video = makeCutVideo(ana.fresh.home);
    const chooser = (url) => url.pathname.endsWith('/ipc/plugin%3Adialog%7Copen');
    await ana.page.route(chooser, (route) =>
      route.fulfill({ contentType: 'application/json', body: JSON.stringify(video) }),
    );
    await cloud.control('DELETE', 'requests');
    // The owner gives the project its video: its bundle goes online and the room says so.
    await ana.page.getByRole('button', { name: 'Charger une vidéo' }).click();
    await ana.page.unroute(chooser);
    const bundle = await until(
      async () => {
        const asked = await cloud.requests({
          method: 'GET',
          path: '/media/proxy/[^/]+/master\\.m3u8$',
        });
        return asked.find((request) => request.headers.origin);
      },
      "Ben's page never asked for the new bundle",
      120_000,
    );
    const key = /\/media\/proxy\/([^/]+)\//.exec(bundle.path)[1];
    const { bearer } = await cloud.control('POST', 'tokens', { userId: 'u-ben' });
    const media = await fetch(`${cloud.origin}/api/v1/projects/${projectId}/media`, {
      headers: { Authorization: `Bearer ${bearer}` },
    });
    assert.equal((await media.json()).shareMediaKey, key);
    // Ben read the owner's video section from the service, pushed as her private fields.
    const fetched = await cloud.requests({
      method: 'GET',
      path: `^/api/v1/projects/${projectId}$`,
    });
    assert.ok(fetched.length >= 1, 'the project is fetched again for its media fields');
    const served = await fetch(`${cloud.origin}/api/v1/projects/${projectId}`, {
      headers: { Authorization: `Bearer ${bearer}` },
    });
    assert.equal((await served.json()).document.video.source.path, video);
    await ben.page
      .getByRole('button', { name: 'Charger une vidéo' })
      .waitFor({ state: 'detached' });
    assert.deepEqual([...ana.errors, ...ben.errors], []);
  });

  test("a member transcribes the owner's video, which is only online for him", async () => {
    const { ben } = members;
    const ready = await invokeIn(ben.page, 'ffmpeg_ensure_ready');
    assert.ok(ready.ok, JSON.stringify(ready.value));
    // An editor again (the role is read when the project opens).
    await cloud.control('POST', 'room/member', { projectId, userId: 'u-ben', role: 'editor' });
    await ben.page.getByRole('button', { name: 'Bibliothèque', exact: true }).click();
    await ben.page.getByRole('button', { name: 'Tous les projets', exact: true }).click();
    await ben.page.locator(`[data-project-id="${projectId}"] button.name`).click();
    await ben.page.waitForURL(/\/edit$/);
    await ben.page.getByRole('group', { name: '1 collaborateur connecté' }).waitFor();
    await cloud.control('DELETE', 'requests');
    await ben.page
      .getByRole('navigation', { name: 'Menus' })
      .getByRole('button', { name: 'Fichier' })
      .click();
    await ben.page.getByRole('menuitem', { name: "Transcrire l'audio…" }).click();
    const launch = ben.page.getByRole('dialog', { name: "Transcrire l'audio" });
    await launch.getByRole('button', { name: 'Transcrire', exact: true }).click();
    await launch.waitFor({ state: 'detached' });
    const [job] = await until(
      async () => (await cloud.control('GET', 'transcriptions')).jobs,
      'the transcription job reached the service',
      30_000,
    );
    assert.equal(job.userId, 'u-ben');
    assert.equal(job.payload.audioDurationSeconds, 8, "the whole of the owner's track");
    assert.equal(job.audioHead.slice(4, 8), 'ftyp');
    // The program read the track's online rendition itself, with Ben's session.
    const track = await cloud.requests({ method: 'GET', path: '/output_emb_0\\.m3u8$' });
    assert.ok(
      track.some((request) => !request.headers.origin && request.headers.authorization),
      JSON.stringify(track),
    );
    assert.deepEqual(ben.errors, []);
  });

  test("a member finds the plans of the owner's video, which is only online for him", async () => {
    const { ben } = members;
    await cloud.control('DELETE', 'requests');
    await ben.page.keyboard.press('Control+3');
    const reperes = ben.page.getByRole('region', { name: 'Repères' });
    await reperes.getByRole('button', { name: 'Détecter les plans' }).click();
    const plans = reperes.getByRole('list', { name: 'Plans' }).getByRole('listitem');
    await until(async () => (await plans.count()) === 2, 'the plans were found', 30_000);
    assert.deepEqual(
      (await plans.allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim().slice(0, 13)),
      ['◆ 00:00:02:00', '◆ 00:00:04:00'],
    );
    // They reached the room as Ben's changes.
    const room = await until(async () => {
      const state = await cloud.control('GET', `room/${projectId}`);
      return state.content.bookmarks.length === 2 && state;
    }, 'the plans reached the room');
    assert.deepEqual(
      room.content.bookmarks
        .map((b) => [Math.round(b.timecode * 25), b.source])
        .sort((a, b) => a[0] - b[0]),
      [
        [50, 'auto'],
        [100, 'auto'],
      ],
    );
    // The program read the picture's online rendition itself, with Ben's session.
    const picture = await cloud.requests({ method: 'GET', path: '/output_video\\.m3u8$' });
    assert.ok(
      picture.some((request) => !request.headers.origin && request.headers.authorization),
      JSON.stringify(picture),
    );
    assert.deepEqual(ben.errors, []);
  });

  test('a project sent to the cloud from the editor keeps its unsaved edit, there and online', async () => {
    const { ana } = members;
    const { page } = ana;
    await page.getByRole('button', { name: 'Bibliothèque', exact: true }).click();
    await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
    await createDubbingProject(page, {
      appData: ana.fresh.appData,
      userFile: path.join(ana.fresh.home, 'Films', 'Doublage.zezera'),
      phrases: [
        { id: 'ph-send', startTime: 1, endTime: 3, text: 'Texte enregistré', roleId: 'r1' },
      ],
      seconds: 10,
    });
    await page.getByRole('button', { name: 'Doublage', exact: true }).first().click();
    await page.getByRole('heading', { name: 'Doublage', level: 2 }).waitFor();
    const sentId = /\/zezera\/([^/]+)\/edit$/.exec(page.url())[1];

    const block = page.locator('[data-band-phrase="ph-send"]');
    await block.click();
    const inspector = page.getByRole('complementary', { name: 'Inspecteur de réplique' });
    await inspector.getByRole('textbox', { name: 'Texte de la réplique' }).click();
    await page.keyboard.press('Control+a');
    await page.keyboard.type('Texte modifié sans enregistrer');
    await inspector.getByText('Réplique sélectionnée').click();
    await page.getByText('Modifications non enregistrées').waitFor();

    await page
      .getByRole('navigation', { name: 'Menus' })
      .getByRole('button', { name: 'Fichier' })
      .click();
    await page.getByRole('menuitem', { name: 'Mettre dans le cloud' }).click();
    await page.getByText('Projet mis dans le cloud.', { exact: true }).first().waitFor();
    // The room is live once its snapshot arrived: the header says the room keeps the changes.
    await page
      .getByRole('main')
      .getByRole('status')
      .getByText('Déjà enregistré automatiquement en séance collaborative.', { exact: true })
      .waitFor();
    assert.equal(await block.getAttribute('aria-label'), 'Texte modifié sans enregistrer');
    const stored = await cloud.control('GET', `projects/${sentId}`);
    assert.equal(stored.document.phrases[0].text, 'Texte modifié sans enregistrer');
    const room = await cloud.control('GET', `room/${sentId}`);
    assert.equal(room.content.phrases[0].text, 'Texte modifié sans enregistrer');
    assert.deepEqual(ana.errors, []);
  });
});
