/* Reading subtitle files (SRT, ASS and SSA) into timed cues of styled text. */
import type { TextRun } from '$lib/document/types';
import { decodeSubtitleBytes } from '$lib/files/text-encodings';

export interface SubtitleCue {
  /** Seconds. */
  startTime: number;
  endTime: number;
  /** One line of text. */
  text: string;
  /** Its bold, italic and underlined ranges, as the file marks them; absent when none. */
  runs?: TextRun[];
}

const SRT_TIMING =
  /^\s*(\d{2}):(\d{2}):(\d{2})[,.](\d{3})\s*-->\s*(\d{2}):(\d{2}):(\d{2})[,.](\d{3})/;
const ASS_TIME = /^\s*(\d+):(\d{1,2}):(\d{1,2})[.,](\d{1,2})\s*$/;

const normaliseLineEnds = (text: string) => text.replace(/^\uFEFF/, '').replace(/\r\n?/g, '\n');

type Style = Record<'bold' | 'italic' | 'underline', boolean>;
const PLAIN: Style = { bold: false, italic: false, underline: false };

/**
 * One line of text built from styled pieces, white space collapsed and trimmed as it grows. The
 * pieces are kept apart and joined once: a long line of many styled pieces is built in linear time.
 */
class StyledLine {
  readonly #pieces: string[] = [];
  #length = 0;
  #endsWithSpace = true;
  readonly runs: TextRun[] = [];

