// A dubbing project for the end-to-end test and the recording benchmark: a VP8 picture with two
// tones, a microphone signal for Chromium's fake device, and a project made in the library whose
// files then get roles, phrases and the video.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';

export const RATE = 48_000;
const VOICE_SECONDS = 4;
// A chirp over the 4 s the fake microphone loops: every lag of it looks different.
const VOICE = `aevalsrc='0.25*sin(2*PI*(150*t+90*t*t))+0.1*sin(2*PI*1033*t)':s=${RATE}:d=${VOICE_SECONDS}`;

function ffmpeg(args) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], {
    stdio: 'inherit',
  });
}

/**
 * The picture (`seconds` long, small and light to encode) and the microphone's WAV in `folder`;
 * `voice` holds the microphone's samples as floats.
 */
export function makeDubbingMedia(folder, seconds, size = '320x240') {
  const video = path.join(folder, 'film.webm');
  // Two sound tracks: the film's own and a second one to choose as the listening base.
  // prettier-ignore
  ffmpeg(['-f', 'lavfi', '-i', `testsrc=size=${size}:rate=25:d=${seconds}`, '-f', 'lavfi', '-i',
    `sine=frequency=220:d=${seconds}`, '-f', 'lavfi', '-i', `sine=frequency=330:d=${seconds}`,
    '-map', '0', '-map', '1', '-map', '2', '-c:v', 'libvpx', '-b:v', '300k', '-c:a', 'libopus',
    video]);
  const micFile = path.join(folder, 'voix.wav');
  ffmpeg(['-f', 'lavfi', '-i', VOICE, '-c:a', 'pcm_s16le', micFile]);
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', micFile, '-f', 'f32le', '-']);
  return { video, micFile, voice: new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4) };
}

/**
 * A picture (`seconds` long) whose sound is white noise, so that every instant of it sounds
 * different, and that sound as mono floats at 48 kHz (`sound`), for finding where in the film a
 * recording of it was made.
 */
export function makeNoiseFilm(folder, seconds) {
  const video = path.join(folder, 'bruit.webm');
  // prettier-ignore
  ffmpeg(['-f', 'lavfi', '-i', `testsrc=size=320x240:rate=25:d=${seconds}`, '-f', 'lavfi', '-i',
    `anoisesrc=color=white:seed=7:amplitude=0.3:r=${RATE}:d=${seconds}`, '-c:v', 'libvpx',
    '-b:v', '300k', '-c:a', 'libopus', '-b:a', '256k', video]);
  // prettier-ignore
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', video, '-vn', '-ac', '1', '-ar',
    String(RATE), '-f', 'f32le', '-'], { maxBuffer: 64 << 20 });
  return { video, sound: new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4) };
}

/** Chromium's switches for a fake microphone playing `micFile` in a loop. */
export const fakeMicrophone = (micFile) => [
  '--use-fake-ui-for-media-stream',
  '--use-fake-device-for-media-stream',
  `--use-file-for-fake-audio-capture=${micFile}`,
];

/**
 * Creates the project "Doublage" at `userFile` from the library, then writes two roles, the
 * phrases ({id, startTime, endTime, text, roleId}) and the video (when given) into its file and
 * working copy. Ends on the library.
 */
export async function createDubbingProject(page, { appData, userFile, phrases, video, seconds }) {
  await page.getByRole('button', { name: 'Nouveau projet' }).click();
  await page.getByLabel('Nom du projet').fill('Doublage');
  await page.getByLabel('Emplacement').fill(userFile);
  await page.getByRole('button', { name: 'Créer le projet' }).click();
  await page.getByRole('heading', { name: 'Doublage', level: 2 }).waitFor();
  await page.getByRole('button', { name: 'Bibliothèque' }).click();
  await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
  writeDubbingDocument({ appData, userFile, phrases, video, seconds });
}

/**
 * Gives the project just created at `userFile` (its file and working copy in `appData`) two
 * roles, the phrases and the video, as `createDubbingProject` does after the library made it.
 */
export function writeDubbingDocument({ appData, userFile, phrases, video, seconds }) {
  const created = JSON.parse(readFileSync(userFile, 'utf8'));
  const role = (id, name, sortOrder) => ({
    id,
    name,
    color: '#e11d48',
    font: 'Arial, sans-serif',
    isVisible: true,
    sortOrder,
  });
  const document = {
    ...created,
    roles: [role('r1', 'Alice', 0), role('r2', 'Bruno', 1)],
    phrases: phrases.map((phrase) => ({
      ...phrase,
      startTC: '',
      endTC: '',
      trackId: 0,
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
      segments: [{ text: phrase.text, startTime: phrase.startTime, endTime: phrase.endTime }],
    })),
    timeline: { ...created.timeline, totalDuration: seconds },
    video: video
      ? {
          ...created.video,
          source: {
            path: video,
            filename: path.basename(video),
            duration: seconds,
            fps: 25,
            dimensions: { width: 320, height: 240 },
          },
        }
      : created.video,
  };
  const text = JSON.stringify(document, null, 2);
  writeFileSync(userFile, text);
  // The user's file was saved well before this opening, as a user's files are: a working copy
  // written since then is newer, and only work of the user's in it may count as newer work.
  const saved = new Date(Date.now() - 3_600_000);
  utimesSync(userFile, saved, saved);
  const copies = path.join(appData, 'projects');
  for (const name of readdirSync(copies)) writeFileSync(path.join(copies, name), text);
}

/** Opens the project `name` in the dubbing workspace from its card's menu. */
export async function openInDubbing(page, name = 'Doublage') {
  const card = page.locator('[data-project-id]').filter({ hasText: name });
  await card.getByRole('button', { name: 'Actions du projet' }).click();
  await page.getByRole('menuitem', { name: 'Ouvrir dans un autre espace : Doublage' }).click();
  await page.getByRole('region', { name: 'Doublage' }).waitFor();
  return card;
}

/** Shows the less used actions of a take's row, when they are not shown yet. */
export async function showTakeActions(row) {
  const more = row.getByRole('button', { name: 'Actions de la prise', expanded: false });
  if ((await more.count()) > 0) await more.click();
}

/** The mono float samples of a take file, after checking its header. */
export function readTake(file) {
  const bytes = readFileSync(file);
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
  assert.equal(bytes.readUInt16LE(20), 3, 'IEEE float');
  assert.equal(bytes.readUInt16LE(22), 1, 'mono');
  assert.equal(bytes.readUInt32LE(24), RATE);
  const size = bytes.readUInt32LE(52);
  assert.equal(bytes.length, 56 + size, 'complete file');
  const samples = new Float32Array(size / 4);
  for (let i = 0; i < samples.length; i++) samples[i] = bytes.readFloatLE(56 + i * 4);
  return samples;
}
