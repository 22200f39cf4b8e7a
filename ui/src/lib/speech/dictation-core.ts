/*
 * Dictation's pure parts: preferences and languages, the service's token and address, audio
 * brought to 16 kHz blocks, recognised turns, word times on the video, the take placed on the
 * band, and the French texts of its endings.
 */
import { MAX_TRACKS, type Phrase, type ZezeraProject } from '$lib/document';
import { assignRoleToTrack, addTrack } from '$lib/editor/tracks';
import { timecodeOf, timeContext } from '$lib/editor/time';
import { segmentWords, type CutMode, type SpokenPhrase, type SpokenWord } from './segmentation';

export const SAMPLE_RATE = 16_000;
export const BLOCK_SAMPLES = 800;
export const COUNTDOWN_SECONDS = 3;
export const INACTIVITY_MS = 8_000;
export const BEGIN_WAIT_MS = 10_000;
export const FINAL_TURN_WAIT_MS = 2_000;
export const TERMINATION_WAIT_MS = 2_000;
export const VIDEO_START_WAIT_MS = 5_000;
export const TAIL_SECONDS = 0.1;
export const SPEECH_MODEL = 'universal-3-6-pro';

export const UNAVAILABLE = 'Dictée indisponible pour le moment.';
export const SIGN_IN = 'Connectez-vous pour utiliser la dictée.';
export const NETWORK = 'Connexion impossible : vérifiez votre réseau.';
export const RATE_LIMITED = 'Trop de demandes, réessayez dans un instant.';
export const READ_ONLY = 'Projet en lecture seule : la dictée est désactivée.';
export const TAKE_RECORDING = 'Une prise de doublage est en cours.';
export const CHOOSE_ROLE = "Choisissez d'abord le rôle à dicter.";
export const NEEDS_VIDEO = "Chargez une vidéo pour dicter sur l'image.";
export const VIDEO_DID_NOT_START = "La vidéo n'a pas démarré.";
export const ROLE_DELETED = "Le rôle choisi a été supprimé : la prise n'a pas été posée.";
export const NOT_PLACED_READ_ONLY =
  "La prise n'a pas pu être posée : le projet est en lecture seule.";
export const NOT_PLACED = "La prise n'a pas pu être posée.";
export const DICTATION_LABEL = 'Dictée';

export const DICTATION_LANGUAGES: [string, string][] = [
  ['af', 'Afrikaans'],
  ['de', 'Allemand'],
  ['en', 'Anglais'],
  ['ar', 'Arabe'],
  ['yue', 'Cantonais'],
  ['ca', 'Catalan'],
  ['zh', 'Chinois (mandarin)'],
  ['ko', 'Coréen'],
  ['da', 'Danois'],
  ['es', 'Espagnol'],
  ['et', 'Estonien'],
  ['fi', 'Finnois'],
  ['fr', 'Français'],
  ['gl', 'Galicien'],
  ['he', 'Hébreu'],
  ['hi', 'Hindi'],
  ['it', 'Italien'],
  ['ja', 'Japonais'],
  ['mr', 'Marathi'],
  ['nl', 'Néerlandais'],
  ['no', 'Norvégien (bokmål)'],
  ['nn', 'Norvégien (nynorsk)'],
  ['ur', 'Ourdou'],
  ['fa', 'Persan'],
  ['pt', 'Portugais'],
  ['ro', 'Roumain'],
  ['ru', 'Russe'],
  ['sv', 'Suédois'],
  ['tr', 'Turc'],
  ['vi', 'Vietnamien'],
  ['xh', 'Xhosa'],
  ['zu', 'Zoulou'],
];
const LANGUAGE_CODES = new Set(DICTATION_LANGUAGES.map(([code]) => code));

/** A stored tag reduced to its language ("fr-CA" → "fr"); null when not offered. */
export function dictationLanguage(tag: unknown): string | null {
  if (typeof tag !== 'string') return null;
  const code = tag.split(/[-_]/)[0].toLowerCase();
  return LANGUAGE_CODES.has(code) ? code : null;
}

// ——— preferences ———

export const PREFS_KEY = 'velmiran.dictation.prefs';

export interface DictationPrefs {
  roleByProject: Record<string, string>;
  cutMode: CutMode;
  density: number;
  language: string;
}

