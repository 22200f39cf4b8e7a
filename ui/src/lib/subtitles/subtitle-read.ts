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

/**
 * A time of an SRT timing line: two digits each for hours, minutes and seconds, then a fraction of
 * up to three digits after a comma or a full stop ("01,04" is 1.04 s), or none.
 */
const SRT_TIME = String.raw`(\d{2}):(\d{2}):(\d{2})(?:[,.](\d{1,3}))?(?!\d)`;
const SRT_TIMING = new RegExp(String.raw`^\s*${SRT_TIME}\s*-->\s*${SRT_TIME}`);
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

const NAMED_ENTITIES: Record<string, string> = {
  amp: '&',
  lt: '<',
  gt: '>',
  quot: '"',
  apos: "'",
  nbsp: '\u00a0',
};
const ENTITY = /&(?:#(\d{1,7})|#[xX]([0-9A-Fa-f]{1,6})|([A-Za-z]+));/g;

/** The text with its HTML entities decoded; an unknown or invalid one stays as written. */
function decodeEntities(text: string): string {
  if (!text.includes('&')) return text;
  return text.replace(ENTITY, (entity, decimal?: string, hex?: string, name?: string) => {
    if (name !== undefined) return NAMED_ENTITIES[name.toLowerCase()] ?? entity;
    const code = decimal !== undefined ? Number(decimal) : parseInt(hex!, 16);
    const valid = code > 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
    return valid ? String.fromCodePoint(code) : entity;
  });
}

/** The text without its "{\…}" override blocks (as a converter from ASS leaves them). */
function withoutOverrideBlocks(text: string): string {
  let kept = '';
  let at = 0;
  for (let open = text.indexOf('{\\'); open >= 0; open = text.indexOf('{\\', at)) {
    const close = text.indexOf('}', open + 2);
    if (close < 0) break;
    kept += text.slice(at, open);
    at = close + 1;
  }
  return at === 0 ? text : kept + text.slice(at);
}

/**
 * SRT text with its <b>, <i> and <u> kept as styles, every other tag and every "{\…}" block
 * removed and its entities decoded, in one pass: a "<" that opens no tag, or has no ">" after it,
 * is text.
 */
function srtLine(written: string): StyledLine {
  const raw = withoutOverrideBlocks(written);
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
    line.add(decodeEntities(raw.slice(at, open)), style());
    const tag = SRT_STYLE_TAG.exec(raw.slice(open + 1, close));
    if (tag) {
      const key = STYLE_OF[tag[2].toLowerCase() as keyof typeof STYLE_OF];
      depth[key] = tag[1] ? Math.max(0, depth[key] - 1) : depth[key] + 1;
    }
    at = from = close + 1;
  }
  line.add(decodeEntities(raw.slice(at)), style());
  return line;
}

/** Longest subtitle text read, in characters: far above any real file, and parsed in about a second. */
export const MAX_SUBTITLE_CHARS = 50_000_000;
export const SUBTITLES_TOO_LARGE =
  'Ces sous-titres sont trop volumineux pour être importés (plus de 50 millions de caractères).';

function keep(cue: SubtitleCue): boolean {
  return cue.text !== '' && cue.endTime > cue.startTime;
}

/** What a reading met besides its cues: warnings for the user, and the timings it read. */
export interface SubtitleReport {
  warnings: string[];
  /** Cues whose times could be read, kept or not. */
  timings: number;
}

export const emptyReport = (): SubtitleReport => ({ warnings: [], timings: 0 });

const srtSeconds = (t: string[]) =>
  Number(t[0]) * 3600 + Number(t[1]) * 60 + Number(t[2]) + Number(`0.${t[3] ?? '0'}`);

const CUE_NUMBER = /^\s*\d+\s*$/;

function irregularWarning(first: number, count: number): string {
  return (
    `Fichier irrégulier : des sous-titres ne sont pas séparés par une ligne vide (ligne ${first}` +
    `${count > 1 ? `, ${count} fois en tout` : ''}) ; chaque ligne de temps commence un sous-titre.`
  );
}

/**
 * Cues of an SRT text. A cue runs from its timing line to the next blank line; a timing line met
 * before that blank line starts a new cue all the same (the number just above it dropped), and
 * the file is reported irregular.
 */
