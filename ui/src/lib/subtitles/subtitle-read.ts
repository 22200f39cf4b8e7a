/* Reading subtitle files (SRT, ASS and SSA) into timed cues of plain text. */

export interface SubtitleCue {
  /** Seconds. */
  startTime: number;
  endTime: number;
  /** One line of plain text. */
  text: string;
}

const SRT_TIMING =
  /^\s*(\d{2}):(\d{2}):(\d{2})[,.](\d{3})\s*-->\s*(\d{2}):(\d{2}):(\d{2})[,.](\d{3})/;
const ASS_TIME = /^\s*(\d+):(\d{1,2}):(\d{1,2})[.,](\d{1,2})\s*$/;

const normaliseLineEnds = (text: string) => text.replace(/^\uFEFF/, '').replace(/\r\n?/g, '\n');
const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();

/** Longest subtitle text read, in characters: far above any real file, and parsed in about a second. */
export const MAX_SUBTITLE_CHARS = 50_000_000;
export const SUBTITLES_TOO_LARGE =
  'Ces sous-titres sont trop volumineux pour être importés (plus de 50 millions de caractères).';

/*
 * Markup ends at the first closing mark after it. A mark opened after the last closing mark is
 * plain text: scanning only up to that closing mark keeps each regular expression linear,
 * where a long run of unclosed marks made each one scan to the end of the line.
 */
function beforeLastClose(text: string, close: string): [head: string, tail: string] {
  const end = text.lastIndexOf(close) + 1;
  return [text.slice(0, end), text.slice(end)];
}

/** SRT text without its tags. */
function srtPlainText(raw: string): string {
  const [head, tail] = beforeLastClose(raw, '>');
  return head.replace(/<[^>]*>/g, '') + tail;
}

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
    const cue = {
      startTime: t[0] * 3600 + t[1] * 60 + t[2] + t[3] / 1000,
      endTime: t[4] * 3600 + t[5] * 60 + t[6] + t[7] / 1000,
      text: collapse(srtPlainText(lines.slice(timingAt + 1).join(' '))),
    };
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

/** Override blocks removed, escaped braces kept as braces, line breaks as spaces. */
function assPlainText(raw: string): string {
  const unescape = (match: string, brace?: string) =>
    brace ? brace : match.startsWith('\\') ? ' ' : '';
  const [head, tail] = beforeLastClose(raw, '}');
  return (
    head.replace(/\\([{}])|\\[Nn]|\{[^}]*\}/g, unescape) +
    tail.replace(/\\([{}])|\\[Nn]/g, unescape)
  );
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
    const cue = {
      startTime,
      endTime,
      text: collapse(assPlainText(fields.slice(text).join(','))),
    };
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

/** Cues of a subtitle file, by its extension. */
export async function parseSubtitleFile(
  readText: (path: string) => Promise<string>,
  path: string,
): Promise<SubtitleCue[]> {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  const extension = dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
  if (!SUBTITLE_EXTENSIONS.includes(extension)) {
    throw new Error(`Format non supporté : .${extension}`);
  }
  return parseSubtitleContent(await readText(path), extension);
}
