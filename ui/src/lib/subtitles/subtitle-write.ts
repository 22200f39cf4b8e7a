/* Writing phrases as SRT or ASS subtitles. */
import type { Phrase, Role } from '$lib/document/types';
import { styledParts, type StyledText } from '$lib/band/runs';
import { slugify } from '$lib/export/video-plan';

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

/** HH:MM:SS,mmm (hours at least two digits). */
export function srtTime(seconds: number): string {
  const ms = Math.round(Math.max(0, seconds) * 1000);
  return `${pad(Math.floor(ms / 3_600_000))}:${pad(Math.floor(ms / 60_000) % 60)}:${pad(
    Math.floor(ms / 1000) % 60,
  )},${pad(ms % 1000, 3)}`;
}

/** H:MM:SS.cc (hours not padded). */
export function assTime(seconds: number): string {
  const cs = Math.round(Math.max(0, seconds) * 100);
  return `${Math.floor(cs / 360_000)}:${pad(Math.floor(cs / 6000) % 60)}:${pad(
    Math.floor(cs / 100) % 60,
  )}.${pad(cs % 100)}`;
}

/** The phrase cut into styled parts: its segments' runs, or its text with its formatting. */
function phraseParts(phrase: Phrase): StyledText[] {
  if (phrase.segments.length === 0) {
    return [
      {
        text: phrase.text,
        bold: phrase.formatting.isBold,
        italic: phrase.formatting.isItalic,
        underline: phrase.formatting.hasUnderline,
      },
    ];
  }
  return phrase.segments.flatMap(styledParts);
}

const byStart = (phrases: readonly Phrase[]) =>
  [...phrases].sort((a, b) => a.startTime - b.startTime);

function rolePrefix(role: Role | undefined): string {
  return `[${role ? role.name.toUpperCase() : '?'}] : `;
}

/**
 * Text written so that a reader takes none of it for markup: an "&" that would start an entity,
 * a "<" that would open a tag and a "{\\" that would open an override block are written as
 * entities; a blank line, which would end the subtitle, is dropped.
 */
export function escapeSrt(text: string): string {
  return text
    .replace(/&(?=#\d{1,7};|#[xX][0-9A-Fa-f]{1,6};|[A-Za-z]+;)/g, '&amp;')
    .replace(/<(?=[A-Za-z/!])/g, '&lt;')
    .replace(/\{\\/g, '&#123;\\')
    .replace(/\r?\n(?:[ \t]*\r?\n)+/g, '\n');
}

function srtText(part: StyledText): string {
  let text = escapeSrt(part.text);
  if (part.bold) text = `<b>${text}</b>`;
  if (part.italic) text = `<i>${text}</i>`;
  if (part.underline) text = `<u>${text}</u>`;
  return text;
}

export function writeSrt(
  phrases: readonly Phrase[],
  roles: readonly Role[],
  withRolePrefix: boolean,
): string {
  const roleById = new Map(roles.map((role) => [role.id, role]));
  return byStart(phrases)
    .map((phrase, i) => {
      const prefix = withRolePrefix ? escapeSrt(rolePrefix(roleById.get(phrase.roleId))) : '';
      const text = prefix + phraseParts(phrase).map(srtText).join('');
      return `${i + 1}\n${srtTime(phrase.startTime)} --> ${srtTime(phrase.endTime)}\n${text}\n`;
    })
    .join('\n');
}

/** A name fit for a field of an ASS line: no commas or line breaks, single spaces. */
function assField(text: string): string {
  return text
    .replace(/[,\r\n]/g, ' ')
    .replace(/ {2,}/g, ' ')
    .trim();
}

/** "&H00BBGGRR" of a "#rrggbb" or "#rgb" colour, white when unreadable. */
export function assColour(colour: string): string {
  const hex = colour.trim().replace(/^#/, '');
  const full = /^[0-9a-f]{3}$/i.test(hex)
    ? [...hex].map((c) => c + c).join('')
    : /^[0-9a-f]{6}$/i.test(hex)
      ? hex
      : null;
  if (!full) return '&H00FFFFFF';
  const upper = full.toUpperCase();
  return `&H00${upper.slice(4, 6)}${upper.slice(2, 4)}${upper.slice(0, 2)}`;
}

const escapeAss = (text: string) =>
  text.replace(/\{/g, '\\{').replace(/\}/g, '\\}').replace(/\r?\n/g, '\\N');

function assPart(part: StyledText): string {
  const open = `${part.bold ? '{\\b1}' : ''}${part.italic ? '{\\i1}' : ''}${part.underline ? '{\\u1}' : ''}`;
  const close = `${part.underline ? '{\\u0}' : ''}${part.italic ? '{\\i0}' : ''}${part.bold ? '{\\b0}' : ''}`;
  return open + escapeAss(part.text) + close;
}

const styleLine = (name: string, font: string, colour: string) =>
  `Style: ${name},${font},48,${colour},&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,0,2,24,24,48,1`;

const UNKNOWN_STYLE = 'inconnu';

export function writeAss(
  phrases: readonly Phrase[],
  roles: readonly Role[],
  withRolePrefix: boolean,
): string {
  const roleById = new Map(roles.map((role) => [role.id, role]));
  const sorted = byStart(phrases);
  const styleByRole = new Map<string, string>();
  const styles: string[] = [];
  const taken = new Set([UNKNOWN_STYLE]);
  let unknownUsed = false;
  for (const phrase of sorted) {
    const role = roleById.get(phrase.roleId);
    if (!role) {
      unknownUsed = true;
      continue;
    }
    if (styleByRole.has(role.id)) continue;
    const base = slugify(role.name) || `role-${styles.length + 1}`;
    let name = base;
    for (let n = 2; taken.has(name); n++) name = `${base}-${n}`;
    taken.add(name);
    styleByRole.set(role.id, name);
    styles.push(styleLine(name, assField(role.font) || 'Arial', assColour(role.color)));
  }
  if (unknownUsed) styles.push(styleLine(UNKNOWN_STYLE, 'Arial', '&H00FFFFFF'));
  const events = sorted.map((phrase) => {
    const role = roleById.get(phrase.roleId);
    const prefix = withRolePrefix ? escapeAss(rolePrefix(role)) : '';
    const text = prefix + phraseParts(phrase).map(assPart).join('');
    const style = role ? styleByRole.get(role.id) : UNKNOWN_STYLE;
    const name = role ? assField(role.name) : '?';
    return `Dialogue: 0,${assTime(phrase.startTime)},${assTime(phrase.endTime)},${style},${name},0,0,0,,${text}`;
  });
  return [
    '[Script Info]',
    'ScriptType: v4.00+',
    'PlayResX: 1920',
    'PlayResY: 1080',
    'WrapStyle: 0',
    'ScaledBorderAndShadow: yes',
    '',
    '[V4+ Styles]',
    'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding',
    ...styles,
    '',
    '[Events]',
    'Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text',
    ...events,
    '',
  ].join('\n');
}
