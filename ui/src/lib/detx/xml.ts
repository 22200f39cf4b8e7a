/**
 * A small XML reader for exchange files: elements, attributes, text and CDATA, the five
 * predefined entities and character references, line ends normalised to "\n". Entities are never
 * declared nor expanded: a document type with an internal subset and any other entity reference
 * are errors, so neither external entities nor entity expansion can happen. Errors are
 * `XmlError` with a French text that names the line and column.
 *
 * It is lenient where files written by other tools are unambiguous: an attribute repeated on one
 * element keeps its first value, with a warning. The web view's `DOMParser` cannot serve here: a
 * repeated attribute is a fatal error for a conforming parser, so such a file would be refused
 * whole; its error texts differ between WebKit, Chromium and the unit tests' DOM and name no line
 * in French; and it expands the entities an internal subset declares.
 */

export interface XmlElement {
  name: string;
  attributes: Record<string, string>;
  children: XmlNode[];
}

export type XmlNode = XmlElement | string;

export class XmlError extends Error {
  constructor(
    readonly line: number,
    readonly column: number,
    readonly reason: string,
  ) {
    super(`ligne ${line}, colonne ${column} : ${reason}`);
    this.name = 'XmlError';
  }
}

const PREDEFINED: Record<string, string> = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };
const NAME_START = /[A-Za-z_:\u00C0-\uFFFD]/y;
const NAME_REST = /[A-Za-z0-9_:.\-\u00B7\u00C0-\uFFFD]*/y;
const SPACE = /[ \t\n]*/y;
const isSpace = (code: number) => code === 0x20 || code === 0x09 || code === 0x0a;
/** Characters XML 1.0 never allows: controls other than tab and line ends. */
const FORBIDDEN_CHAR = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]/;

class Reader {
  pos = 0;
  constructor(
    readonly text: string,
    readonly warnings: string[],
  ) {}

  /** Where the last position asked for lies, so that later ones count lines from there. */
  #counted = { at: 0, line: 1, lineStart: 0 };

  /** "ligne L, colonne C" of a position; positions asked in order are counted once in all. */
  where(at: number): { line: number; column: number } {
    const end = Math.min(at, this.text.length);
    const from = end >= this.#counted.at ? this.#counted : { at: 0, line: 1, lineStart: 0 };
    let { line, lineStart } = from;
    for (
      let i = this.text.indexOf('\n', from.at);
      i >= 0 && i < end;
      i = this.text.indexOf('\n', i + 1)
    ) {
      line++;
      lineStart = i + 1;
    }
    this.#counted = { at: end, line, lineStart };
    return { line, column: at - lineStart + 1 };
  }

  fail(message: string, at = this.pos): never {
    const { line, column } = this.where(at);
    throw new XmlError(line, column, message);
  }

  warn(message: string, at: number): void {
    const { line, column } = this.where(at);
    this.warnings.push(`ligne ${line}, colonne ${column} : ${message}`);
  }

  startsWith(token: string): boolean {
    return this.text.startsWith(token, this.pos);
  }

  skipSpace(): void {
    SPACE.lastIndex = this.pos;
    SPACE.test(this.text);
    this.pos = SPACE.lastIndex;
  }

  expect(token: string): void {
    if (!this.startsWith(token)) this.fail(`« ${token} » attendu`);
    this.pos += token.length;
  }

  /** Position of `token` from here, or a failure naming what is unterminated. */
  find(token: string, what: string): number {
    const at = this.text.indexOf(token, this.pos);
    if (at < 0) this.fail(`${what} non terminé`);
    return at;
  }

  name(): string {
    const start = this.pos;
    NAME_START.lastIndex = this.pos;
    if (!NAME_START.test(this.text)) this.fail('nom attendu');
    NAME_REST.lastIndex = this.pos + 1;
    NAME_REST.test(this.text);
    this.pos = NAME_REST.lastIndex;
    return this.text.slice(start, this.pos);
  }
}

function decodeEntities(reader: Reader, raw: string, start: number): string {
  if (!raw.includes('&')) return raw;
  return raw.replace(/&([^;&\s<]*);?/g, (match, body: string, offset: number) => {
    const at = start + offset;
    if (!match.endsWith(';')) reader.fail('référence d’entité non terminée', at);
    if (body in PREDEFINED) return PREDEFINED[body];
    const numeric = /^#(?:x([0-9A-Fa-f]+)|([0-9]+))$/.exec(body);
    if (!numeric) reader.fail(`entité non définie : &${body}; (les entités ne sont pas lues)`, at);
    const code = numeric[1] !== undefined ? parseInt(numeric[1], 16) : parseInt(numeric[2], 10);
    const valid =
      code === 0x9 ||
      code === 0xa ||
      code === 0xd ||
      (code >= 0x20 && code <= 0xd7ff) ||
      (code >= 0xe000 && code <= 0xfffd) ||
      (code >= 0x10000 && code <= 0x10ffff);
    if (!valid) reader.fail(`caractère interdit : &${body};`, at);
    return String.fromCodePoint(code);
  });
}

function skipComment(reader: Reader): void {
  reader.pos = reader.find('-->', 'commentaire') + 3;
}

function skipProcessingInstruction(reader: Reader): void {
  reader.pos = reader.find('?>', 'instruction') + 2;
}

/** A document type names the root and maybe an outside id (never fetched); no declarations. */
function skipDoctype(reader: Reader): void {
  const end = reader.find('>', 'déclaration DOCTYPE');
  const body = reader.text.slice(reader.pos, end);
  if (body.includes('[') || body.includes('<')) {
    reader.fail('déclarations DOCTYPE refusées (les entités ne sont pas lues)');
  }
  reader.pos = end + 1;
}