/** The stored preferences, each invalid field replaced by its default. */
export function readPrefs(storage: Pick<Storage, 'getItem'>): DictationPrefs {
  let raw: Record<string, unknown> = {};
  try {
    const parsed = JSON.parse(storage.getItem(PREFS_KEY) ?? '{}');
    if (parsed && typeof parsed === 'object') raw = parsed;
  } catch {
    raw = {};
  }
  const roles: Record<string, string> = {};
  if (raw.roleByProject && typeof raw.roleByProject === 'object')
    for (const [project, role] of Object.entries(raw.roleByProject))
      if (typeof role === 'string') roles[project] = role;
  const density = raw.density;
  return {
    roleByProject: roles,
    cutMode: raw.cutMode === 'precise' ? 'precise' : 'phrase',
    density: typeof density === 'number' && density >= 0 && density <= 1 ? density : 0.5,
    language: dictationLanguage(raw.language) ?? 'fr',
  };
}

// ——— token and address ———

export interface TokenAnswer {
  token: string;
  expiresAt: string;
  maxSessionSeconds: number;
  wsUrl: string;
}

export type TokenOutcome =
  | { kind: 'token'; answer: TokenAnswer }
  | { kind: 'retry'; afterMs: number }
  | { kind: 'error'; message: string; detail?: string };

/** What a token request's answer means: the token, a wait worth one retry, or the user's text. */
export function readTokenAnswer(
  status: number,
  json: unknown,
  retryAfter: string | null,
  retried: boolean,
): TokenOutcome {
  if (status === 401) return { kind: 'error', message: SIGN_IN };
  if (status === 429) {
    const seconds = retryAfter === null ? 3 : Number(retryAfter);
    if (!retried && Number.isFinite(seconds) && seconds >= 0 && seconds <= 5)
      return { kind: 'retry', afterMs: seconds * 1000 };
    return { kind: 'error', message: RATE_LIMITED };
  }
  if (status < 200 || status >= 300) return { kind: 'error', message: UNAVAILABLE };
  if (!json || typeof json !== 'object')
    return { kind: 'error', message: UNAVAILABLE, detail: 'Réponse de jeton illisible' };
  const a = json as Record<string, unknown>;
  if (
    typeof a.token !== 'string' ||
    !a.token ||
    typeof a.expiresAt !== 'string' ||
    typeof a.maxSessionSeconds !== 'number' ||
    typeof a.wsUrl !== 'string' ||
    !a.wsUrl
  )
    return { kind: 'error', message: UNAVAILABLE, detail: 'Réponse de jeton incomplète' };
  return {
    kind: 'token',
    answer: {
      token: a.token,
      expiresAt: a.expiresAt,
      maxSessionSeconds: a.maxSessionSeconds,
      wsUrl: a.wsUrl,
    },
  };
}

/** The service's address with the token, the model, the audio format, language and keywords. */
export function streamUrl(
  wsUrl: string,
  token: string,
  language: string | null,
  keyterms: readonly string[],
): string {
  const query: [string, string][] = [
    ['token', token],
    ['speech_model', SPEECH_MODEL],
    ['sample_rate', String(SAMPLE_RATE)],
    ['encoding', 'pcm_s16le'],
    ['format_turns', 'true'],
  ];
  if (language) query.push(['language_codes', JSON.stringify([language])]);
  if (keyterms.length) query.push(['keyterms_prompt', JSON.stringify(keyterms)]);
  const text = query.map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join('&');
  return `${wsUrl}${wsUrl.includes('?') ? '&' : '?'}${text}`;
}

/** Role names as keywords: spaces collapsed, at most 50 UTF-16 units, unique, at most 100. */
export function keyterms(names: readonly string[]): string[] {
  const seen = new Set<string>();
  const terms: string[] = [];
  for (const name of names) {
    let term = name.replace(/\s+/g, ' ').trim();
    if (term.length > 50) {
      let end = 50;
      const code = term.charCodeAt(end - 1);
      if (code >= 0xd800 && code <= 0xdbff) end -= 1;
      term = term.slice(0, end).trimEnd();
    }
    const key = term.toLowerCase();
    if (!term || seen.has(key)) continue;
    seen.add(key);
    terms.push(term);
    if (terms.length === 100) break;
  }
  return terms;
}

