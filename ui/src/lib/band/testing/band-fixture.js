// Deterministic band content for tests, benchmarks and the end-to-end band test (plain
// JavaScript so that Node scripts use it as it stands): roles in four fonts, tracks and phrases
// at a fixed density, with accented French text, pauses between segments, styled runs and some
// phrases without text.

const WORDS = (
  'bonjour écoute ça déjà été là-bas où êtes-vous maître garçon naïf cœur œuvre ' +
  'français à bientôt peut-être évidemment là voilà regarde attends pourquoi jamais ' +
  'toujours encore demain hier soirée fenêtre château forêt île hôpital âme goût'
).split(' ');
const FONTS = [
  'Arial, Helvetica, sans-serif',
  "'Times New Roman', Times, serif",
  "'Courier New', Courier, monospace",
  'Verdana, Geneva, sans-serif',
];
const COLORS = [
  '#e11d48',
  '#f97316',
  '#eab308',
  '#22c55e',
  '#14b8a6',
  '#0ea5e9',
  '#6366f1',
  '#a855f7',
  '#ec4899',
  '#84cc16',
  '#f5f5f4',
  '#78716c',
];
/** Seconds of band per phrase: the density every fixture shares. */
export const SECONDS_PER_PHRASE = 0.3;

/**
 * @typedef {{ start: number; end: number; bold?: boolean; italic?: boolean }} Run
 * @typedef {{ text: string; startTime: number; endTime: number; runs?: Run[] }} Segment
 * @typedef {() => number} Next
 */

/**
 * A small seeded generator (mulberry32): the same seed gives the same project.
 * @param {number} seed
 * @returns {Next}
 */
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pad = (/** @type {number} */ value) => String(value).padStart(2, '0');
/**
 * HH:MM:SS:FF at 25 frames per second, frames rounded.
 * @param {number} seconds
 */
function timecode(seconds) {
  const frames = Math.round(seconds * 25);
  const s = Math.floor(frames / 25);
  return [Math.floor(s / 3600), Math.floor(s / 60) % 60, s % 60, frames % 25].map(pad).join(':');
}

/**
 * @param {Next} next
 * @param {number} words
 */
function sentence(next, words) {
  return Array.from({ length: words }, () => WORDS[Math.floor(next() * WORDS.length)]).join(' ');
}

/**
 * @param {Next} next
 * @param {number} start
 * @param {number} end
 * @returns {Segment[]}
 */
function segmentsOf(next, start, end) {
  const duration = end - start;
  const count = duration > 1.2 && next() < 0.5 ? 2 : 1;
  const blank = next() < 0.05;
  if (count === 1) {
    const text = blank ? '' : sentence(next, 1 + Math.floor(next() * 5));
    const styled = !blank && next() < 0.2;
    const runs = styled ? [{ start: 0, end: Math.min(text.length, 6), bold: true }] : undefined;
    return [{ text, startTime: start, endTime: end, ...(runs ? { runs } : {}) }];
  }
  const pause = next() < 0.5 ? 0.3 : 0;
  const middle = start + duration / 2;
  const first = sentence(next, 2);
  const second = sentence(next, 2);
  return [
    { text: first + ' ', startTime: start, endTime: middle - pause / 2 },
    {
      text: second,
      startTime: middle + pause / 2,
      endTime: end,
      runs: [{ start: 0, end: second.length, italic: true }],
    },
  ];
}

/**
 * The project with `phraseCount` phrases spread over `trackCount` tracks at one phrase every
 * 0.3 s of band, `roleCount` roles, and a band long enough to hold them.
 * @template {Record<string, any>} P
 * @param {P} project
 * @param {{ seed?: number; phraseCount: number; trackCount?: number; roleCount?: number }} options
 * @returns {P}
 */
export function withBandContent(project, options) {
  const { seed = 1, phraseCount, trackCount = 8, roleCount = 12 } = options;
  const next = random(seed);
  const roles = Array.from({ length: roleCount }, (_, i) => ({
    id: `role-${i + 1}`,
    name: i === 0 ? 'Rôle au nom vraiment très long pour le badge' : `Rôle ${i + 1}`,
    color: COLORS[i % COLORS.length],
    font: FONTS[i % FONTS.length],
    isVisible: true,
    sortOrder: i,
  }));
  const totalDuration = Math.ceil(phraseCount * SECONDS_PER_PHRASE) + 10;
  // Seconds between phrase starts on one track.
  const slot = trackCount * SECONDS_PER_PHRASE;
  const phrases = [];
  for (let i = 0; i < phraseCount; i++) {
    const trackId = i % trackCount;
    const slotStart = Math.floor(i / trackCount) * slot + next() * slot * 0.1;
    const startTime = Math.round(slotStart * 1000) / 1000;
    const endTime = Math.round((startTime + 0.6 + next() * (slot * 0.85 - 0.6)) * 1000) / 1000;
    const segments = segmentsOf(next, startTime, endTime);
    const role = roles[(trackId + (next() < 0.2 ? 1 : 0)) % roleCount];
    phrases.push({
      id: `phrase-${i + 1}`,
      startTime,
      endTime,
      startTC: timecode(startTime),
      endTC: timecode(endTime),
      text: segments.map((segment) => segment.text).join(''),
      roleId: role.id,
      trackId,
      formatting: {
        isBold: segments.some((s) => s.runs?.some((r) => r.bold)),
        isItalic: segments.some((s) => s.runs?.some((r) => r.italic)),
        hasUnderline: false,
      },
      segments,
    });
  }
  const tracks = Array.from({ length: trackCount }, (_, id) => ({
    id,
    name: `Piste ${id + 1}`,
    isVisible: true,
    isLocked: false,
    height: 56,
  }));
  return {
    ...project,
    timeline: { ...project.timeline, totalDuration, tracks },
    roles,
    phrases,
  };
}