export function parseSrt(content: string, report: SubtitleReport = emptyReport()): SubtitleCue[] {
  const cues: SubtitleCue[] = [];
  let open: { start: number; end: number; lines: string[] } | null = null;
  let irregular = { first: 0, count: 0 };
  const close = () => {
    if (!open) return;
    const cue = srtLine(open.lines.join(' ')).cue(open.start, open.end);
    if (keep(cue)) cues.push(cue);
    open = null;
  };
  normaliseLineEnds(content)
    .split('\n')
    .forEach((line, index) => {
      const timing = line.includes('-->') ? SRT_TIMING.exec(line) : null;
      if (timing) {
        if (open) {
          if (CUE_NUMBER.test(open.lines.at(-1) ?? '')) open.lines.pop();
          irregular = { first: irregular.first || index + 1, count: irregular.count + 1 };
        }
        close();
        report.timings++;
        open = {
          start: srtSeconds(timing.slice(1, 5)),
          end: srtSeconds(timing.slice(5)),
          lines: [],
        };
      } else if (line.trim() === '') close();
      else open?.lines.push(line);
    });
  close();
  if (irregular.count > 0) report.warnings.push(irregularWarning(irregular.first, irregular.count));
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

export function parseAss(content: string, report: SubtitleReport = emptyReport()): SubtitleCue[] {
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
    report.timings++;
    const cue = assLine(fields.slice(text).join(',')).cue(startTime, endTime);
    if (keep(cue)) cues.push(cue);
  }
  return cues;
}

/** Cues of a subtitle text: ASS for the codecs "ass" and "ssa", SRT otherwise. */
export function parseSubtitleContent(
  content: string,
  codec: string,
  report: SubtitleReport = emptyReport(),
): SubtitleCue[] {
  if (content.length > MAX_SUBTITLE_CHARS) throw new Error(SUBTITLES_TOO_LARGE);
  return isAss(codec) ? parseAss(content, report) : parseSrt(content, report);
}

const isAss = (codec: string) => ['ass', 'ssa'].includes(codec.trim().toLowerCase());

/** Why a text gave no cue, from what its reading met. */
export function noCueReason(codec: string, report: SubtitleReport): string {
  const why =
    report.timings > 0
      ? 'aucun n’a de texte et une fin après son début'
      : isAss(codec)
        ? 'aucune ligne « Dialogue » lisible dans la section [Events]'
        : 'aucune ligne de temps lisible, de la forme « 00:00:01,000 --> 00:00:02,000 »';
  return `Aucun sous-titre à importer dans ce fichier : ${why}.`;
}

export const SUBTITLE_EXTENSIONS = ['srt', 'ass', 'ssa'];

/**
 * Largest subtitle file read, in bytes: one of more than 50 million characters is refused anyway,
 * and a larger one is refused before it is read.
 */
export const MAX_SUBTITLE_BYTES = 2 * MAX_SUBTITLE_CHARS;

export function subtitleFileTooLarge(size: number): string {
  return (
    `Ce fichier de sous-titres est trop volumineux pour être importé ` +
    `(${Math.round(size / 1e6)} Mo ; ${MAX_SUBTITLE_BYTES / 1e6} Mo au plus).`
  );
}

export interface SubtitleFileReader {
  size(path: string): Promise<number>;
  readBytes(path: string): Promise<Uint8Array>;
}

/** A read subtitle file: its cues, what the user should know, and why nothing can be imported. */
export interface SubtitleFile {
  cues: SubtitleCue[];
  warnings: string[];
  /** Set when the file gives no cue. */
  refusal: string | null;
}

/**
 * Cues of a subtitle file, by its extension, in the encoding its bytes show; a file too large to
 * be read is refused unread.
 */
export async function parseSubtitleFile(
  files: SubtitleFileReader,
  path: string,
): Promise<SubtitleFile> {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  const extension = dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
  if (!SUBTITLE_EXTENSIONS.includes(extension)) {
    throw new Error(`Format non supporté : .${extension}`);
  }
  const size = await files.size(path);
  if (size > MAX_SUBTITLE_BYTES) throw new Error(subtitleFileTooLarge(size));
  const decoded = decodeSubtitleBytes(await files.readBytes(path));
  if (decoded.warning) console.warn(`[subtitles] ${path} : ${decoded.warning}`);
  const report = emptyReport();
  const cues = parseSubtitleContent(decoded.text, extension, report);
  for (const warning of report.warnings) console.warn(`[subtitles] ${path} : ${warning}`);
  return {
    cues,
    warnings: report.warnings,
    refusal: cues.length > 0 ? null : noCueReason(extension, report),
  };
}
