// End to end: dictation onto the band from the phrase inspector, through the real program's
// browser bridge in headless Chromium, with Chromium's fake microphone playing a tone and the
// cloud stand-in (testing/cloud) handing out the token and playing the speech-to-text service
// with scripted turns. The words land as phrases of the chosen role at the video times they
// were spoken; a dictation stopped during its countdown places nothing; refusals and lost
// connections are told in French. Needs the native build (VELMIRAN_BIN), /usr/bin/chromium and
// ffmpeg.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchCloud } from '../../testing/cloud/harness.mjs';
import {
  bin,
  ffmpegMissing,
  freshHome,
  launchChromium,
  startBridge,
  startSoundServer,
  stopProcess,
} from './support.mjs';
import { createFirstRole, createProject, makeToneVideo } from './band-support.mjs';
import { installBrowser, signInFromLibrary } from './cloud-support.mjs';
import { fakeMicrophone } from './dubbing-project.mjs';

const word = (text, start, end) => ({ text, start, end, confidence: 0.9 });

/** Turns timed on the audio the service receives (the countdown's 3 s of silence first). */
const SCRIPT = {
  turns: [
    {
      atMs: 4_300,
      turn_order: 0,
      end_of_turn: false,
      words: [word('Bonjour', 3_600, 3_900), word('tout', 3_950, 4_200)],
    },
    {
      atMs: 5_000,
      turn_order: 0,
      end_of_turn: true,
      words: [
        word('Bonjour', 3_600, 3_900),
        word('tout', 3_950, 4_200),
        word('le', 4_250, 4_350),
        word('monde.', 4_400, 4_700),
      ],
    },
    { atMs: 6_300, turn_order: 1, end_of_turn: false, words: [word('Encore', 5_800, 6_100)] },
  ],
  finalTurn: {
    turn_order: 1,
    words: [word('Encore', 5_800, 6_100), word('une', 6_150, 6_300), word('fois.', 6_350, 6_700)],
  },
  closeCode: null,
  closeAtMs: null,
};

