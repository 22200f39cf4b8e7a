// End to end: the account's notifications between two users, each in their own copy of the real
// program and their own Chromium page, against the cloud stand-in's user stream. A comment that
// mentions the other user reaches them in the library, who opens it at its phrase; an invitation
// arrives live and is accepted from the notification centre.
// Needs the native build with the test hooks (VELMIRAN_BIN), /usr/bin/chromium.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchCloud } from '../../testing/cloud/harness.mjs';
import { startSignedIn, waitForAvatar } from './cloud-support.mjs';
import { bin, launchChromium } from './support.mjs';

const ROLE = {
  id: '11111111-1111-4111-8111-111111111111',
  name: 'MARC',
  color: '#3366cc',
  font: 'sans-serif',
  isVisible: true,
  sortOrder: 0,
};
const PHRASE = {
  id: '22222222-2222-4222-8222-222222222222',
  startTime: 1,
  endTime: 3,
  startTC: '00:00:01:00',
  endTC: '00:00:03:00',
  text: 'Bonjour à tous',
  roleId: ROLE.id,
  trackId: 0,
  formatting: { isBold: false, isItalic: false, hasUnderline: false },
  segments: [{ text: 'Bonjour à tous', startTime: 1, endTime: 3 }],
};

/** A cloud document named `name`, made from the fixture of a new project. */
function cloudDocument(id, name, content = {}) {
  const base = JSON.parse(
    readFileSync(path.resolve('src/lib/document/fixtures/new-project.zezera'), 'utf8'),
  );
  return { ...base, metadata: { ...base.metadata, id, name }, ...content };
}

/** Waits up to 10 s for a condition, checked every 100 ms. */
async function until(condition, what) {
  for (let i = 0; i < 100; i++) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`timed out: ${what}`);
}

