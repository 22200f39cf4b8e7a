// End to end: usage analytics against the cloud stand-in, through the real program's browser
// bridge in headless Chromium. Granting "Partage de données d'usage" in the preferences starts the
// session, picks up the native fault report left by the previous run, and from then on the page's
// uncaught errors and rejections reach the service cleaned of secrets and home folders; taking the
// consent back stops them. Needs the native build with the test hooks (VELMIRAN_BIN) and
// /usr/bin/chromium.
import assert from 'node:assert/strict';
import { existsSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchCloud } from '../../testing/cloud/harness.mjs';
import {
  bin,
  freshHome,
  launchChromium,
  startBridge,
  stopProcess,
  toLibraryDiscarding,
} from './support.mjs';
import { createDubbingProject } from './dubbing-project.mjs';

describe('analytics and error reports through the real program', { timeout: 120_000 }, () => {
  let cloud;
  let fresh;
  let child;
  let browser;
  let page;
  let panicFile;

  const events = async () => (await cloud.control('GET', 'analytics/events')).events;

  /** The first event named `name` matching `test`, once the stand-in received it. */
  async function received(name, test = () => true) {
    const deadline = Date.now() + 20_000;
    while (Date.now() < deadline) {
      const found = (await events()).find((e) => e.eventName === name && test(e));
      if (found) return found;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    assert.fail(`the service never received ${name}`);
  }

  async function setSharing(on) {
    await page.getByRole('button', { name: 'Préférences' }).click();
    const dialog = page.getByRole('dialog', { name: 'Préférences' });
    await dialog.waitFor();
    const sharing = dialog.getByRole('switch', { name: "Partage de données d'usage" });
    await sharing.setChecked(on);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  }

  before(async () => {
    if (!existsSync(bin)) throw new Error(`native program not found at ${bin}`);
    cloud = await launchCloud();
    fresh = freshHome('velmiran-analytics-');
    panicFile = path.join(fresh.appData, 'pending-panic.json');
    writeFileSync(
      panicFile,
      JSON.stringify({
        timestamp: '1766052000.000000042',
        message: 'index out of range',
        location: 'src/export/video.cpp:12:3',
        thread: 'export',
      }),
    );
    const started = startBridge({ ...fresh.env, VELMIRAN_CLOUD_ORIGIN: cloud.origin });
    child = started.child;
    browser = await launchChromium();
    page = await (await browser.newContext()).newPage();
    await page.goto(await started.address);
    await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
  });

  after(async () => {
    await browser?.close();
    if (child) await stopProcess(child);
    await cloud?.stop();
    if (fresh) rmSync(fresh.home, { recursive: true, force: true });
  });

  test('granting the sharing starts the session and sends the previous run’s native fault', async () => {
    assert.deepEqual(await events(), [], 'nothing leaves without consent');
    await setSharing(true);
    const panic = await received('error.native_panic');
    assert.deepEqual(
      { ...panic.props, detectedAt: undefined },
      {
        message: 'index out of range',
        location: 'src/export/video.cpp:12:3',
        thread: 'export',
        panicAt: '1766052000.000000042',
        detectedAt: undefined,
      },
    );
    assert.match(panic.props.detectedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const session = await received('session.started');
    assert.equal(session.props.reason, 'cold_start');
    assert.ok(panic.sessionSeq < session.sessionSeq, 'the fault comes before the session start');
    assert.equal(existsSync(panicFile), false, 'the report is picked up once');
    const [batch] = (await cloud.control('GET', 'analytics/events')).batches;
    assert.match(batch.batchId, /^[0-9a-f-]{36}$/);
    const [request] = await cloud.requests({ path: '^/api/analytics/events$' });
    assert.equal(request.headers['content-encoding'], 'gzip');
    assert.equal(request.headers.authorization, undefined, 'analytics carry no bearer');
  });

  test('an export made from the export screen is counted from its start to its end', async () => {
    await createDubbingProject(page, {
      appData: fresh.appData,
      userFile: path.join(fresh.home, 'Doublage.zezera'),
      phrases: [{ id: 'p1', startTime: 1, endTime: 2, text: 'Compté', roleId: 'r1' }],
      video: null,
      seconds: 5,
    });
    const card = page.locator('[data-project-id]').filter({ hasText: 'Doublage' });
    await card.getByRole('button', { name: 'Doublage' }).first().click();
    await page.getByRole('heading', { name: 'Doublage', level: 2 }).waitFor();
    await page.getByRole('button', { name: 'Fichier' }).first().click();
    await page.getByRole('menuitem', { name: 'Exporter…' }).click();
    const screen = page.getByRole('dialog', { name: 'Export', exact: true });
    await screen
      .getByRole('navigation', { name: "Types d'export" })
      .getByRole('button', { name: 'Sous-titres', exact: true })
      .click();
    await screen.getByRole('button', { name: 'Exporter les sous-titres' }).click();
    await page.getByText('SRT exporté', { exact: true }).waitFor();
    // Usage events leave with the next batch: an error report sends it at once.
    await page.evaluate(() => {
      setTimeout(() => {
        throw new Error('envoi du lot');
      });
    });
    const srt = (e) => e.props.type === 'zezera' && e.props.format === 'srt';
    const started = await received('export.started', srt);
    const completed = await received('export.completed', srt);
    const duration = await received('perf.export_duration', srt);
    assert.equal(completed.props.fileCount, 1);
    assert.equal(typeof duration.props.durationMs, 'number');
    assert.ok(started.sessionSeq < completed.sessionSeq);
    await page.keyboard.press('Escape');
    await screen.waitFor({ state: 'detached' });
    await toLibraryDiscarding(page);

    // A notice shown is counted with its kind: here a copy made from the card.
    const notices = async () =>
      (await events()).filter((e) => e.eventName === 'ui.notification_shown');
    const earlier = (await notices()).length;
    await card.getByRole('button', { name: 'Actions du projet' }).first().click();
    await page.getByRole('menu').getByRole('menuitem', { name: 'Dupliquer' }).click();
    await page.getByText('Copie créée : Doublage (copie)').waitFor();
    await page.evaluate(() => {
      setTimeout(() => {
        throw new Error('envoi du lot des avis');
      });
    });
    await received('error.client_error', (e) => e.props.message.includes('envoi du lot des avis'));
    assert.deepEqual(
      (await notices()).slice(earlier).map((e) => e.props),
      [{ kind: 'info' }],
    );
  });

  test('uncaught errors and rejections are reported cleaned; none once the consent is withdrawn', async () => {
    const secret = 'Bearer AbCdEf0123456789xyz';
    await page.evaluate((bearer) => {
      setTimeout(() => {
        throw new Error(`lecture de /home/alice/Films/a.mp4 refusée (${bearer})`);
      });
    }, secret);
    const error = await received('error.client_error', (e) =>
      e.props.message.includes('lecture de'),
    );
    assert.match(error.props.message, /lecture de ~\/Films\/a\.mp4 refusée \(Bearer \*\*\*\)/);
    assert.equal(error.props.route, '/');
    assert.equal(typeof error.props.lineno, 'number');
    assert.match(error.props.stack, /Error: lecture de ~\/Films/);
    await page.evaluate(() => {
      void Promise.reject(new Error('envoi à alice.martin@example.test impossible'));
    });
    const rejection = await received('error.unhandled_rejection');
    assert.equal(rejection.props.reason, 'envoi à a***@example.test impossible');
    const everything = JSON.stringify(await events());
    for (const leak of ['AbCdEf0123456789xyz', '/home/alice', 'alice.martin']) {
      assert.ok(!everything.includes(leak), `${leak} never leaves the machine`);
    }

    await setSharing(false);
    const before = (await events()).length;
    await page.evaluate(() => {
      setTimeout(() => {
        throw new Error('après le retrait du consentement');
      });
    });
    await page.waitForTimeout(1_000);
    const after = await events();
    assert.equal(after.length, before);
    assert.ok(!JSON.stringify(after).includes('après le retrait'));
  });
});
