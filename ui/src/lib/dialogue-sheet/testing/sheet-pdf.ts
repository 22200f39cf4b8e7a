/* Dialogue sheets written with pdf-lib for the tests: tables laid out as studios send them. */
import { PDFDocument, rgb, StandardFonts, type PDFFont, type PDFPage } from 'pdf-lib';

export interface SheetLine {
  number?: string;
  start: string;
  end?: string;
  role: string;
  text: string | string[];
  /** Fill behind the role cell ("#rrggbb"). */
  roleFill?: string;
}

export interface SheetLayout {
  /** Header texts left to right; null for a sheet without header. */
  header: string[] | null;
  /** Left edge of each column. */
  columns: number[];
  /** Horizontal rules between rows, vertical rules at the column edges. */
  rules: boolean;
  /** One "start - end" cell instead of two columns. */
  oneTimeColumn?: boolean;
  /** Header repeated on every page (else only on the first). */
  headerEveryPage?: boolean;
  rowsPerPage?: number;
}

function colour(hex: string) {
  const n = parseInt(hex.slice(1), 16);
  return rgb(((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255);
}

const PAGE = { width: 595, height: 842 };

function drawRow(
  page: PDFPage,
  font: PDFFont,
  cells: (string | string[])[],
  xs: number[],
  top: number,
) {
  cells.forEach((cell, i) => {
    const lines = Array.isArray(cell) ? cell : [cell];
    lines.forEach((line, k) =>
      page.drawText(line, { x: xs[i] + 4, y: top - 12 - k * 12, size: 9, font }),
    );
  });
}

/** A sheet of `lines` laid out as `layout`; answers the PDF's bytes. */
export async function writeSheetPdf(lines: SheetLine[], layout: SheetLayout): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const bold = await doc.embedFont(StandardFonts.HelveticaBold);
  const perPage = layout.rowsPerPage ?? 40;
  for (let first = 0, pageIndex = 0; first < lines.length; first += perPage, pageIndex++) {
    const page = doc.addPage([PAGE.width, PAGE.height]);
    let top = PAGE.height - 40;
    const xs = layout.columns;
    const showHeader = layout.header && (pageIndex === 0 || layout.headerEveryPage);
    if (showHeader) {
      layout.header!.forEach((text, i) =>
        page.drawText(text, { x: xs[i] + 4, y: top - 12, size: 9, font: bold }),
      );
      top -= 18;
    }
    const tableTop = top;
    for (const line of lines.slice(first, first + perPage)) {
      const height = (Array.isArray(line.text) ? line.text.length : 1) * 12 + 6;
      const roleColumn = layout.columns[layout.oneTimeColumn ? 2 : 3] ?? 0;
      const roleIndex = layout.columns.indexOf(roleColumn);
      if (line.roleFill) {
        page.drawRectangle({
          x: roleColumn,
          y: top - height,
          width: xs[roleIndex + 1] - roleColumn,
          height,
          color: colour(line.roleFill),
        });
      }
      const times = layout.oneTimeColumn
        ? [`${line.start} - ${line.end ?? ''}`]
        : [line.start, line.end ?? ''];
      drawRow(page, font, [line.number ?? '', ...times, line.role, line.text], xs, top);
      if (layout.rules) {
        page.drawLine({
          start: { x: xs[0], y: top - height },
          end: { x: PAGE.width - 30, y: top - height },
          thickness: 0.5,
        });
      }
      top -= height;
    }
    if (layout.rules) {
      page.drawLine({
        start: { x: xs[0], y: tableTop },
        end: { x: PAGE.width - 30, y: tableTop },
        thickness: 0.5,
      });
      for (const x of xs) {
        page.drawLine({ start: { x, y: tableTop }, end: { x, y: top }, thickness: 0.5 });
      }
    }
  }
  return doc.save();
}
