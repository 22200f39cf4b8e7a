// End to end: the editor's Audio tab as a user reaches it: the video's two tracks listed with
// their labels, another track chosen, the export volume and mute set, and the choices saved;
// then a project with separated stems gets the custom VO with a role cut.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium and ffmpeg.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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
import { createProject, typeFirstPhrase } from './band-support.mjs';

/** A 10 s picture with a French and an English tone track, the English one default. */
function makeTwoTrackVideo(folder) {
  const video = path.join(folder, 'deux-pistes.mkv');
  execFileSync('ffmpeg', [
    ...['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=25:duration=10'],
    ...['-f', 'lavfi', '-i', 'sine=frequency=440:duration=10'],
    ...['-f', 'lavfi', '-i', 'sine=frequency=660:duration=10'],
    ...['-map', '0:v', '-map', '1:a', '-map', '2:a'],
    ...['-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac'],
    ...['-metadata:s:a:0', 'language=fra', '-metadata:s:a:0', 'title=Dialogues'],
    ...['-metadata:s:a:1', 'language=eng', '-disposition:a:0', '0', '-disposition:a:1', 'default'],
    video,
  ]);
  return video;
}

/** A WAV tone, standing in for a separated stem. */
function makeWav(file) {
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=duration=10', file]);
  return file;
}

describe(
  'the Audio tab',
  { timeout: 240_000, skip: ffmpegMissing('the audio tab test needs it to make its video') },
  () => {
    let fresh;
    let child;
    let sound;
    let browser;
    let page;
    let projectFile;
    const pageErrors = [];

    const panel = () => page.getByRole('region', { name: 'Audio' });
    const saved = () => JSON.parse(readFileSync(projectFile, 'utf8'));

    /** Saves once the change just made shows as unsaved: a save pressed before it would miss it. */
    async function save() {
      await page.getByText('Modifications non enregistrées').waitFor();
      await page.keyboard.press('Control+s');
      await page.getByText('Toutes les modifications sont enregistrées').waitFor();
    }

    before(async () => {
      if (!existsSync(bin))
        throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
      fresh = freshHome('velmiran-audio-');
      const video = makeTwoTrackVideo(fresh.home);
      sound = await startSoundServer();
      const started = startBridge({ ...fresh.env, ...sound.env });
      child = started.child;
      browser = await launchChromium();
      const context = await browser.newContext({ viewport: { width: 1600, height: 900 } });
      page = await context.newPage();
      page.on('pageerror', (err) => pageErrors.push(err.message));
      await page.goto(await started.address);
      projectFile = path.join(fresh.home, 'Pistes.zezera');
      await createProject(page, { name: 'Pistes', video, file: projectFile });
    });

    after(async () => {
      await browser?.close();
      if (child) await stopProcess(child);
      await sound?.stop();
      if (fresh) rmSync(fresh.home, { recursive: true, force: true });
    });

    test('lists the tracks from the rail, plays another one and sets the export volume', async () => {
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Audio' })
        .click();
      const french = panel().getByRole('radio', { name: 'FRA · Dialogues' });
      const english = panel().getByRole('radio', { name: 'ENG' });
      await french.waitFor();
      assert.equal(await english.isChecked(), true, 'the default track plays first');
      assert.equal(await french.isChecked(), false);
      await panel().getByText('mono · AAC').first().waitFor();

      await french.check();
      assert.equal(await english.isChecked(), false);

      const volume = panel().getByRole('slider', { name: "Volume d'export" });
      const box = await volume.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width + 50, box.y + box.height / 2, { steps: 5 });
      await page.mouse.up();
      await panel().getByText('200 %').waitFor();
      await page.getByText("Volume appliqué à l'export : 200%.", { exact: false }).waitFor();
      await panel().getByRole('button', { name: "Couper le son de l'export" }).click();
      await panel().getByText('Export muet').waitFor();

      await save();
      const audio = saved().audio;
      assert.deepEqual(audio.activeMix.entries, [
        { source: { kind: 'embedded', audioIndex: 0 }, gain: 1 },
      ]);
      assert.equal(audio.masterGain, 2);
      assert.equal(audio.masterMuted, true);

      await panel().getByRole('button', { name: "Réactiver le son de l'export" }).click();
      await save();
      assert.equal(saved().audio.masterMuted, false);
    });

    test('offers the custom VO once voice and M&E stems exist, and cuts a role', async () => {
      await typeFirstPhrase(page, 'Bonjour');
      await save();
      await toLibraryDiscarding(page);

      const doc = saved();
      const source = {
        id: 'src-video',
        kind: 'video-embedded',
        name: 'deux-pistes',
        channels: 2,
        sampleRate: 48000,
        duration: 10,
      };
      const stem = (id, kind) => ({
        id,
        sourceId: source.id,
        kind,
        filePath: makeWav(path.join(fresh.home, `${id}.wav`)),
        isMuted: false,
        isSolo: false,
        volume: 1,
        status: 'ready',
      });
      doc.audio.sources = [source];
      doc.audio.stems = [stem('stem-voice', 'voice'), stem('stem-me', 'instrumental')];
      writeFileSync(projectFile, JSON.stringify(doc));

      await page
        .locator('[data-project-id]')
        .filter({ hasText: 'Pistes' })
        .getByRole('button', { name: 'Pistes' })
        .click();
      await page.getByRole('region', { name: 'Bande rythmo' }).waitFor();
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Audio' })
        .click();

      await panel().getByRole('radio', { name: 'Voix', exact: true }).waitFor();
      await panel().getByRole('radio', { name: 'Sans voix (M&E)' }).waitFor();
      await panel().getByRole('radio', { name: 'VO personnalisée', exact: true }).check();
      const roleName = doc.roles[0].name;
      await panel().getByRole('checkbox', { name: 'Couper' }).check();
      await panel()
        .getByRole('radio', { name: `VO personnalisée (sans ${roleName})` })
        .waitFor();

      await save();
      const audio = saved().audio;
      assert.deepEqual(audio.activeMix.entries, [
        { source: { kind: 'stem', stemId: 'stem-me' }, gain: 1 },
        {
          source: { kind: 'stem', stemId: 'stem-voice' },
          gain: 1,
          roleMask: { mutedRoleIds: [doc.roles[0].id], overlap: 'keep' },
        },
      ]);

      await panel().getByRole('radio', { name: 'Voix', exact: true }).check();
      await save();
      assert.deepEqual(saved().audio.lastRoleMask, {
        mutedRoleIds: [doc.roles[0].id],
        overlap: 'keep',
      });
      assert.deepEqual(pageErrors, []);
    });

    test("draws the voice stem's waveform when the band's voice toggle is pressed", async () => {
      const voice = page
        .getByRole('toolbar', { name: 'Outils de la bande' })
        .getByRole('button', { name: 'Voix', exact: true });
      assert.equal(await voice.getAttribute('aria-pressed'), 'false');
      await voice.click();
      assert.equal(await voice.getAttribute('aria-pressed'), 'true');
      const projectId = new URL(page.url()).pathname.split('/')[2];
      const info = await until(
        async () =>
          (await invokeIn(page, 'get_waveform_cache_info', { projectId, kind: 'voice' })).value,
        20_000,
      );
      assert.equal(path.basename(info.sourcePath), 'stem-voice.wav');
      await page.waitForFunction(
        () =>
          Number(
            document.querySelector('section[aria-label="Bande rythmo"]')?.dataset.waveformTiles,
          ) > 0,
      );
      assert.deepEqual(pageErrors, []);
    });
  },
);
