/* Reading DETX, the XML exchange format of rhythm-band tools (root element `detx`). */
import { decodeXmlBytes } from '$lib/files/text-encodings';
import {
  child,
  elements,
  parseXml,
  textContent,
  XmlError,
  type XmlElement,
  type XmlNode,
} from './xml';

/** DETX timecodes count 25 frames per second whatever the video's rate. */
export const DETX_FPS = 25;
/** Larger files are refused before they are read: a real DETX is far below this. */
export const MAX_DETX_BYTES = 64 * 1024 * 1024;
const DEFAULT_LINE_START = '01:00:00:00';

export interface DetxSegment {
  text: string;
  startTC: string;
  endTC: string;
}

export interface DetxLine {
  role: string;
  track: number;
  segments: DetxSegment[];
  startTC: string;
  endTC: string;
  voiceOff: boolean;
}

export interface DetxRole {
  id: string;
  name: string;
  color: string;
  description: string;
}

export interface DetxDocument {
  header: {
    version: string;
    /** The `title` element's text, trimmed; empty without one. */
    title: string;
    videoFile: string;
    videoStartTimestamp: string;
    lastPosition: { timecode: string; track: number };
  };
  roles: DetxRole[];
  lines: DetxLine[];
  loops: { number: number; timecode: string }[];
  shots: { timecode: string }[];
}

/** Why a file cannot be read as DETX; `shown` says it to the user (where and why). */
export class DetxReadError extends Error {
  constructor(
    reason: string,
    readonly shown = reason,
  ) {
    super(`Impossible de parser le fichier DETX: ${reason}`);
    this.name = 'DetxReadError';
  }
}

const NO_SPACE_AFTER = /[\s'’(\[«\-/]$/;
const NO_SPACE_BEFORE = /^[\s,.)\]»…]/;

/**
 * Two texts of one line written apart ("What's" and "up?") joined as they read: with a space
 * unless one side has white space or punctuation that binds it to the other ("l'" + "homme").
 */
export function joinText(before: string, after: string): string {
  if (!before || !after) return before + after;
  const space = NO_SPACE_AFTER.test(before) || NO_SPACE_BEFORE.test(after) ? '' : ' ';
  return before + space + after;
}

/** The text inside a node, each `<br/>` a line break. */
const textWithBreaks = (node: XmlNode): string =>
  typeof node === 'string'
    ? node
    : node.name === 'br'
      ? '\n'
      : node.children.map(textWithBreaks).join('');

/**
 * A `text` element's words: a line break inside it (written or a `<br/>`), with its indentation,
 * is one space.
 */
const spokenText = (element: XmlElement) => textWithBreaks(element).replace(/[ \t]*\n\s*/g, ' ');

/** Seconds of an HH:MM:SS:FF text at 25 frames/s; another shape reads as 0, a bad field as 0. */
export function detxSeconds(timecode: string): number {
  const fields = timecode.split(':');
  if (fields.length !== 4) return 0;
  const [h, m, s, f] = fields.map((field) => {
    const value = Number(field.trim());
    return field.trim() !== '' && Number.isFinite(value) ? value : 0;
  });
  return h * 3600 + m * 60 + s + f / DETX_FPS;
}

function integerOr(text: string | undefined, fallback: number): number {
  const value = Number.parseInt(text ?? '', 10);
  return Number.isFinite(value) ? value : fallback;
}

function readHeader(root: XmlElement): DetxDocument['header'] {
  const header = child(root, 'header');
  if (!header) throw new DetxReadError('Header manquant dans le fichier DETX');
  const video = child(header, 'videofile');
  const last = child(header, 'last_position');
  const title = child(header, 'title');
  return {
    version: child(header, 'cappella')?.attributes.version ?? 'unknown',
    title: title ? textContent(title).replace(/\s+/g, ' ').trim() : '',
    videoFile: video ? textContent(video).trim() : '',
    videoStartTimestamp: video?.attributes.timestamp ?? '00:00:00:00',
    lastPosition: {
      timecode: last?.attributes.timecode ?? '00:00:00:00',
      track: integerOr(last?.attributes.track, 0),
    },
  };
}

function readRoles(root: XmlElement): DetxRole[] {
  const roles = child(root, 'roles');
  return (roles ? elements(roles, 'role') : []).map(({ attributes: a }) => ({
    id: a.id ?? '',
    name: a.name ?? '',
    color: a.color ?? '#000000',
    description: a.description ?? '',
  }));
}

const isLipsync = (node: XmlElement) => node.name === 'lipsync';

