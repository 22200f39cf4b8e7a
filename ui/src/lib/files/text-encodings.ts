/*
 * Text files written by other tools, decoded from their bytes: an XML file by its byte-order
 * mark or its declaration, a subtitle file by its byte-order mark or its look (UTF-16 without a
 * mark, else UTF-8 when it is valid, else Windows-1252, the usual 8-bit encoding of French
 * subtitles). A file that says one thing and holds another is read by what it holds, with a
 * warning for the log, so that no accented letter is lost.
 */

export interface DecodedText {
  text: string;
  /** The WHATWG name of the encoding read ("utf-8", "windows-1252", "utf-16le"…). */
  encoding: string;
  /** Why the file was not read as it declares, for the log. */
  warning: string | null;
}

type Unicode = 'utf-8' | 'utf-16le' | 'utf-16be';

function byteOrderMark(bytes: Uint8Array): Unicode | null {
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return 'utf-8';
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return 'utf-16le';
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return 'utf-16be';
  return null;
}

/** UTF-16 without a mark: text of Latin letters leaves a zero in every other byte. */
function unmarkedUtf16(bytes: Uint8Array): Unicode | null {
  const sample = bytes.subarray(0, 4096 - (Math.min(bytes.length, 4096) % 2));
  if (sample.length < 4) return null;
  let evenZeros = 0;
  let oddZeros = 0;
  for (let i = 0; i < sample.length; i += 2) {
    if (sample[i] === 0) evenZeros++;
    if (sample[i + 1] === 0) oddZeros++;
  }
  const pairs = sample.length / 2;
  if (oddZeros > pairs * 0.3 && evenZeros < pairs * 0.05) return 'utf-16le';
  if (evenZeros > pairs * 0.3 && oddZeros < pairs * 0.05) return 'utf-16be';
  return null;
}

/** Windows-1252's letters and signs at 0x80–0x9F; the five bytes it leaves free stay controls. */
const WINDOWS_1252_HIGH = '€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008dŽ\u008f\u0090‘’“”•–—˜™š›œ\u009džŸ';

/**
 * Windows-1252 text. Some decoders (Node's, under the unit tests) read it as Latin-1, leaving
 * 0x80–0x9F as control characters: those are mapped here.
 */
function windows1252(bytes: Uint8Array): string {
  return new TextDecoder('windows-1252')
    .decode(bytes)
    .replace(/[\u0080-\u009f]/g, (c) => WINDOWS_1252_HIGH[c.charCodeAt(0) - 0x80]);
}

/** The text in that encoding, or null when the bytes are not valid in it. */
function strictly(bytes: Uint8Array, encoding: string): string | null {
  try {
    return new TextDecoder(encoding, { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

/** Valid UTF-8 as such, anything else as Windows-1252 (every byte is a character there). */
function utf8OrWindows1252(bytes: Uint8Array, declared: string | null): DecodedText {
  const text = strictly(bytes, 'utf-8');
  if (text !== null) return { text, encoding: 'utf-8', warning: null };
  return {
    text: windows1252(bytes),
    encoding: 'windows-1252',
    warning: `${declared ? `déclaré ${declared}, ` : ''}octets invalides en UTF-8 : lu en Windows-1252`,
  };
}

/** A Unicode encoding known from a mark or the file's look; broken pairs become U+FFFD. */
function unicodeText(bytes: Uint8Array, encoding: Unicode): DecodedText {
  const text = strictly(bytes, encoding);
  if (text !== null) return { text, encoding, warning: null };
  return {
    text: new TextDecoder(encoding).decode(bytes),
    encoding,
    warning: `séquences ${encoding.toUpperCase()} invalides remplacées par « � »`,
  };
}

/** Bytes read as they are when no byte-order mark tells their encoding. */
type Unmarked = (bytes: Uint8Array) => DecodedText;

/**
 * A file that starts with a byte-order mark, read in that encoding unless its bytes say
 * otherwise: invalid UTF-8 after a UTF-8 mark, or valid UTF-8 without the zeros of UTF-16 text
 * after a UTF-16 mark, is read from after the mark as a file without one.
 */
function markedText(bytes: Uint8Array, mark: Unicode, unmarked: Unmarked): DecodedText {
  const rest = bytes.subarray(mark === 'utf-8' ? 3 : 2);
  const contradicted =
    mark === 'utf-8'
      ? strictly(bytes, 'utf-8') === null
      : !rest.includes(0) && strictly(rest, 'utf-8') !== null;
  if (!contradicted) return unicodeText(bytes, mark);
  const read = unmarked(rest);
  const why = `marque ${mark.toUpperCase()} démentie par les octets : ${read.encoding} lu`;
  return { ...read, warning: read.warning ? `${why} (${read.warning})` : why };
}

/** A text file by its mark, its UTF-16 look, else as `unmarked` reads it. */
function decodeBytes(bytes: Uint8Array, unmarked: Unmarked): DecodedText {
  const mark = byteOrderMark(bytes);
  if (mark) return markedText(bytes, mark, unmarked);
  const utf16 = unmarkedUtf16(bytes);
  return utf16 ? unicodeText(bytes, utf16) : unmarked(bytes);
}

/** A subtitle file (SRT, ASS, SSA). */
export function decodeSubtitleBytes(bytes: Uint8Array): DecodedText {
  return decodeBytes(bytes, (unmarked) => utf8OrWindows1252(unmarked, null));
}

const XML_DECLARATION = /^<\?xml[^>]*?\sencoding\s*=\s*(["'])([A-Za-z][\w.:-]*)\1/;

/** An XML file: its mark, its UTF-16 look, else the encoding its declaration names (UTF-8). */
export function decodeXmlBytes(bytes: Uint8Array): DecodedText {
  return decodeBytes(bytes, declaredText);
}

/** An XML file without a mark, in the encoding its declaration names (UTF-8 without one). */
function declaredText(bytes: Uint8Array): DecodedText {
  const head = new TextDecoder('windows-1252').decode(bytes.subarray(0, 512));
  const declared = XML_DECLARATION.exec(head)?.[2] ?? null;
  if (declared === null || /^utf-?8$/i.test(declared)) return utf8OrWindows1252(bytes, declared);
  let decoder: TextDecoder;
  try {
    decoder = new TextDecoder(declared, { fatal: true });
  } catch {
    const read = utf8OrWindows1252(bytes, declared);
    return { ...read, warning: `encodage inconnu « ${declared} » : ${read.encoding} lu` };
  }
  if (decoder.encoding.startsWith('utf-16')) {
    // Its declaration was readable as ASCII: the file is not UTF-16 whatever it says.
    const read = utf8OrWindows1252(bytes, declared);
    return { ...read, warning: `déclaré ${declared} sans en avoir l’allure : ${read.encoding} lu` };
  }
  if (decoder.encoding === 'windows-1252') {
    return { text: windows1252(bytes), encoding: decoder.encoding, warning: null };
  }
  try {
    return { text: decoder.decode(bytes), encoding: decoder.encoding, warning: null };
  } catch {
    const read = utf8OrWindows1252(bytes, declared);
    return { ...read, warning: `octets invalides en ${declared} : ${read.encoding} lu` };
  }
}
