// Shared by the band editor's end-to-end tests: a short test video, a project made from it in
// the library, the band's locators, and a phrase typed on the band.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { until } from './support.mjs';

/** A 20 s 160 × 90 test pattern at 25 fps with a 440 Hz tone, made in `folder`. */
export function makeToneVideo(folder) {
  const video = path.join(folder, 'ton.mp4');
  execFileSync('ffmpeg', [
    ...['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=25:duration=20'],
    ...['-f', 'lavfi', '-i', 'sine=frequency=440:duration=20'],
    ...['-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', video],
  ]);
  return video;
}

/**
 * An 8 s 160 × 90 video at 25 fps whose picture cuts from red to blue at 2 s and to green at
 * 4 s, with a 440 Hz tone, made in `folder`.
 */
export function makeCutVideo(folder) {
  const video = path.join(folder, 'plans.mp4');
  const colour = (name, seconds) => [
    '-f',
    'lavfi',
    '-i',
    `color=${name}:s=160x90:r=25:d=${seconds}`,
  ];
  execFileSync('ffmpeg', [
    ...['-v', 'error', ...colour('red', 2), ...colour('blue', 2), ...colour('green', 4)],
    ...['-f', 'lavfi', '-i', 'sine=frequency=440:duration=8'],
    ...['-filter_complex', '[0:v][1:v][2:v]concat=n=3:v=1:a=0[v]', '-map', '[v]', '-map', '3:a'],
    ...['-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', video],
  ]);
  return video;
}

/** Creates the project `name` from `video`, saved as `file`, and waits for its band. */
export async function createProject(page, { name, video, file }) {
  await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
  await page.getByRole('button', { name: 'Nouveau projet' }).click();
  await page.getByLabel('Nom du projet').fill(name);
  await page.getByLabel('Vidéo').fill(video);
  await page.getByLabel('Emplacement').fill(file);
  await page.getByRole('button', { name: 'Créer le projet' }).click();
  await page.getByRole('region', { name: 'Bande rythmo' }).waitFor();
}

/** The band's drawing area, its phrase blocks and the Dialogues list's rows. */
export function bandLocators(page) {
  return {
    canvases: () => page.locator('section[aria-label="Bande rythmo"] .canvases'),
    blocks: () => page.locator('[data-band-overlay] [data-band-phrase]'),
    rows: () => page.locator('[data-phrase-row]'),
  };
}

/** Enter at the playhead, the text typed on the band, Enter to keep it. */
export async function typeNewPhrase(page, text) {
  await page.keyboard.press('Enter');
  const field = page.locator('.inline-editor [role="textbox"]').first();
  await field.waitFor();
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
  await field.waitFor({ state: 'detached' });
}

/**
 * Enter on a project without roles, then "Créer un rôle" in the prompt; the new role's name
 * field in the Rôles panel gets the focus, and Enter there keeps its name. Returns the field.
 */
export async function createFirstRole(page) {
  await page.keyboard.press('Enter');
  const prompt = page.getByRole('dialog', { name: 'Aucun rôle' });
  await prompt
    .getByText('Vous devez créer un rôle avant de pouvoir ajouter une réplique.', { exact: false })
    .waitFor();
  await prompt.getByRole('button', { name: 'Créer un rôle' }).click();
  const name = page.getByRole('region', { name: 'Rôles' }).getByLabel('Nom du rôle');
  await page.waitForFunction(
    () => document.activeElement?.getAttribute('aria-label') === 'Nom du rôle',
  );
  await name.press('Enter');
  return name;
}

/** The first role created from the prompt, then `text` typed as its first phrase. */
export async function typeFirstPhrase(page, text) {
  await createFirstRole(page);
  await typeNewPhrase(page, text);
}

/**
 * Saves with the keyboard (after a click outside any field) and waits until the project file
 * holds what `check` wants; returns the document read.
 */
export async function saveUntil(page, file, check) {
  await page.locator('body').click({ position: { x: 2, y: 2 } });
  await page.keyboard.press('Control+s');
  return until(() => {
    const doc = JSON.parse(readFileSync(file, 'utf8'));
    return check(doc) ? doc : null;
  });
}
