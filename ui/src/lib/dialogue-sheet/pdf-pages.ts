/*
 * A PDF read as positioned text, filled rectangles and rules, page by page, from one walk of each
 * page's drawing operators with a graphics-state stack: shown text (split into cells at wide
 * gaps) with its fill colour, axis-aligned rules and filled rectangles. The page's content is
 * parsed once; its separate text extraction is not needed.
 */
import * as pdfjs from 'pdfjs-dist/legacy/build/pdf.mjs';
import workerUrl from 'pdfjs-dist/legacy/build/pdf.worker.min.mjs?url';
import { SheetReadError } from './sheet-errors';

// In the page the reader parses in its own worker; under Node it runs in-process.
if (typeof window !== 'undefined' && typeof Worker !== 'undefined') {
  pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
}

export interface PdfText {
  text: string;
  x: number;
  /** Top of the item (y grows downwards). */
  y: number;
  width: number;
  height: number;
  color?: string;
}

export interface PdfFill {
  x: number;
  y: number;
  width: number;
  height: number;
  color: string;
}

export interface PdfRule {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

export interface PdfPage {
  number: number;
  width: number;
  height: number;
  texts: PdfText[];
  fills: PdfFill[];
  lines: PdfRule[];
}

export const MAX_PDF_BYTES = 26_214_400;
export const MAX_PDF_PAGES = 200;

type Matrix = [number, number, number, number, number, number];
const IDENTITY: Matrix = [1, 0, 0, 1, 0, 0];

/** m × n in the PDF convention (apply m first, then n). */
function multiply(m: Matrix, n: Matrix): Matrix {
  return [
    m[0] * n[0] + m[1] * n[2],
    m[0] * n[1] + m[1] * n[3],
    m[2] * n[0] + m[3] * n[2],
    m[2] * n[1] + m[3] * n[3],
    m[4] * n[0] + m[5] * n[2] + n[4],
    m[4] * n[1] + m[5] * n[3] + n[5],
  ];
}

function apply(m: Matrix, x: number, y: number): [number, number] {
  return [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
}

const hex = (v: number) =>
  Math.max(0, Math.min(255, Math.round(v)))
    .toString(16)
    .padStart(2, '0');

function rgbColor(args: unknown): string | null {
  const c = (
    Array.isArray(args) && typeof args[0] !== 'number' ? args[0] : args
  ) as ArrayLike<number>;
  if (!c || c.length < 3) return null;
  return `#${hex(c[0])}${hex(c[1])}${hex(c[2])}`.toUpperCase();
}

interface GraphicsState {
  ctm: Matrix;
  fill: string | null;
  alpha: number;
}

interface TextState {
  tm: Matrix;
  lm: Matrix;
  leading: number;
  fontSize: number;
  charSpacing: number;
  wordSpacing: number;
  hScale: number;
  /** Rendering mode 3: the text is there but not painted. */
  invisible: boolean;
}

interface Glyph {
  unicode?: string;
  width?: number;
  isSpace?: boolean;
}

/** A run of shown text in PDF units: its baseline origin, advance width and glyph height. */
interface ShownText {
  x: number;
  y: number;
  width: number;
  height: number;
  text: string;
  /** The fill colour when the text is painted visibly. */
  color: string | null;
}

/** Two spaces in a row, or a spacing adjustment of a whole em, separate two cells. */
const CELL_GAP = -1000;

interface PathPiece {
  points: [number, number][];
  curved: boolean;
}

const OPS = pdfjs.OPS;

/** The path of a constructPath operator, in page units (before the viewport transform). */
function pathPieces(args: unknown[], ctm: Matrix): PathPiece[] {
  const [ops, coords] = args as [number[], number[]];
  const pieces: PathPiece[] = [];
  let current: PathPiece | null = null;
  let k = 0;
  const point = (x: number, y: number) => apply(ctm, x, y);
  for (const op of ops) {
    if (op === OPS.moveTo) {
      current = { points: [point(coords[k], coords[k + 1])], curved: false };
      pieces.push(current);
      k += 2;
    } else if (op === OPS.lineTo) {
      current?.points.push(point(coords[k], coords[k + 1]));
      k += 2;
    } else if (op === OPS.curveTo) {
      if (current) current.curved = true;
      k += 6;
    } else if (op === OPS.curveTo2 || op === OPS.curveTo3) {
      if (current) current.curved = true;
      k += 4;
    } else if (op === OPS.rectangle) {
      const [x, y, w, h] = coords.slice(k, k + 4);
      pieces.push({
        points: [point(x, y), point(x + w, y), point(x + w, y + h), point(x, y + h), point(x, y)],
        curved: false,
      });
      current = null;
      k += 4;
    } else if (op === OPS.closePath && current) {
      current.points.push(current.points[0]);
    }
  }
  return pieces;
}

/** The rectangle when every point lies on the edges of the points' bounding box. */
function axisRectangle(points: [number, number][]): PdfFill | null {
  if (points.length < 4) return null;
  const xs = points.map((p) => p[0]);
  const ys = points.map((p) => p[1]);
  const [x0, x1, y0, y1] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
  const near = (a: number, b: number) => Math.abs(a - b) < 0.1;
  const onEdge = points.every(
    ([x, y]) => (near(x, x0) || near(x, x1)) && (near(y, y0) || near(y, y1)),
  );
  return onEdge && x1 - x0 > 0 && y1 - y0 > 0
    ? { x: x0, y: y0, width: x1 - x0, height: y1 - y0, color: '' }
    : null;
}

interface Collected {
  shown: ShownText[];
  fills: PdfFill[];
  lines: PdfRule[];
}

/** Walks the operator list: painted texts with their colours, rules and fills (PDF units). */
function walkOperators(fnArray: number[], argsArray: unknown[][]): Collected {
  const collected: Collected = { shown: [], fills: [], lines: [] };
  const stack: GraphicsState[] = [];
  let gs: GraphicsState = { ctm: IDENTITY, fill: '#000000', alpha: 1 };
  const text: TextState = {
    tm: IDENTITY,
    lm: IDENTITY,
    leading: 0,
    fontSize: 1,
    charSpacing: 0,
    wordSpacing: 0,
    hScale: 1,
    invisible: false,
  };
  let pending: PathPiece[] = [];

  const moveText = (tx: number, ty: number) => {
    text.lm = multiply([1, 0, 0, 1, tx, ty], text.lm);
    text.tm = text.lm;
  };
  /** Shows glyphs: one run per cell (split at wide gaps), the text matrix advanced. */
  const show = (items: (Glyph | number)[]) => {
    const m = multiply(text.tm, gs.ctm);
    const xScale = Math.hypot(m[0], m[1]);
    const height = text.fontSize * Math.hypot(m[2], m[3]);
    const color = gs.alpha > 0 && !text.invisible ? gs.fill : null;
    let advance = 0;
    let content = '';
    let start = 0;
    let end = 0;
    let spaces = 0;
    const flush = () => {
      const trimmed = content.trimEnd();
      if (trimmed.trim()) {
        const [x, y] = apply(m, start, 0);
        collected.shown.push({ x, y, width: (end - start) * xScale, height, text: trimmed, color });
      }
      content = '';
      spaces = 0;
    };
    for (const item of items) {
      if (typeof item === 'number') {
        if (item <= CELL_GAP) flush();
        else if (item < -100 && content) content += ' ';
        advance -= (item / 1000) * text.fontSize * text.hScale;
        continue;
      }
      const char = item.unicode ?? '';
      const spacing = text.charSpacing + (item.isSpace ? text.wordSpacing : 0);
      const width = (((item.width ?? 0) / 1000) * text.fontSize + spacing) * text.hScale;
      if (item.isSpace || char === ' ') {
        spaces++;
        if (spaces === 2) flush();
        else if (content) content += ' ';
      } else {
        if (!content) start = advance;
        spaces = 0;
        content += char;
        end = advance + width;
      }
      advance += width;
    }
    flush();
    text.tm = multiply([1, 0, 0, 1, advance, 0], text.tm);
  };
  const paint = (fill: boolean) => {
    for (const piece of pending) {
      if (piece.curved) continue;
      for (let i = 1; i < piece.points.length; i++) {
        const [x1, y1] = piece.points[i - 1];
        const [x2, y2] = piece.points[i];
        if (Math.abs(x1 - x2) < 0.1 || Math.abs(y1 - y2) < 0.1) {
          if (x1 !== x2 || y1 !== y2) collected.lines.push({ x1, y1, x2, y2 });
        }
      }
      if (fill && gs.alpha > 0.5 && gs.fill) {
        const rect = axisRectangle(piece.points);
        if (rect) collected.fills.push({ ...rect, color: gs.fill });
      }
    }
    pending = [];
  };

  for (let i = 0; i < fnArray.length; i++) {
    const fn = fnArray[i];
    const args = argsArray[i] ?? [];
    switch (fn) {
      case OPS.save:
        stack.push({ ...gs });
        break;
      case OPS.restore:
        gs = stack.pop() ?? gs;
        break;
      case OPS.transform:
        gs.ctm = multiply(args as Matrix, gs.ctm);
        break;
      case OPS.paintFormXObjectBegin:
        stack.push({ ...gs });
        if (Array.isArray(args[0])) gs.ctm = multiply(args[0] as Matrix, gs.ctm);
        break;
      case OPS.paintFormXObjectEnd:
        gs = stack.pop() ?? gs;
        break;
      case OPS.setFillRGBColor:
        gs.fill = rgbColor(args);
        break;
      case OPS.setFillTransparent:
        gs.fill = null;
        break;
      case OPS.setGState:
        for (const [key, value] of (args[0] as [string, unknown][]) ?? []) {
          if (key === 'ca' && typeof value === 'number') gs.alpha = value;
        }
        break;
      case OPS.beginText:
        text.tm = IDENTITY;
        text.lm = IDENTITY;
        break;
      case OPS.setFont:
        text.fontSize = Number(args[1]) || 1;
        break;
      case OPS.setCharSpacing:
        text.charSpacing = Number(args[0]) || 0;
        break;
      case OPS.setWordSpacing:
        text.wordSpacing = Number(args[0]) || 0;
        break;
      case OPS.setHScale:
        text.hScale = (Number(args[0]) || 100) / 100;
        break;
      case OPS.setTextMatrix: {
        const m = (Array.isArray(args[0]) ? args[0] : args) as Matrix;
        text.tm = [...m] as Matrix;
        text.lm = text.tm;
        break;
      }
      case OPS.setTextRenderingMode:
        text.invisible = Number(args[0]) === 3;
        break;
      case OPS.setLeading:
        text.leading = Number(args[0]) || 0;
        break;
      case OPS.moveText:
        moveText(Number(args[0]), Number(args[1]));
        break;
      case OPS.setLeadingMoveText:
        text.leading = -Number(args[1]);
        moveText(Number(args[0]), Number(args[1]));
        break;
      case OPS.nextLine:
        moveText(0, -text.leading);
        break;
      case OPS.showText:
      case OPS.showSpacedText:
        show(args[0] as (Glyph | number)[]);
        break;
      case OPS.nextLineShowText:
        moveText(0, -text.leading);
        show(args[0] as (Glyph | number)[]);
        break;
      case OPS.nextLineSetSpacingShowText:
        text.wordSpacing = Number(args[0]) || 0;
        text.charSpacing = Number(args[1]) || 0;
        moveText(0, -text.leading);
        show(args[2] as (Glyph | number)[]);
        break;
      case OPS.constructPath:
        pending.push(...pathPieces(args, gs.ctm));
        break;
      case OPS.fill:
      case OPS.eoFill:
      case OPS.fillStroke:
      case OPS.eoFillStroke:
      case OPS.closeFillStroke:
      case OPS.closeEOFillStroke:
        paint(true);
        break;
      case OPS.stroke:
      case OPS.closeStroke:
        paint(false);
        break;
      case OPS.endPath:
        pending = [];
        break;
    }
  }
  return collected;
}

type PageProxy = Awaited<ReturnType<pdfjs.PDFDocumentProxy['getPage']>>;

/** One page as a page record; the viewport at scale 1 turns PDF units into y-down units. */
async function readPage(page: PageProxy): Promise<PdfPage> {
  const viewport = page.getViewport({ scale: 1 });
  const vt = viewport.transform as Matrix;
  const operators = await page.getOperatorList();
  const collected = walkOperators(operators.fnArray, operators.argsArray as unknown[][]);
  const toPage = (x: number, y: number) => apply(vt, x, y);
  const texts = collected.shown.map((run): PdfText => {
    const [x, baseline] = toPage(run.x, run.y);
    return {
      text: run.text,
      x,
      y: baseline - 0.8 * run.height,
      width: run.width,
      height: run.height,
      ...(run.color ? { color: run.color } : {}),
    };
  });
  const fills = collected.fills.map((f) => {
    const [ax, ay] = toPage(f.x, f.y);
    const [bx, by] = toPage(f.x + f.width, f.y + f.height);
    return {
      x: Math.min(ax, bx),
      y: Math.min(ay, by),
      width: Math.abs(bx - ax),
      height: Math.abs(by - ay),
      color: f.color,
    };
  });
  const lines = collected.lines.map((l) => {
    const [x1, y1] = toPage(l.x1, l.y1);
    const [x2, y2] = toPage(l.x2, l.y2);
    return { x1, y1, x2, y2 };
  });
  return {
    number: page.pageNumber,
    width: viewport.width,
    height: viewport.height,
    texts,
    fills,
    lines,
  };
}

function throwIfAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw new DOMException('Analyse annulée', 'AbortError');
}

let worker: pdfjs.PDFWorker | null = null;

/**
 * The page's one PDF worker, started on the first sheet and kept for the next ones: starting
 * pdf.js's worker costs about as much as reading a sheet, and a warmed-up worker parses faster.
 * Each document opened on it is destroyed after reading; the worker then holds no document.
 */
function sharedWorker(): pdfjs.PDFWorker | undefined {
  if (typeof window === 'undefined' || typeof Worker === 'undefined') return undefined;
  if (!worker || worker.destroyed) worker = new pdfjs.PDFWorker();
  return worker;
}

/** Starts the PDF worker ahead of the first sheet (it loads while the user picks a file). */
export function startPdfWorker(): void {
  sharedWorker();
}

/** Opens the document, refusing what the sheet import cannot read (texts for the user). */
export async function openPdf(bytes: Uint8Array): Promise<pdfjs.PDFDocumentProxy> {
  if (bytes.byteLength > MAX_PDF_BYTES) throw new SheetReadError('too-large');
  if (bytes.byteLength === 0) throw new SheetReadError('empty');
  const task = pdfjs.getDocument({
    worker: sharedWorker(),
    data: bytes.slice(),
    isEvalSupported: false,
    disableFontFace: true,
    useSystemFonts: false,
    stopAtErrors: true,
    verbosity: pdfjs.VerbosityLevel.ERRORS,
  });
  try {
    return await task.promise;
  } catch (err) {
    const name = (err as { name?: string }).name;
    if (name === 'PasswordException') throw new SheetReadError('protected');
    if (name === 'InvalidPDFException' || name === 'UnknownErrorException') {
      throw new SheetReadError('unreadable');
    }
    throw new SheetReadError('other');
  }
}

/** Page `n` as a page record, the page released once read. */
async function readPageNumber(pdf: pdfjs.PDFDocumentProxy, n: number): Promise<PdfPage> {
  const page = await pdf.getPage(n);
  try {
    return await readPage(page);
  } catch (err) {
    if (err instanceof SheetReadError) throw err;
    throw new SheetReadError('unreadable');
  } finally {
    page.cleanup();
  }
}

/**
 * Every page of the PDF as a page record, in order, each released once read: while one page is
 * walked here, the worker already parses the next, so that neither waits for the other. Checks
 * the signal between pages and reports (page done, page count).
 */
export async function readPdfPages(
  bytes: Uint8Array,
  signal?: AbortSignal,
  progress?: (done: number, count: number) => void,
): Promise<PdfPage[]> {
  const pdf = await openPdf(bytes);
  try {
    const count = pdf.numPages;
    if (count > MAX_PDF_PAGES) throw new SheetReadError('too-many-pages');
    const pages: PdfPage[] = [];
    let next: Promise<PdfPage> | null = null;
    for (let n = 1; n <= count; n++) {
      throwIfAborted(signal);
      const current = next ?? readPageNumber(pdf, n);
      next = n < count ? readPageNumber(pdf, n + 1) : null;
      // Awaited on the next turn; left unread when this page fails or the reading stops.
      next?.catch(() => {});
      pages.push(await current);
      progress?.(n, count);
    }
    throwIfAborted(signal);
    return pages;
  } finally {
    void pdf.destroy();
  }
}