/** Segments of a line's text and lipsync children; may push the line's end later. */
function readSegments(items: XmlElement[], start: string, end: { tc: string }): DetxSegment[] {
  const segments: DetxSegment[] = [];
  let from = 0;
  let position = start;
  const firstText = items.findIndex((item) => item.name === 'text');
  // A text after two or more lipsyncs, the last unlinked, spans from the first to the last.
  if (firstText >= 2 && items[firstText - 1].attributes.link === 'off') {
    const startTC = items[0].attributes.timecode || start;
    const endTC = items[firstText - 1].attributes.timecode || start;
    segments.push({ text: spokenText(items[firstText]), startTC, endTC });
    position = endTC;
    from = firstText + 1;
  }
  let pending = '';
  for (const item of items.slice(from)) {
    if (item.name === 'text') {
      pending = joinText(pending, spokenText(item));
      continue;
    }
    const tc = item.attributes.timecode || position;
    if (pending) segments.push({ text: pending, startTC: position, endTC: tc });
    pending = '';
    position = tc;
  }
  if (pending) {
    segments.push({ text: pending, startTC: position, endTC: end.tc });
    if (detxSeconds(position) > detxSeconds(end.tc)) end.tc = position;
  }
  return segments;
}

function readLine(line: XmlElement): DetxLine {
  const items = elements(line).filter((item) => item.name === 'text' || isLipsync(item));
  const lipsyncs = items.filter(isLipsync);
  const tcOf = (item: XmlElement | undefined) => item?.attributes.timecode ?? '';
  const inOpen = lipsyncs.find((item) => item.attributes.type === 'in_open');
  const outOpen = lipsyncs.findLast((item) => item.attributes.type === 'out_open');
  const startTC = tcOf(inOpen ?? lipsyncs[0]) || (lipsyncs.length ? '' : DEFAULT_LINE_START);
  const end = { tc: tcOf(outOpen ?? lipsyncs.at(-1)) || startTC };
  const segments = readSegments(items, startTC, end);
  return {
    role: line.attributes.role ?? '',
    track: integerOr(line.attributes.track, 0),
    segments,
    startTC,
    endTC: end.tc,
    voiceOff: (line.attributes.voice ?? '').trim().toLowerCase() === 'off',
  };
}

function readRoot(text: string, warnings: string[]): XmlElement {
  try {
    return parseXml(text, warnings);
  } catch (err) {
    if (!(err instanceof XmlError)) throw err;
    throw new DetxReadError(
      `Erreur de parsing XML: ${err.message}`,
      `Ligne ${err.line}, colonne ${err.column} : ${err.reason}.`,
    );
  }
}

const BODY_ITEMS = new Set(['line', 'loop', 'shot']);

/**
 * The lines, loops and shots of the body in file order, read through the elements that other
 * tools wrap them in (`<rythmo fps="25">`); any other element is skipped with a warning.
 */
function bodyItems(body: XmlElement, warnings: string[]): XmlElement[] {
  const items: XmlElement[] = [];
  const skipped = new Set<string>();
  const walk = (parent: XmlElement) => {
    for (const element of elements(parent)) {
      if (BODY_ITEMS.has(element.name)) items.push(element);
      else if (elements(element).some((inner) => BODY_ITEMS.has(inner.name))) walk(element);
      else skipped.add(element.name);
    }
  };
  walk(body);
  for (const name of skipped) warnings.push(`élément <${name}> du corps ignoré`);
  return items;
}

/**
 * A DETX document from its text; rejects with a `DetxReadError` when it cannot be read. What
 * was read leniently (a repeated attribute) is added to `warnings`.
 */
export function parseDetx(text: string, warnings: string[] = []): DetxDocument {
  const root = readRoot(text, warnings);
  if (root.name !== 'detx') {
    throw new DetxReadError(`Élément racine <detx> attendu, <${root.name}> lu`);
  }
  const body = child(root, 'body');
  const items = body ? bodyItems(body, warnings) : [];
  const marks = (name: string) =>
    items.filter((item) => item.name === name && item.attributes.timecode);
  return {
    header: readHeader(root),
    roles: readRoles(root),
    lines: items.filter((item) => item.name === 'line').map(readLine),
    loops: marks('loop').map(({ attributes: a }) => {
      const number = integerOr(a.number, 0);
      return { number: number > 0 ? number : 0, timecode: a.timecode };
    }),
    shots: marks('shot').map(({ attributes: a }) => ({ timecode: a.timecode })),
  };
}

export interface DetxFileReader {
  stat(path: string): Promise<{ size: number }>;
  readBytes(path: string): Promise<Uint8Array>;
}

/**
 * Reads and parses a DETX file in the encoding it declares; a file too large to be one is
 * refused unread. What was read leniently goes to the log.
 */
export async function parseDetxFile(fs: DetxFileReader, path: string): Promise<DetxDocument> {
  let bytes: Uint8Array;
  try {
    const { size } = await fs.stat(path);
    if (size > MAX_DETX_BYTES) {
      throw new Error(
        `Fichier trop volumineux (${Math.round(size / 1e6)} Mo ; ${MAX_DETX_BYTES / 1024 / 1024} Mio au plus)`,
      );
    }
    bytes = await fs.readBytes(path);
  } catch (err) {
    throw new DetxReadError((err as Error).message ?? String(err));
  }
  const decoded = decodeXmlBytes(bytes);
  const warnings = decoded.warning ? [decoded.warning] : [];
  const document = parseDetx(decoded.text, warnings);
  for (const warning of warnings) console.warn(`[detx-import] ${path} : ${warning}`);
  return document;
}
