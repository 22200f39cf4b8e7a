// In the studio's window: the band edited by hand: a first line typed before any role, a loop's
// end edge dragged on the band and a track dragged above another by its name, all found again
// in the saved file.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ffmpegMissing, freshHome, until } from '../e2e/support.mjs';
import { makeToneVideo } from '../e2e/band-support.mjs';
import { createProject, Key, startWindowStudio } from './support.mjs';

describe(
  'editing the band in the window',
  { timeout: 240_000, skip: ffmpegMissing('media') },
  () => {
    let studio;
    let window;
    let file;

    const saved = () => JSON.parse(readFileSync(file, 'utf8'));
    const typeKeys = (text) => window.press([...text]);
    const box = (selector) =>
      window.script((selector) => {
        const rect = document.querySelector(selector).getBoundingClientRect();
        return { x: rect.x, y: rect.y, width: rect.width, height: rect.height };
      }, selector);

    before(async () => {
      const fresh = freshHome('velmiran-window-band-');
      const video = makeToneVideo(fresh.home);
      file = path.join(fresh.home, 'Bande.zezera');
      studio = await startWindowStudio(fresh, { size: '1280x720' });
      window = studio.window;
      await createProject(window, { name: 'Bande', video, file });
      await window.find('section[aria-label="Bande rythmo"] canvas');
    });

    after(() => studio?.stop());

    test('a line, a loop edge and a track order are made with the mouse and keys', async () => {
      // Entrée without a role: the prompt keeps what is typed, the new role's name takes the focus.
      await window.press(Key.Enter);
      await window.field('Texte de la réplique');
      await typeKeys('Salut');
      await window.press(Key.Enter);
      await window.waitFor(
        () => document.activeElement?.getAttribute('aria-label') === 'Nom du rôle',
      );
      await typeKeys('Ana');
      await window.press(Key.Enter);

      await window.click(
        await window.button('Boucle', { within: '[aria-label="Outils de la bande"]' }),
      );
      await window.click(await window.button('Régler le zoom'));
      await window.type(await window.field('Zoom en pourcentage'), '50');
      await window.press(Key.Enter);
      await window.waitForText('50 %', { selector: 'button[aria-label="Régler le zoom"]' });
      await window.press(Key.Escape);

      // The loop runs from 0 to 10 s, 100 px a second: its start edge goes one second later.
      const band = await box('section[aria-label="Bande rythmo"] .canvases');
      const y = band.y + band.height - 20;
      await window.drag({ x: band.x + 2, y }, { x: band.x + 102, y }, { steps: 10 });

      const first = await box('[data-track-row="0"]');
      const second = await box('[data-track-row="1"]');
      await window.drag(
        { x: second.x + 20, y: second.y + second.height / 2 },
        { x: first.x + 20, y: first.y + 4 },
        { steps: 10 },
      );

      await window.press('s', [Key.Control]);
      const doc = await until(() => {
        const doc = saved();
        const moved = doc.loops[0]?.startTime > 0 && doc.timeline.tracks[0].name === 'Piste 2';
        return moved ? doc : null;
      }, 20_000);
      assert.deepEqual([doc.loops[0].startTime, doc.loops[0].endTime], [1, 10]);
      assert.deepEqual(
        doc.timeline.tracks.map((t) => t.name),
        ['Piste 2', 'Piste 1'],
      );
      // The line, once on the first track, went with it to the second place.
      assert.deepEqual(
        doc.phrases.map((p) => [p.text, doc.roles.find((r) => r.id === p.roleId)?.name, p.trackId]),
        [['Salut', 'ANA', 1]],
      );
    });
  },
);