  add(piece: string, style: Style): void {
    let text = piece.replace(/\s+/g, ' ');
    if (this.#endsWithSpace && text.startsWith(' ')) text = text.slice(1);
    if (!text) return;
    const start = this.#length;
    this.#pieces.push(text);
    this.#length += text.length;
    this.#endsWithSpace = text.endsWith(' ');
    if (!style.bold && !style.italic && !style.underline) return;
    const run: TextRun = { start, end: this.#length };
    for (const key of ['bold', 'italic', 'underline'] as const) if (style[key]) run[key] = true;
    this.runs.push(run);
  }

  cue(startTime: number, endTime: number): SubtitleCue {
    const whole = this.#pieces.join('');
    const text = this.#endsWithSpace ? whole.slice(0, -1) : whole;
    const runs = this.runs
      .map((run) => ({ ...run, end: Math.min(run.end, text.length) }))
      .filter((run) => run.end > run.start);
    return { startTime, endTime, text, ...(runs.length > 0 ? { runs } : {}) };
  }
}

const SRT_STYLE_TAG = /^\s*(\/?)\s*([biu])\s*$/i;
/** What may follow the "<" of a tag: a "<" before anything else is text ("2 < 3"). */
const TAG_START = /[A-Za-z/!]/;
const STYLE_OF = { b: 'bold', i: 'italic', u: 'underline' } as const;

/**
 * SRT text with its <b>, <i> and <u> kept as styles and every other tag removed, in one pass: a
 * "<" that opens no tag, or has no ">" after it, is text.
 */
function srtLine(raw: string): StyledLine {
  const line = new StyledLine();
  const depth = { bold: 0, italic: 0, underline: 0 };
  const style = (): Style => ({
    bold: depth.bold > 0,
    italic: depth.italic > 0,
    underline: depth.underline > 0,
  });
  let at = 0;
  let from = 0;
  while (from < raw.length) {
    const open = raw.indexOf('<', from);
    if (open >= 0 && !TAG_START.test(raw[open + 1] ?? '')) {
      from = open + 1;
      continue;
    }
    const close = open < 0 ? -1 : raw.indexOf('>', open + 1);
    if (close < 0) break;
    line.add(raw.slice(at, open), style());
    const tag = SRT_STYLE_TAG.exec(raw.slice(open + 1, close));
    if (tag) {
      const key = STYLE_OF[tag[2].toLowerCase() as keyof typeof STYLE_OF];
      depth[key] = tag[1] ? Math.max(0, depth[key] - 1) : depth[key] + 1;
    }
    at = from = close + 1;
  }
  line.add(raw.slice(at), style());
  return line;
}

/** Longest subtitle text read, in characters: far above any real file, and parsed in about a second. */
export const MAX_SUBTITLE_CHARS = 50_000_000;
export const SUBTITLES_TOO_LARGE =
  'Ces sous-titres sont trop volumineux pour être importés (plus de 50 millions de caractères).';

function keep(cue: SubtitleCue): boolean {
  return cue.text !== '' && cue.endTime > cue.startTime;
}

export function parseSrt(content: string): SubtitleCue[] {
  const cues: SubtitleCue[] = [];
  const blocks = normaliseLineEnds(content)
    .trim()
    .split(/\n[ \t]*\n/);
  for (const block of blocks) {
    const lines = block.split('\n');
    const timingAt = lines.findIndex((line) => line.includes('-->'));
    const timing = timingAt < 0 ? null : SRT_TIMING.exec(lines[timingAt]);
    if (!timing) continue;
    const t = timing.slice(1).map(Number);
    const cue = srtLine(lines.slice(timingAt + 1).join(' ')).cue(
      t[0] * 3600 + t[1] * 60 + t[2] + t[3] / 1000,
      t[4] * 3600 + t[5] * 60 + t[6] + t[7] / 1000,
    );
    if (keep(cue)) cues.push(cue);
  }
  return cues;
}

function assSeconds(text: string): number | null {
  const match = ASS_TIME.exec(text);
  if (!match) return null;
  const [h, m, s, fraction] = match.slice(1);
  return Number(h) * 3600 + Number(m) * 60 + Number(s) + Number(fraction.padEnd(2, '0')) / 100;
}

const ASS_STYLE_TAG = /\\([biu])(\d+)|\\r/g;

/** The style after an override block's \b, \i, \u and \r tags (\b700 is bold too). */
function assStyle(block: string, style: Style, base: Style): Style {
  let next = style;
  ASS_STYLE_TAG.lastIndex = 0;
  for (let tag = ASS_STYLE_TAG.exec(block); tag; tag = ASS_STYLE_TAG.exec(block)) {
    if (!tag[1]) next = base;
    else {
      const value = Number(tag[2]);
      next = { ...next, [STYLE_OF[tag[1] as keyof typeof STYLE_OF]]: value === 1 || value >= 600 };
    }
  }
  return next;
}

/** What ASS text holds besides plain characters: an escape or the start of an override block. */
const ASS_MARK = /\\[{}Nnh]|\{/g;

/**
 * ASS text with its override blocks read for styles and removed, in one pass: "\N", "\n" and
 * "\h" are spaces, "\{" and "\}" braces; a "{" without a "}" after it is text.
 */
function assLine(raw: string): StyledLine {
  const line = new StyledLine();
  let style = PLAIN;
  let piece = '';
  let at = 0;
  let closeless = false;
  ASS_MARK.lastIndex = 0;
  for (let mark = ASS_MARK.exec(raw); mark; mark = ASS_MARK.exec(raw)) {
    piece += raw.slice(at, mark.index);
    at = ASS_MARK.lastIndex;
    if (mark[0] !== '{') {
      piece += mark[0][1] === '{' || mark[0][1] === '}' ? mark[0][1] : ' ';
      continue;
    }
    const close = closeless ? -1 : raw.indexOf('}', at);
    if (close < 0) {
      closeless = true;
      piece += '{';
      continue;
    }
    line.add(piece, style);
    piece = '';
    style = assStyle(raw.slice(at, close), style, PLAIN);
    at = ASS_MARK.lastIndex = close + 1;
  }
  line.add(piece + raw.slice(at), style);
  return line;
}

export function parseAss(content: string): SubtitleCue[] {
  const cues: SubtitleCue[] = [];
  let inEvents = false;
  let columns: string[] | null = null;
  for (const line of normaliseLineEnds(content).split('\n')) {
    const trimmed = line.trim();
    if (trimmed.startsWith('[')) {
      inEvents = trimmed.toLowerCase() === '[events]';
      continue;
    }
    if (!inEvents) continue;
    if (/^format\s*:/i.test(trimmed)) {
      columns = trimmed
        .slice(trimmed.indexOf(':') + 1)
        .split(',')
        .map((c) => c.trim());
      continue;
    }
    if (!/^dialogue\s*:/i.test(trimmed) || !columns) continue;
    const [start, end, text] = ['Start', 'End', 'Text'].map((name) => columns!.indexOf(name));
    if (start < 0 || end < 0 || text < 0) continue;
    const fields = trimmed.slice(trimmed.indexOf(':') + 1).split(',');
    const startTime = assSeconds(fields[start] ?? '');
    const endTime = assSeconds(fields[end] ?? '');
    if (startTime === null || endTime === null) continue;
    const cue = assLine(fields.slice(text).join(',')).cue(startTime, endTime);
    if (keep(cue)) cues.push(cue);
  }
  return cues;
}

/** Cues of a subtitle text: ASS for the codecs "ass" and "ssa", SRT otherwise. */
export function parseSubtitleContent(content: string, codec: string): SubtitleCue[] {
  if (content.length > MAX_SUBTITLE_CHARS) throw new Error(SUBTITLES_TOO_LARGE);
  const kind = codec.trim().toLowerCase();
  return kind === 'ass' || kind === 'ssa' ? parseAss(content) : parseSrt(content);
}

export const SUBTITLE_EXTENSIONS = ['srt', 'ass', 'ssa'];

/** Cues of a subtitle file, by its extension, in the encoding its bytes show. */
export async function parseSubtitleFile(
  readBytes: (path: string) => Promise<Uint8Array>,
  path: string,
): Promise<SubtitleCue[]> {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  const extension = dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
  if (!SUBTITLE_EXTENSIONS.includes(extension)) {
    throw new Error(`Format non supporté : .${extension}`);
  }
  const decoded = decodeSubtitleBytes(await readBytes(path));
  if (decoded.warning) console.warn(`[subtitles] ${path} : ${decoded.warning}`);
  return parseSubtitleContent(decoded.text, extension);
}
