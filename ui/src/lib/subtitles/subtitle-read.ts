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
      text: collapse(
        lines
          .slice(timingAt + 1)
          .join(' ')
          .replace(/<[^>]*>/g, ''),
      ),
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
  return raw.replace(/\\([{}])|\\[Nn]|\{[^}]*\}/g, (match, brace?: string) =>
    brace ? brace : match.startsWith('\\') ? ' ' : '',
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
