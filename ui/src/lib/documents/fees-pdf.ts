/* The cast documents as PDF: the fee summary and the timecode sheets. */
import type { PDFDocument, PDFFont, PDFPage, RGB } from 'pdf-lib';
import {
  A4,
  BAND,
  frenchDate,
  INK,
  MARGIN,
  MUTED,
  newDocument,
  roleRgb,
  RULE,
  TEXT_WIDTH,
  truncated,
  winAnsiText,
  wrapped,
  ZEBRA,
  type Fonts,
} from './pdf-kit';
import { euros, type FeeGroup, type FeeSummary, type TimecodeSheet } from './fees';

export const FEE_TITLE = 'Résumé des cachets';
export const SHEET_TITLE = 'Feuille de timecodes';
const RIGHT = A4.width - MARGIN;
const PAGE_TOP = A4.height - MARGIN - 24;
const PAGE_BOTTOM = MARGIN + 24;
const NBSP = '\u00a0';

/** A page cursor: the baseline moves down; a block that does not fit opens a new page. */
class Cursor {
  page!: PDFPage;
  y = PAGE_TOP;
  constructor(
    readonly doc: PDFDocument,
    readonly fonts: Fonts,
  ) {
    this.newPage();
  }

  newPage(): void {
    this.page = this.doc.addPage([A4.width, A4.height]);
    this.y = PAGE_TOP;
  }

  /** True when a new page was opened for the block. */
  room(height: number): boolean {
    if (this.y - height >= PAGE_BOTTOM) return false;
    this.newPage();
    return true;
  }

  text(text: string, x: number, size: number, font: PDFFont, color: RGB, width?: number): void {
    const safe = width === undefined ? winAnsiText(text) : truncated(text, font, size, width);
    this.page.drawText(safe, { x, y: this.y, size, font, color });
  }

  right(text: string, x: number, size: number, font: PDFFont, color: RGB): void {
    const safe = winAnsiText(text);
    this.page.drawText(safe, {
      x: x - font.widthOfTextAtSize(safe, size),
      y: this.y,
      size,
      font,
      color,
    });
  }

  rule(y: number, thickness: number, color: RGB): void {
    this.page.drawLine({ start: { x: MARGIN, y }, end: { x: RIGHT, y }, thickness, color });
  }
}

function frames(doc: PDFDocument, fonts: Fonts, projectName: string, title: string): void {
  const pages = doc.getPages();
  const titleWidth = fonts.regular.widthOfTextAtSize(winAnsiText(title), 8);
  pages.forEach((page, i) => {
    const y = A4.height - 42;
    page.drawText(truncated(projectName, fonts.regular, 8, TEXT_WIDTH - titleWidth - 16), {
      x: MARGIN,
      y,
      size: 8,
      font: fonts.regular,
      color: MUTED,
    });
    page.drawText(winAnsiText(title), {
      x: RIGHT - titleWidth,
      y,
      size: 8,
      font: fonts.regular,
      color: MUTED,
    });
    page.drawLine({
      start: { x: MARGIN, y: A4.height - 48 },
      end: { x: RIGHT, y: A4.height - 48 },
      thickness: 0.5,
      color: RULE,
    });
    const label = `Page ${i + 1}/${pages.length}`;
    page.drawText(label, {
      x: RIGHT - fonts.regular.widthOfTextAtSize(label, 8),
      y: 34,
      size: 8,
      font: fonts.regular,
      color: MUTED,
    });
  });
}

const COLUMNS = { lines: 357.28, rate: 457.28, fee: 547.28 };

function feeColumnHeader(c: Cursor): void {
  const { bold } = c.fonts;
  c.text('Rôle', 54, 8, bold, MUTED);
  c.right('Lignes', COLUMNS.lines, 8, bold, MUTED);
  c.right('Tarif / ligne', COLUMNS.rate, 8, bold, MUTED);
  c.right('Cachet', COLUMNS.fee, 8, bold, MUTED);
  c.y -= 6;
  c.rule(c.y, 0.5, RULE);
  c.y -= 12;
}

function feeGroup(c: Cursor, group: FeeGroup): void {
  const { bold, regular } = c.fonts;
  const name = group.performer ?? 'Sans comédien';
  c.room(70);
  c.page.drawRectangle({ x: MARGIN, y: c.y - 6, width: TEXT_WIDTH, height: 20, color: BAND });
  c.text(name, 54, 10.5, bold, INK, 379.28);
  c.right(
    euros(group.subtotal) + (group.hasMissingRate ? `${NBSP}*` : ''),
    541.28,
    10.5,
    bold,
    INK,
  );
  c.y -= 26;
  feeColumnHeader(c);
  group.roles.forEach((line, i) => {
    if (c.room(16)) {
      c.text(`${name} (suite)`, MARGIN, 9, bold, MUTED);
      c.y -= 20;
      feeColumnHeader(c);
    }
    if (i % 2 === 1)
      c.page.drawRectangle({ x: MARGIN, y: c.y - 4, width: TEXT_WIDTH, height: 14, color: ZEBRA });
    c.page.drawCircle({ x: 57, y: c.y + 3, size: 3.5, color: roleRgb(line.color) });
    c.text(line.roleName, 68, 9.5, bold, INK, 229.28);
    c.right(String(line.lines), COLUMNS.lines, 9.5, regular, INK);
    if (line.rate === null) c.right(`non défini${NBSP}*`, COLUMNS.rate, 9.5, regular, MUTED);
    else c.right(euros(line.rate), COLUMNS.rate, 9.5, regular, INK);
    if (line.fee === null) c.right('?', COLUMNS.fee, 9.5, regular, MUTED);
    else c.right(euros(line.fee), COLUMNS.fee, 9.5, regular, INK);
    c.y -= 16;
  });
  c.y -= 10;
}