/** Comments, instructions and white space outside the root element. */
function skipMisc(reader: Reader, allowDoctype: boolean): void {
  for (;;) {
    reader.skipSpace();
    if (reader.startsWith('<!--')) skipComment(reader);
    else if (reader.startsWith('<?')) skipProcessingInstruction(reader);
    else if (allowDoctype && reader.startsWith('<!DOCTYPE')) skipDoctype(reader);
    else return;
  }
}

function readAttributes(reader: Reader, element: XmlElement): boolean {
  for (;;) {
    const hadSpace = isSpace(reader.text.charCodeAt(reader.pos));
    reader.skipSpace();
    if (reader.startsWith('/>')) {
      reader.pos += 2;
      return true;
    }
    if (reader.startsWith('>')) {
      reader.pos += 1;
      return false;
    }
    if (reader.pos >= reader.text.length) reader.fail(`balise <${element.name}> non terminée`);
    if (!hadSpace) reader.fail('espace attendu entre deux attributs');
    const at = reader.pos;
    const name = reader.name();
    reader.skipSpace();
    reader.expect('=');
    reader.skipSpace();
    const quote = reader.text[reader.pos];
    if (quote !== '"' && quote !== "'") reader.fail('valeur d’attribut entre guillemets attendue');
    reader.pos++;
    const end = reader.find(quote, 'attribut');
    const raw = reader.text.slice(reader.pos, end);
    if (raw.includes('<')) reader.fail('« < » interdit dans un attribut');
    const value = decodeEntities(reader, raw, reader.pos).replace(/[\t\n]/g, ' ');
    if (Object.hasOwn(element.attributes, name)) {
      reader.warn(`attribut ${name} répété sur <${element.name}> : première valeur gardée`, at);
    } else {
      element.attributes[name] = value;
    }
    reader.pos = end + 1;
  }
}

/** Deepest nesting read: far beyond any exchange file, and shallow enough for recursive walks. */
export const MAX_XML_DEPTH = 1000;

function readElement(reader: Reader): XmlElement {
  const stack: XmlElement[] = [];
  let root: XmlElement | null = null;
  const open = () => {
    if (stack.length >= MAX_XML_DEPTH) {
      reader.fail('éléments imbriqués sur plus de 1 000 niveaux');
    }
    reader.expect('<');
    const element: XmlElement = {
      name: reader.name(),
      attributes: Object.create(null) as Record<string, string>,
      children: [],
    };
    const closed = readAttributes(reader, element);
    stack.at(-1)?.children.push(element);
    root ??= element;
    if (!closed) stack.push(element);
  };
  open();
  while (stack.length > 0) {
    const current = stack[stack.length - 1];
    if (reader.pos >= reader.text.length) reader.fail(`élément <${current.name}> non fermé`);
    if (reader.startsWith('</')) {
      const at = reader.pos;
      reader.pos += 2;
      const name = reader.name();
      reader.skipSpace();
      reader.expect('>');
      if (name !== current.name) {
        reader.fail(`</${name}> ne ferme pas <${current.name}>`, at);
      }
      stack.pop();
    } else if (reader.startsWith('<!--')) {
      skipComment(reader);
    } else if (reader.startsWith('<![CDATA[')) {
      reader.pos += 9;
      const end = reader.find(']]>', 'section CDATA');
      current.children.push(reader.text.slice(reader.pos, end));
      reader.pos = end + 3;
    } else if (reader.startsWith('<?')) {
      skipProcessingInstruction(reader);
    } else if (reader.startsWith('<!')) {
      reader.fail('déclaration interdite dans un élément');
    } else if (reader.startsWith('<')) {
      open();
    } else {
      const start = reader.pos;
      const next = reader.text.indexOf('<', start);
      const end = next < 0 ? reader.text.length : next;
      const raw = reader.text.slice(start, end);
      if (raw.includes(']]>')) reader.fail('« ]]> » interdit dans le texte', start);
      current.children.push(decodeEntities(reader, raw, start));
      reader.pos = end;
    }
  }
  return root!;
}

/**
 * The root element of an XML document, or an `XmlError`. What was read leniently is added to
 * `warnings`.
 */
export function parseXml(source: string, warnings: string[] = []): XmlElement {
  const text = (source.charCodeAt(0) === 0xfeff ? source.slice(1) : source).replace(/\r\n?/g, '\n');
  const forbidden = FORBIDDEN_CHAR.exec(text);
  const reader = new Reader(text, warnings);
  if (forbidden) reader.fail('caractère interdit (fichier binaire ?)', forbidden.index);
  skipMisc(reader, true);
  if (!reader.startsWith('<')) reader.fail('élément racine attendu');
  const root = readElement(reader);
  skipMisc(reader, false);
  if (reader.pos < text.length) reader.fail('contenu après l’élément racine');
  return root;
}

/** The element children of an element. */
export function elements(element: XmlElement, name?: string): XmlElement[] {
  return element.children.filter(
    (child): child is XmlElement => typeof child !== 'string' && (!name || child.name === name),
  );
}

/** The first child element of that name. */
export function child(element: XmlElement, name: string): XmlElement | undefined {
  return elements(element, name)[0];
}

/** All the text inside an element, its descendants' included. */
export function textContent(node: XmlNode): string {
  return typeof node === 'string' ? node : node.children.map(textContent).join('');
}