/** The user's text for a closed connection; null for a normal end while live. */
export function closeMessage(code: number, live: boolean, hadWords: boolean): string | null {
  const refused = code === 1008 || code === 3009;
  if (!live) return refused ? 'Connexion à la dictée refusée.' : UNAVAILABLE;
  if (code === 1000) return null;
  const reason =
    code === 3008
      ? 'Durée maximale de la dictée atteinte'
      : refused
        ? 'Connexion à la dictée refusée'
        : 'Connexion perdue';
  return `${reason}${hadWords ? ' : la prise a été gardée.' : '.'}`;
}

// ——— audio ———

/**
 * Input audio averaged over each 16 kHz sample's interval (fractional overlaps weighted),
 * scaled to 16 bits, and handed out in blocks of 800 samples as they fill.
 */
export class Resampler {
  readonly #step: number;
  /** Input samples read so far, and output samples made. */
  #read = 0;
  #made = 0;
  #sum = 0;
  #weight = 0;
  #block = new Int16Array(BLOCK_SAMPLES);
  #filled = 0;

  constructor(inputRate: number) {
    this.#step = inputRate / SAMPLE_RATE;
  }

  /** The full blocks that `samples` completes. */
  push(samples: Float32Array): Int16Array[] {
    const blocks: Int16Array[] = [];
    for (let i = 0; i < samples.length; i++) {
      let from = this.#read + i;
      const to = from + 1;
      while (from < to) {
        const boundary = (this.#made + 1) * this.#step;
        const until = Math.min(to, boundary);
        const part = until - from;
        this.#sum += samples[i] * part;
        this.#weight += part;
        from = until;
        if (until >= boundary) {
          this.#emit(this.#sum / this.#weight, blocks);
          this.#made++;
          this.#sum = 0;
          this.#weight = 0;
        }
      }
    }
    this.#read += samples.length;
    return blocks;
  }

  #emit(value: number, blocks: Int16Array[]): void {
    const clamped = Math.max(-1, Math.min(1, value));
    this.#block[this.#filled++] = Math.round(clamped < 0 ? clamped * 32768 : clamped * 32767);
    if (this.#filled === BLOCK_SAMPLES) {
      blocks.push(this.#block);
      this.#block = new Int16Array(BLOCK_SAMPLES);
      this.#filled = 0;
    }
  }
}

// ——— turns and word times ———

export interface TurnWord {
  text: string;
  start: number;
  end: number;
  confidence?: number;
}

/** The words of the turns kept by their order, in time order. */
export function turnWords(turns: ReadonlyMap<number, readonly TurnWord[]>): SpokenWord[] {
  return [...turns.entries()]
    .sort(([a], [b]) => a - b)
    .flatMap(([, words]) => words)
    .filter((w) => typeof w.text === 'string' && w.text.trim())
    .map((w) => ({
      text: w.text.trim(),
      startMs: Number(w.start) || 0,
      endMs: Math.max(Number(w.start) || 0, Number(w.end) || 0),
      confidence: typeof w.confidence === 'number' ? w.confidence : 0,
      speakerId: '1',
    }))
    .sort((a, b) => a.startMs - b.startMs);
}

export interface SyncPoint {
  /** Page ms of the first audio block. */
  firstBlockAt: number;
  /** Page ms when playback started, and the video time (s) then. */
  playStartedAt: number;
  videoTimeAtPlay: number;
  /** Seconds added to every word (`dubbing.latencyOffset`). */
  latencyOffset: number;
  playbackRate: number;
  /** Waiting periods of the video, page ms. */
  stalls: readonly { from: number; to: number }[];
}

function mergedStalls(sync: SyncPoint): { from: number; to: number }[] {
  const relative = sync.stalls
    .map((s) => ({ from: s.from - sync.firstBlockAt, to: s.to - sync.firstBlockAt }))
    .filter((s) => s.to > s.from)
    .sort((a, b) => a.from - b.from);
  const merged: { from: number; to: number }[] = [];
  for (const stall of relative) {
    const last = merged[merged.length - 1];
    if (last && stall.from <= last.to) last.to = Math.max(last.to, stall.to);
    else merged.push({ ...stall });
  }
  return merged;
}

/** Word times (ms from the first block) as video times in ms, sorted by start. */
export function timedWords(words: readonly SpokenWord[], sync: SyncPoint): SpokenWord[] {
  const stalls = mergedStalls(sync);
  const gap = sync.playStartedAt - sync.firstBlockAt;
  const base = (sync.videoTimeAtPlay + sync.latencyOffset) * 1000;
  const place = (w: number): number => {
    let stalled = 0;
    let at = w;
    for (const stall of stalls) {
      if (stall.to <= w) stalled += stall.to - stall.from;
      else if (stall.from < w) {
        at = stall.from;
      }
    }
    return base + Math.max(0, at - stalled - gap) * sync.playbackRate;
  };
  return words
    .map((word) => {
      const startMs = place(word.startMs);
      return { ...word, startMs, endMs: Math.max(startMs, place(word.endMs)) };
    })
    .sort((a, b) => a.startMs - b.startMs);
}

// ——— placing ———

/** The track chosen at start: the role's visible unlocked track, else a free active one. */
export function startTrack(doc: ZezeraProject, roleId: string): number | null {
  const tracks = doc.timeline.tracks;
  const own = tracks.find((t) => t.roleId === roleId && t.isVisible && !t.isLocked);
  if (own) return own.id;
  const active = tracks.find((t) => t.id === doc.timeline.activeTrackId);
  return active && !active.isLocked && !active.roleId ? active.id : null;
}

export interface Placement {
  doc: ZezeraProject;
  placed: number;
}

/**
 * The take's phrases added for the role: on the track chosen at start, else a new track of
 * the role, else the first visible unlocked track, else the first unlocked one.
 */
export function placeTake(
  doc: ZezeraProject,
  phrases: readonly SpokenPhrase[],
  roleId: string,
  chosenTrack: number | null,
  newId: () => string,
): Placement {
  let next = doc;
  let trackId = chosenTrack;
  const usable = (id: number | null) => {
    const track = next.timeline.tracks.find((t) => t.id === id);
    return !!track && !track.isLocked;
  };
  if (!usable(trackId)) {
    trackId = null;
    if (next.timeline.tracks.length < MAX_TRACKS) {
      const added = addTrack(next);
      if (added) {
        const index = added.timeline.tracks.length - 1;
        next = assignRoleToTrack(added, index, roleId) ?? added;
        trackId = index;
      }
    }
    trackId ??=
      next.timeline.tracks.find((t) => t.isVisible && !t.isLocked)?.id ??
      next.timeline.tracks.find((t) => !t.isLocked)?.id ??
      null;
  }
  if (trackId === null || phrases.length === 0) return { doc, placed: 0 };
  const time = timeContext(next);
  const added: Phrase[] = phrases.map((p) => {
    const start = p.startMs / 1000;
    const end = p.endMs / 1000;
    return {
      id: newId(),
      startTime: start,
      endTime: end,
      startTC: timecodeOf(start, time),
      endTC: timecodeOf(end, time),
      text: p.text,
      roleId,
      trackId: trackId as number,
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
      segments: p.segments.map((s) => ({
        text: s.text,
        startTime: s.startMs / 1000,
        endTime: s.endMs / 1000,
      })),
    };
  });
  return { doc: { ...next, phrases: [...next.phrases, ...added] }, placed: added.length };
}

/** The dictated words as phrases, for the live preview and the take. */
export function dictatedPhrases(
  words: readonly SpokenWord[],
  prefs: Pick<DictationPrefs, 'cutMode' | 'density' | 'language'>,
): SpokenPhrase[] {
  return segmentWords(words, prefs.language, prefs.cutMode, prefs.density);
}

/** The document the band draws while dictating: the live words as phrases of the role. */
export function withLivePreview(
  doc: ZezeraProject,
  phrases: readonly SpokenPhrase[],
  roleId: string,
  trackId: number | null,
): ZezeraProject {
  if (phrases.length === 0) return doc;
  const track = trackId ?? doc.timeline.tracks.find((t) => t.roleId === roleId)?.id ?? 0;
  let n = 0;
  return placeTake(doc, phrases, roleId, track, () => `dictation-preview-${++n}`).doc;
}