describe('notifications between two users', { timeout: 150_000 }, () => {
  let cloud;
  let browser;
  let anaBearer;
  const users = {};

  const bell = (page, name) => page.getByRole('button', { name, exact: true });
  const centre = (page) => page.getByRole('dialog', { name: 'Notifications' });

  /** A comment on the shared phrase written by Ana straight to the service. */
  async function commentAsAna(body, mentions) {
    const answer = await fetch(`${cloud.origin}/api/v1/projects/p-shared/comments`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${anaBearer}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({
        phraseId: PHRASE.id,
        body,
        phraseExcerpt: 'Bonjour à tous',
        mentions,
      }),
    });
    assert.equal(answer.status, 201);
  }

  const unreadOfBen = async () =>
    (await cloud.control('GET', 'comments/p-shared')).mentions.filter((m) => m.readAt === null);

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
    ({ bearer: anaBearer } = await cloud.control('POST', 'tokens', { userId: 'u-ana' }));
    await cloud.control('POST', 'projects', {
      id: 'p-shared',
      name: 'Épisode partagé',
      ownerId: 'u-ana',
      members: [{ userId: 'u-ben', role: 'editor' }],
      document: cloudDocument('p-shared', 'Épisode partagé', { roles: [ROLE], phrases: [PHRASE] }),
    });
    await cloud.control('POST', 'projects', {
      id: 'p-film',
      name: 'Film invité',
      ownerId: 'u-ana',
      document: cloudDocument('p-film', 'Film invité'),
    });
    browser = await launchChromium();
    users.ana = await startSignedIn(browser, cloud, {
      prefix: 'velmiran-notify-ana-',
      userId: 'u-ana',
      name: 'Ana Roy',
    });
    users.ben = await startSignedIn(browser, cloud, {
      prefix: 'velmiran-notify-ben-',
      userId: 'u-ben',
      name: 'Ben Sy',
    });
    const { ana } = users;
    await ana.page.getByRole('button', { name: 'Tous les projets', exact: true }).click();
    await ana.page
      .getByRole('button', { name: /^Épisode partagé/ })
      .first()
      .click();
    await ana.page.waitForURL(/\/edit$/);
    await ana.page.locator(`[data-band-phrase="${PHRASE.id}"]`).waitFor();
    await until(
      async () => (await cloud.control('GET', 'stream')).connections.includes('u-ben'),
      "Ben's stream is live",
    );
  });

  after(async () => {
    await browser?.close();
    for (const user of Object.values(users)) await user.stop();
    await cloud?.stop();
  });

  test('a mention written in one page notifies the other user, who opens it at its phrase', async () => {
    const { ana, ben } = users;
    await bell(ben.page, 'Notifications').waitFor();

    await ana.page.locator(`[data-band-phrase="${PHRASE.id}"]`).click();
    const inspector = ana.page.getByRole('complementary', { name: 'Inspecteur de réplique' });
    const composer = inspector.getByLabel('Ajouter un commentaire…');
    await composer.click();
    await composer.pressSequentially('Relis @Ben');
    await composer.press('Enter');
    await composer.pressSequentially('stp');
    await composer.press('Enter');
    await inspector.getByText('1 commentaire', { exact: true }).waitFor();

    // Ben, in the library, hears of it live.
    await ben.page.bringToFront();
    await ben.page
      .getByText('Ana Roy vous a mentionné dans « Épisode partagé ».', { exact: true })
      .first()
      .waitFor();
    await bell(ben.page, 'Notifications, 1 non lue').waitFor();
    await bell(ben.page, 'Notifications, 1 non lue').click();
    const panel = centre(ben.page);
    const mentions = panel.getByRole('region', { name: 'Mentions' });
    await mentions.getByText('Mentions (1)', { exact: true }).waitFor();
    const item = mentions.getByRole('button', {
      name: /^Ana Roy vous a mentionné dans Épisode partagé/,
    });
    await item.getByText('« Bonjour à tous »', { exact: true }).waitFor();
    await item.getByText('Relis @Ben Sy stp', { exact: true }).waitFor();
    // Ben never met Ana in a room: her picture comes with the mention.
    await waitForAvatar(mentions, 'u-ana', cloud.origin);
    await item.click();
    await panel.waitFor({ state: 'detached' });

    await ben.page.waitForURL(/\/zezera\/p-shared\/edit$/);
    const comments = ben.page.getByRole('region', { name: 'Commentaires', exact: true });
    const row = comments.getByRole('button', { name: /Bonjour à tous/ });
    await row.waitFor();
    await until(async () => (await row.getAttribute('aria-expanded')) === 'true', 'thread open');
    await comments.getByText('@Ben Sy', { exact: true }).waitFor();
    await until(async () => (await unreadOfBen()).length === 0, 'the mention is read');
    await bell(ben.page, 'Notifications').waitFor();
    assert.deepEqual([...ana.errors, ...ben.errors], []);
  });

  test('mentions sent while the stream was down arrive after it reconnects and are all marked read', async () => {
    const { ben } = users;
    await ben.page.getByRole('button', { name: 'Bibliothèque', exact: true }).click();
    const library = ben.page.getByRole('heading', { name: 'Bibliothèque de projets' });
    const unsaved = ben.page.getByRole('dialog', { name: 'Modifications non sauvegardées' });
    await library.or(unsaved).waitFor();
    // Selecting the phrase moved the playhead: the editor asks before leaving.
    if (await unsaved.isVisible())
      await unsaved.getByRole('button', { name: 'Ne pas sauvegarder' }).click();
    await library.waitFor();
    await cloud.control('POST', 'fail', { method: 'WS', path: '/me/stream$', status: 503 });
    await cloud.control('POST', 'stream/drop', { userId: 'u-ben' });
    await commentAsAna('Premier rappel @Ben Sy', ['u-ben']);
    await commentAsAna('Second rappel @Ben Sy', ['u-ben']);
    await bell(ben.page, 'Notifications, 2 non lues').waitFor({ timeout: 15_000 });

    await bell(ben.page, 'Notifications, 2 non lues').click();
    const panel = centre(ben.page);
    await panel.getByText('Mentions (2)', { exact: true }).waitFor();
    await panel.getByRole('button', { name: 'Tout marquer comme lu' }).click();
    await panel.getByText('Rien à traiter.', { exact: true }).waitFor();
    await until(async () => (await unreadOfBen()).length === 0, 'both mentions are read');
    const marks = await cloud.requests({ method: 'POST', path: '^/api/v1/me/mentions/read$' });
    assert.equal(marks.at(-1).body.commentIds.length, 2);
    await bell(ben.page, 'Notifications').click();
    assert.deepEqual(ben.errors, []);
  });

  test('an invitation arrives live and is accepted from the notification centre', async () => {
    const { ben } = users;
    const invited = await fetch(`${cloud.origin}/api/v1/projects/p-film/invites`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${anaBearer}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: 'ben@example.test', role: 'viewer' }),
    });
    assert.equal(invited.status, 201);
    await bell(ben.page, 'Notifications, 1 non lue').waitFor();
    // The notice's "Voir" opens the centre.
    await ben.page
      .getByRole('status')
      .filter({ hasText: 'Ana Roy vous invite à collaborer sur « Film invité ».' })
      .getByRole('button', { name: 'Voir' })
      .click();
    const invitations = centre(ben.page).getByRole('region', { name: 'Invitations' });
    await invitations
      .getByText('Ana Roy vous invite à rejoindre Film invité comme Lecteur', { exact: true })
      .waitFor();
    await waitForAvatar(invitations, 'u-ana', cloud.origin);
    await invitations.getByRole('button', { name: 'Accepter' }).click();
    await ben.page
      .getByText('Vous avez rejoint « Film invité ».', { exact: true })
      .first()
      .waitFor();
    await centre(ben.page).getByText('Rien à traiter.', { exact: true }).waitFor();
    const members = await cloud.control('GET', 'members/p-film');
    assert.equal(members.members['u-ben'], 'viewer');
    await ben.page.getByRole('button', { name: 'Notifications', exact: true }).click();
    await ben.page.getByRole('button', { name: 'Tous les projets', exact: true }).click();
    await ben.page
      .getByRole('button', { name: /^Film invité/ })
      .first()
      .waitFor();
    assert.deepEqual(ben.errors, []);
  });

  test('a mention arriving while the window has no focus comes as a system notification', async () => {
    const { ben } = users;
    // Headless Chromium counts every page as focused: the page is told it has lost the focus,
    // as when the user works in another program.
    await ben.page.evaluate(() => {
      document.hasFocus = () => false;
    });
    const mentionNotices = ben.page
      .getByRole('status')
      .filter({ hasText: 'Ana Roy vous a mentionné dans « Épisode partagé ».' });
    // The notices of the earlier mentions go first (they stay 10 s).
    await mentionNotices.first().waitFor({ state: 'detached', timeout: 20_000 });
    const sent = ben.page.waitForRequest((request) =>
      /\/ipc\/plugin(:|%3A)notification(\||%7C)notify$/i.test(request.url()),
    );
    await commentAsAna('Pendant ton absence @Ben Sy', ['u-ben']);
    const request = await sent;
    assert.deepEqual(request.postDataJSON(), {
      title: 'Nouvelle mention',
      body: 'Ana Roy vous a mentionné dans « Épisode partagé ».',
    });
    assert.equal((await request.response()).status(), 200);
    await bell(ben.page, 'Notifications, 1 non lue').waitFor();
    assert.equal(await mentionNotices.count(), 0, 'no notice in the window meanwhile');
    await ben.page.evaluate(() => {
      delete document.hasFocus;
    });
    assert.deepEqual(ben.errors, []);
  });

  test('a mention\'s notice in the library opens it at its phrase with "Voir"', async () => {
    const { ben } = users;
    await ben.page.bringToFront();
    const notice = ben.page
      .getByRole('status')
      .filter({ hasText: 'Ana Roy vous a mentionné dans « Épisode partagé ».' });
    // The notices of the earlier mentions go first (they stay 10 s).
    await notice.first().waitFor({ state: 'detached', timeout: 20_000 });
    await commentAsAna('Un mot pour toi @Ben Sy', ['u-ben']);
    await waitForAvatar(notice, 'u-ana', cloud.origin);
    await notice.getByRole('button', { name: 'Voir', exact: true }).click();
    await ben.page.waitForURL(/\/zezera\/p-shared\/edit$/);
    const comments = ben.page.getByRole('region', { name: 'Commentaires', exact: true });
    const row = comments.getByRole('button', { name: /Bonjour à tous/ });
    await until(async () => (await row.getAttribute('aria-expanded')) === 'true', 'thread open');
    await comments.getByText('Un mot pour toi', { exact: false }).waitFor();
    await until(async () => (await unreadOfBen()).length === 0, 'the mention is read');

    // Back to the library for the next test.
    await ben.page.getByRole('button', { name: 'Bibliothèque', exact: true }).click();
    const library = ben.page.getByRole('heading', { name: 'Bibliothèque de projets' });
    const unsaved = ben.page.getByRole('dialog', { name: 'Modifications non sauvegardées' });
    await library.or(unsaved).waitFor();
    if (await unsaved.isVisible())
      await unsaved.getByRole('button', { name: 'Ne pas sauvegarder' }).click();
    await library.waitFor();
    assert.deepEqual(ben.errors, []);
  });

  test('without a live stream, coming back to the window reloads the list; failures offer a retry', async () => {
    const { ben } = users;
    await cloud.control('POST', 'fail', {
      method: 'WS',
      path: '/me/stream$',
      status: 503,
      times: -1,
    });
    await cloud.control('POST', 'stream/drop', { userId: 'u-ben' });
    await commentAsAna('Dernier rappel @Ben Sy', ['u-ben']);
    await cloud.control('DELETE', 'requests');
    for (const route of ['/me/notifications$', '/invites/received$'])
      await cloud.control('POST', 'fail', { method: 'GET', path: route, status: 500 });
    const focus = () => ben.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await focus();
    await bell(ben.page, 'Notifications').click();
    const panel = centre(ben.page);
    await panel.getByText('Impossible de charger vos notifications.', { exact: true }).waitFor();
    await panel.getByRole('button', { name: 'Réessayer' }).click();
    await panel.getByText('Mentions (1)', { exact: true }).waitFor();

    // Only the mentions fail: the invitations load alone.
    await cloud.control('POST', 'fail', { method: 'GET', path: '/me/notifications$', status: 500 });
    await focus();
    await panel
      .getByText("Certaines notifications n'ont pas pu être chargées.", { exact: true })
      .waitFor();
    const reloads = () =>
      cloud.requests({ method: 'GET', path: '^/api/v1/(me/notifications|invites/received)$' });
    await until(
      async () => (await reloads()).filter((r) => r.status !== undefined).length === 5,
      'the invitations loaded alone',
    );
    const loads = await reloads();
    assert.deepEqual(
      loads.map((r) => [r.path, r.status]),
      [
        ['/api/v1/me/notifications', 500],
        ['/api/v1/invites/received', 500],
        ['/api/v1/me/notifications', 200],
        ['/api/v1/me/notifications', 500],
        ['/api/v1/invites/received', 200],
      ],
    );
    assert.deepEqual(ben.errors, []);
  });
});