describe(
  'dictation onto the band',
  { timeout: 180_000, skip: ffmpegMissing('the dictation test needs it for its media') },
  () => {
    let cloud;
    let fresh;
    let child;
    let sound;
    let browser;
    let page;
    let projectFile;
    const pageErrors = [];

    const control = () => page.getByRole('region', { name: 'Dictée' });
    const saved = () => JSON.parse(readFileSync(projectFile, 'utf8'));
    const sessions = async (query = '') =>
      (await cloud.control('GET', `stt/sessions${query}`)).sessions;

    async function save() {
      await page.keyboard.press('Control+s');
      await page.getByText('Toutes les modifications sont enregistrées').waitFor();
    }

    before(async () => {
      if (!existsSync(bin))
        throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
      cloud = await launchCloud();
      await cloud.control('POST', 'users', {
        id: 'u-lea',
        name: 'Léa Roux',
        email: 'lea@example.test',
      });
      await cloud.control('POST', 'browser-user', { userId: 'u-lea' });
      fresh = freshHome('velmiran-dictation-');
      const bridgeFile = path.join(fresh.home, 'bridge-address');
      installBrowser(fresh, bridgeFile);
      const video = makeToneVideo(fresh.home);
      const micFile = path.join(fresh.home, 'micro.wav');
      execFileSync('ffmpeg', [
        ...['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=600:sample_rate=48000:duration=60'],
        ...['-af', 'volume=4', '-ac', '1', '-c:a', 'pcm_s16le', micFile],
      ]);
      sound = await startSoundServer();
      const started = startBridge({
        ...fresh.env,
        ...sound.env,
        VELMIRAN_CLOUD_ORIGIN: cloud.origin,
        VELMIRAN_TEST_COMMANDS: '1',
      });
      child = started.child;
      const address = await started.address;
      writeFileSync(bridgeFile, address);
      browser = await launchChromium(fakeMicrophone(micFile));
      page = await (await browser.newContext({ viewport: { width: 1600, height: 900 } })).newPage();
      page.on('pageerror', (err) => pageErrors.push(err.message));
      await page.goto(address);
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      await signInFromLibrary(page, 'Léa Roux');
      projectFile = path.join(fresh.home, 'Dictee.zezera');
      await createProject(page, { name: 'Dictée', video, file: projectFile });
      const name = await createFirstRole(page);
      await name.fill('Alice');
      await name.press('Tab');
      await page.keyboard.press('Escape');
      await control().getByLabel('Rôle à dicter').selectOption({ label: 'ALICE' });
    });

    after(async () => {
      await browser?.close();
      if (child) await stopProcess(child);
      await sound?.stop();
      await cloud?.stop();
      if (fresh) rmSync(fresh.home, { recursive: true, force: true });
      assert.deepEqual(pageErrors, []);
    });

    test('stopping during the countdown places nothing', async () => {
      // ⌥+D starts, Escape stops.
      await page.evaluate(() => /** @type {HTMLElement} */ (document.activeElement)?.blur());
      await page.keyboard.press('Alt+d');
      await control().getByText('Départ dans 3…').waitFor();
      await page.keyboard.press('Escape');
      await control().getByRole('button', { name: 'Dicter' }).waitFor();
      assert.equal(await control().getByRole('status').count(), 0);
      await page.waitForTimeout(500);
      await save();
      assert.deepEqual(saved().phrases, []);
    });

    test('the spoken words become phrases of the role at their video times', async () => {
      await cloud.control('POST', 'stt/script', SCRIPT);
      const before = (await sessions()).length;
      const askedAt = Date.now();
      await control().getByRole('button', { name: 'Dicter' }).click();
      await control().getByText('Départ dans 3…').waitFor();
      await control()
        .getByLabel('Mots reconnus')
        .getByText('Bonjour tout')
        .waitFor({ timeout: 15_000 });
      await control()
        .getByLabel('Mots reconnus')
        .getByText('Encore', { exact: false })
        .waitFor({ timeout: 10_000 });
      await control().getByRole('button', { name: 'Arrêter la dictée' }).click();
      await control().getByRole('button', { name: 'Dicter' }).waitFor({ timeout: 10_000 });
      assert.equal(await control().getByRole('alert').count(), 0);

      await save();
      const doc = saved();
      const alice = doc.roles.find((r) => r.name === 'ALICE');
      const phrases = doc.phrases.map((p) => ({ ...p, start: p.startTime, end: p.endTime }));
      assert.deepEqual(
        phrases.map((p) => [p.text, p.roleId]),
        [
          ['Bonjour tout le monde.', alice.id],
          ['Encore une fois.', alice.id],
        ],
      );
      const [first, second] = phrases;
      // Spoken 2.2 s apart and 1.1 s long, whatever the moment the picture started; a stall of
      // the picture in between (a loaded machine) only brings the later words earlier.
      const apart = second.start - first.start;
      assert.ok(apart > 1.6 && apart < 2.22, `${first.start} → ${second.start}`);
      const length = first.end - first.start;
      assert.ok(length > 0.6 && length < 1.12, `first phrase ${length} s long`);
      // Said 3.6 s into the audio heard. The picture starts at the count's end, as long after the
      // microphone's first sound as the microphone opened before that end (less on a loaded
      // machine), so the word lands before 3.6 s of the video: on 3.6 if the count were not
      // taken off.
      assert.ok(first.start >= 0 && first.start < 3.5, `first word at ${first.start} s`);
      assert.equal(first.segments.length, 1);
      assert.ok(doc.timeline.tracks.some((t) => t.id === first.trackId));

      const session = (await sessions('?fromMs=3300&toMs=6000'))[before];
      assert.equal(session.query.speech_model, 'universal-3-6-pro');
      assert.equal(session.query.sample_rate, '16000');
      assert.equal(session.query.encoding, 'pcm_s16le');
      assert.equal(session.query.format_turns, 'true');
      assert.deepEqual(JSON.parse(session.query.language_codes), ['fr']);
      assert.deepEqual(JSON.parse(session.query.keyterms_prompt), ['ALICE']);
      assert.deepEqual(session.frameSizes, [1600]);
      assert.deepEqual(
        session.texts.map((t) => JSON.parse(t).type),
        ['ForceEndpoint', 'Terminate'],
      );
      assert.equal(session.closeCode, 1000);
      assert.ok(
        session.level > 0.05,
        `the microphone is heard after the countdown: ${session.level}`,
      );
      // The audio starts once the microphone is open, which a loaded machine delays: what was
      // heard before the count's end (3 s after the click at the soonest) goes out as silence,
      // less a margin for the blocks the audio thread hands over late. A microphone opened after
      // the count has none to keep.
      const countdownMs = askedAt + 3000 - session.firstAudioAt - 300;
      if (countdownMs > 0) {
        const countdown = (await sessions(`?fromMs=0&toMs=${countdownMs}`))[before];
        assert.equal(countdown.level, 0, `silence is sent during the count's ${countdownMs} ms`);
      }

      // One history step.
      await page.keyboard.press('Control+z');
      await save();
      assert.deepEqual(saved().phrases, []);
      await page.keyboard.press('Control+y');
    });

    test('refusals and a lost connection are told in French, the words kept', async () => {
      await cloud.control('POST', 'fail', {
        method: 'POST',
        path: '^/api/v1/dictation/token$',
        status: 401,
      });
      await control().getByRole('button', { name: 'Dicter' }).click();
      await control()
        .getByRole('alert')
        .getByText('Connectez-vous pour utiliser la dictée.')
        .waitFor();

      await cloud.control('POST', 'stt/script', {
        turns: [SCRIPT.turns[1]],
        finalTurn: null,
        closeCode: 3008,
        closeAtMs: 5_500,
      });
      await control().getByRole('button', { name: 'Dicter' }).click();
      await control()
        .getByRole('alert')
        .getByText('Durée maximale de la dictée atteinte : la prise a été gardée.')
        .waitFor({ timeout: 15_000 });
      await save();
      assert.deepEqual(
        saved().phrases.map((p) => p.text),
        ['Bonjour tout le monde.', 'Encore une fois.', 'Bonjour tout le monde.'],
      );
    });
  },
);
