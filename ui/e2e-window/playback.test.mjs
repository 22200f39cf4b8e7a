// In the studio's window: a project made from a video opens from the library with its picture,
// and Space plays it: the picture's clock and the timecode advance and the sound reaches the
// sound server.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { bandPlayheadX, ffmpegMissing, freshHome, recordSink, until } from '../e2e/support.mjs';
import { backToLibrary, createProject, Key, startWindowStudio } from './support.mjs';

const SECONDS = 12;

describe('playing in the window', { timeout: 240_000, skip: ffmpegMissing('media') }, () => {
  let studio;
  let window;
  let userFile;

  before(async () => {
    const fresh = freshHome('velmiran-window-play-');
    const video = path.join(fresh.home, 'bips.mp4');
    // prettier-ignore
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i',
      `testsrc2=size=320x240:rate=25:d=${SECONDS}`, '-f', 'lavfi', '-i',
      `sine=frequency=1000:sample_rate=48000:d=${SECONDS}`, '-c:v', 'libx264', '-pix_fmt',
      'yuv420p', '-g', '25', '-c:a', 'aac', '-shortest', video]);
    studio = await startWindowStudio(fresh, { size: '1920x1080' });
    window = studio.window;
    userFile = path.join(fresh.home, 'Bips.zezera');
    await createProject(window, { name: 'Bips', video, file: userFile });
    await backToLibrary(window);
  });

  after(() => studio?.stop());

  /** The picture's clock, in seconds, and whether its element shows a frame in a real box. */
  const picture = () =>
    window.script(() => {
      const video = document.querySelector('section[aria-label="Vidéo"] video');
      const box = video?.getBoundingClientRect();
      return video && { time: video.currentTime, ready: video.readyState, height: box.height };
    });

  /** The playhead's timecode as seconds. */
  const position = async () => {
    const text = await window.script(
      () => document.querySelector('output[aria-label="Position"]')?.textContent,
    );
    const [h, m, s, f] = text.split(':').map(Number);
    return h * 3600 + m * 60 + s + f / 25;
  };

  /** Where the band draws its playhead at 0 (canvas pixels), taken before the first play. */
  let startX;

  const toStatusBar = async () => window.click(await window.find('footer, [role="contentinfo"]'));

  /**
   * The playhead's timecode at `seconds` and the picture there, no longer seeking (the film's
   * last frame for its end).
   */
  const landsAt = (seconds) =>
    window
      .waitFor(
        (seconds) => {
          const text = document.querySelector('output[aria-label="Position"]').textContent;
          const [h, m, s, f] = text.split(':').map(Number);
          const video = document.querySelector('section[aria-label="Vidéo"] video');
          const time = h * 3600 + m * 60 + s + f / 25;
          const picture = Math.min(seconds, video.duration - 0.04);
          return (
            Math.abs(time - seconds) < 0.02 &&
            !video.seeking &&
            Math.abs(video.currentTime - picture) < 0.05
          );
        },
        { args: [seconds], timeout: 5000, what: `the playhead and the picture at ${seconds} s` },
      )
      .catch(async (error) => {
        const state = JSON.stringify({ picture: await picture(), position: await position() });
        throw new Error(`${error.message}: ${state}`);
      });

  /** "Aller au timecode" (Ctrl+G) to `digits` ("00001000" for 00:00:10:00). */
  async function goToTimecode(digits) {
    await window.press('g', [Key.Control]);
    await window.type(await window.field('Heures'), digits);
    await window.click(await window.button('Aller'));
  }

  /**
   * Space plays from `from` (seconds): within 1.6 s the picture's clock and the timecode are 1 s
   * further (the start waited at most 0.6 s) and the tone is heard; Space again pauses.
   */
  async function spacePlaysFrom(from) {
    const heard = recordSink(studio.sound.env, 'nullA');
    await window.press(Key.Space);
    const pressed = Date.now();
    await window.button('Pause', { timeout: 3000 });
    await window
      .waitFor(
        (from) => {
          const text = document.querySelector('output[aria-label="Position"]').textContent;
          const [h, m, s, f] = text.split(':').map(Number);
          const video = document.querySelector('section[aria-label="Vidéo"] video');
          return video.currentTime > from + 1 && h * 3600 + m * 60 + s + f / 25 > from + 1;
        },
        { args: [from], timeout: 5000, what: `the picture and the timecode past ${from + 1} s` },
      )
      .catch(async (error) => {
        const state = JSON.stringify({ picture: await picture(), position: await position() });
        throw new Error(
          `${error.message}: ${state}\n${studio.log().split('\n').slice(-8).join('\n')}`,
        );
      });
    const took = Date.now() - pressed;
    assert.ok(await heard.heard(0.5, { timeout: 3000 }), 'the tone is heard');
    await heard.stop();
    await window.press(Key.Space);
    await window.button('Lecture', { timeout: 3000 });
    assert.ok(took < 1600, `the picture took ${took} ms to play its first second`);
  }

  test('the project opens from the library with its picture', async () => {
    await window.click(await window.button('Bips', { within: '[data-project-id]' }));
    await window.waitForText('Bips', { selector: 'h2' });
    const shown = await window.waitFor(
      () => {
        const video = document.querySelector('section[aria-label="Vidéo"] video');
        const button = document.querySelector('button[aria-label="Lecture"]');
        return video?.readyState >= 2 && button && !button.disabled && video;
      },
      { what: 'the picture and an enabled "Lecture"' },
    );
    const box = await window.rect(shown);
    assert.ok(box.height > 100, `the picture is ${box.height} px high`);
    await window.screenshot(path.join(studio.env.HOME, 'editor.png'));
  });

  test('Space plays from the start', async () => {
    // The status bar holds no control that Space acts on: the keys reach the workspace.
    await toStatusBar();
    assert.equal((await picture()).time, 0);
    startX = await window.script(bandPlayheadX);
    assert.ok(startX >= 0, 'the band shows its playhead at the start');
    await spacePlaysFrom(0);
  });

  test("the transport's controls keep their places when playing starts", async () => {
    const places = () =>
      window.script(() =>
        [...document.querySelectorAll('[aria-label="Transport vidéo"] button')].map((b) => {
          const { x, y } = b.getBoundingClientRect();
          return [
            b.getAttribute('aria-label') ?? b.textContent.trim(),
            Math.round(x),
            Math.round(y),
          ];
        }),
      );
    await toStatusBar();
    const paused = await places();
    await window.press(Key.Space);
    await window.button('Pause', { timeout: 3000 });
    const playing = await places();
    await window.press(Key.Space);
    await window.button('Lecture', { timeout: 3000 });
    // The toggle's own name changes with its state; where it and the others lie does not.
    const where = (list) => list.slice(1);
    assert.deepEqual(where(playing), where(paused));
    assert.deepEqual(playing[0].slice(1), paused[0].slice(1));
  });

  test('Space plays after a click on the ruler', async () => {
    const band = await window.rect(
      await window.find('section[aria-label="Bande rythmo"] .canvases'),
    );
    const before = await position();
    await window.clickAt({ x: band.x + band.width * 0.9, y: band.y + 8 });
    const at = await window.waitFor(
      (before) => {
        const text = document.querySelector('output[aria-label="Position"]').textContent;
        const [h, m, s, f] = text.split(':').map(Number);
        const time = h * 3600 + m * 60 + s + f / 25;
        const video = document.querySelector('section[aria-label="Vidéo"] video');
        return time > before + 2 && Math.abs(video.currentTime - time) < 0.05 && time;
      },
      { args: [before], what: 'the playhead and the picture moved on by the ruler' },
    );
    // A picture left paused after a seek is where the start used to wait.
    await sleep(1500);
    await spacePlaysFrom(at);
  });

  test('Space plays after "Aller au timecode"', async () => {
    await goToTimecode('00000200');
    await window.waitFor(
      () => document.querySelector('output[aria-label="Position"]').textContent === '00:00:02:00',
      { what: 'the playhead at 2 s' },
    );
    await sleep(1500);
    await spacePlaysFrom(2);
  });

  test('End, then Home, then Space plays', async () => {
    await toStatusBar();
    await window.press(Key.End);
    await landsAt(SECONDS);
    await window.press(Key.Home);
    await landsAt(0);
    await spacePlaysFrom(0);
  });

  test('Home, 00:00:10:00, End, Home, then Space plays, the band on the playhead', async () => {
    await toStatusBar();
    await window.press(Key.Home);
    await landsAt(0);
    assert.equal(await window.script(bandPlayheadX), startX, 'the band shows the playhead at 0');
    await goToTimecode('00001000');
    await landsAt(10);
    await toStatusBar();
    await window.press(Key.End);
    await landsAt(SECONDS);
    await window.press(Key.Home);
    await landsAt(0);
    assert.equal(await window.script(bandPlayheadX), startX, 'the band shows the playhead at 0');
    await spacePlaysFrom(0);
  });

  test('played through to its end, then Home, then Space plays, twice over', async () => {
    // The element that ran into the film's end is where a later seek could stay pending.
    for (let round = 0; round < 2; round++) {
      await toStatusBar();
      await window.press(Key.Home);
      await landsAt(0);
      await window.press(Key.Space);
      await window.button('Pause', { timeout: 3000 });
      await window.button('Lecture', { timeout: SECONDS * 1000 + 4000 });
      await landsAt(SECONDS);
      // The user looks at the last frame a moment.
      await sleep(1000);
      await window.press(Key.Home);
      await landsAt(0);
      await spacePlaysFrom(0);
    }
  });

  test('the seek bar drags in the window, the band following it before the release', async () => {
    const bandPlayhead = () => window.script(bandPlayheadX);
    const bar = await window.rect(await window.find('[aria-label="Position de lecture"]'));
    const y = Math.round(bar.y + bar.height / 2);
    const thumb = { x: bar.x + (bar.width * (await position())) / SECONDS, y };
    const to = (f) => ({
      type: 'pointerMove',
      origin: 'viewport',
      x: Math.round(bar.x + bar.width * f),
      y,
      duration: 16,
    });
    const mouse = (actions) =>
      window.command('POST', '/actions', {
        actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
      });
    const before = await bandPlayhead();
    await mouse([
      { ...to(0), x: Math.round(thumb.x), duration: 0 },
      { type: 'pointerDown', button: 0 },
      ...[0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95].map(to),
    ]);
    // The button is still held: the band shows the scrubbed frame already (at the band's end,
    // right of where it stood).
    await until(async () => (await bandPlayhead()) > before + 50).catch(() =>
      assert.fail(`the band's playhead stayed at ${before} while the seek bar was dragged`),
    );
    const scrubbed = await bandPlayhead();
    await mouse([{ type: 'pointerUp', button: 0 }]);
    await window.command('DELETE', '/actions');
    const landed = await window.waitFor(
      () => {
        const text = document.querySelector('output[aria-label="Position"]').textContent;
        const [h, m, s, f] = text.split(':').map(Number);
        const time = h * 3600 + m * 60 + s + f / 25;
        const video = document.querySelector('section[aria-label="Vidéo"] video');
        return !video.seeking && Math.abs(video.currentTime - time) < 0.021 && { time };
      },
      { what: 'the picture at the playhead' },
    );
    // Near the bar's end, give or take the thumb's half width.
    const slack = (SECONDS * 12) / bar.width;
    assert.ok(Math.abs(landed.time - SECONDS * 0.95) < slack, `landed at ${landed.time} s`);
    assert.equal(await bandPlayhead(), scrubbed);
  });

  test('closing the window with unsaved changes asks first, and Annuler keeps it', async () => {
    // Enter on the band of a project without roles offers to create one: done, it is unsaved.
    await window.click(await window.find('footer, [role="contentinfo"]'));
    await window.press(Key.Enter);
    await window.click(await window.button('Créer un rôle', { within: '[role="dialog"], dialog' }));
    await window.field('Nom du rôle');
    await window.waitForText('Modifications non enregistrées');
    const question = () =>
      window.waitForText('Modifications non sauvegardées', { selector: '[role="dialog"], dialog' });
    // The title bar's ×.
    await window.click(
      await window.button('Fermer', { within: '[aria-label="Contrôles de fenêtre"]' }),
    );
    await question();
    await window.click(await window.button('Annuler', { within: '[role="dialog"], dialog' }));
    await window.waitFor(() => !document.body.innerText.includes('Modifications non sauvegardées'));
    assert.equal(studio.ended(), false, 'the studio still runs');
    // The window manager's × asks the same; "Sauvegarder" saves, then the studio ends.
    studio.closeWindow();
    await question();
    await window.click(await window.button('Sauvegarder', { within: '[role="dialog"], dialog' }));
    await until(() => studio.ended(), 15_000);
    const saved = JSON.parse(readFileSync(userFile, 'utf8'));
    assert.equal(saved.roles.length, 1, 'the new role is in the saved project');
  });
});