/** The fee summary's PDF bytes. */
export async function feeSummaryPdf(
  projectName: string,
  defaultRate: number | null,
  summary: FeeSummary,
  date: Date,
): Promise<Uint8Array> {
  const { doc, fonts } = await newDocument(projectName || 'Velmiran');
  const c = new Cursor(doc, fonts);
  c.text(projectName, MARGIN, 20, fonts.bold, INK, TEXT_WIDTH);
  c.y -= 20;
  c.text(`${FEE_TITLE} · ${frenchDate(date)}`, MARGIN, 10, fonts.regular, MUTED);
  c.y -= 26;
  const rate = defaultRate === null ? 'non défini' : `${euros(defaultRate)} / ligne`;
  c.text(
    `Tarif projet : ${rate} (1 ligne = 50 caractères facturables)`,
    MARGIN,
    9,
    fonts.regular,
    MUTED,
  );
  c.y -= 24;
  for (const group of summary.groups) feeGroup(c, group);
  c.room(30);
  c.rule(c.y + 8, 1, INK);
  c.y -= 8;
  c.text('Total', 54, 12, fonts.bold, INK);
  c.right(
    euros(summary.total) + (summary.hasMissingRate ? `${NBSP}*` : ''),
    COLUMNS.fee,
    12,
    fonts.bold,
    INK,
  );
  if (summary.hasMissingRate) {
    c.y -= 28;
    c.room(12);
    c.text(
      '* Tarif non défini pour au moins un rôle : cachet non calculé, exclu des totaux.',
      MARGIN,
      8,
      fonts.regular,
      MUTED,
    );
  }
  frames(doc, fonts, projectName, FEE_TITLE);
  return doc.save();
}

const SHEET = { start: 48, end: 122, text: 196, width: 351.28, line: 13 };

function cueHeader(c: Cursor): void {
  c.text('Début', SHEET.start, 8, c.fonts.bold, MUTED);
  c.text('Fin', SHEET.end, 8, c.fonts.bold, MUTED);
  c.text('Réplique', SHEET.text, 8, c.fonts.bold, MUTED);
  c.y -= 6;
  c.rule(c.y, 0.5, RULE);
  c.y -= 14;
}

const count = (n: number, one: string, many: string) => (n === 1 ? `1 ${one}` : `${n} ${many}`);

function sheet(c: Cursor, s: TimecodeSheet, first: boolean): void {
  const { bold, regular } = c.fonts;
  if (!first) c.newPage();
  c.page.drawRectangle({ x: MARGIN, y: c.y - 2, width: 12, height: 12, color: roleRgb(s.color) });
  c.text(s.roleName, 68, 16, bold, INK, 479.28);
  c.y -= 16;
  const facts = [
    s.performer ?? 'Sans comédien',
    count(s.cueCount, 'réplique', 'répliques'),
    count(s.lines, 'ligne', 'lignes'),
  ];
  c.text(facts.join(' · '), MARGIN, 9.5, regular, MUTED, 479.28);
  c.y -= 24;
  cueHeader(c);
  const continued = () => {
    c.text(`${s.roleName} (suite)`, MARGIN, 9, bold, MUTED, TEXT_WIDTH);
    c.y -= 20;
    cueHeader(c);
  };
  s.cues.forEach((cue, i) => {
    const lines = wrapped(cue.text, regular, 9.5, SHEET.width);
    if (c.room(lines.length * SHEET.line + 3)) continued();
    if (i % 2 === 1) {
      const k = Math.min(lines.length, Math.floor((c.y - PAGE_BOTTOM) / SHEET.line));
      c.page.drawRectangle({
        x: 44,
        y: c.y - ((k - 1) * SHEET.line + 4),
        width: 507.28,
        height: k * SHEET.line + 3,
        color: ZEBRA,
      });
    }
    c.text(cue.tcStart, SHEET.start, 9.5, regular, INK);
    c.text(cue.tcEnd, SHEET.end, 9.5, regular, MUTED);
    lines.forEach((line, k) => {
      if (k > 0) {
        c.y -= SHEET.line;
        if (c.room(SHEET.line)) continued();
      }
      c.text(line, SHEET.text, 9.5, regular, INK);
    });
    c.y -= SHEET.line + 3;
  });
}

/** The PDF bytes of timecode sheets, one page at least per sheet. */
export async function timecodeSheetsPdf(
  projectName: string,
  sheets: readonly TimecodeSheet[],
): Promise<Uint8Array> {
  const { doc, fonts } = await newDocument(projectName || 'Velmiran');
  const c = new Cursor(doc, fonts);
  sheets.forEach((s, i) => sheet(c, s, i === 0));
  frames(doc, fonts, projectName, SHEET_TITLE);
  return doc.save();
}
