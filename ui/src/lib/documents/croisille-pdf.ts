/* The croisillé as a laid-out PDF: cover, grid of loops against roles, role list, script. */
import { degrees, type PDFDocument, type PDFFont, type PDFPage, type RGB } from 'pdf-lib';
import type { Phrase } from '$lib/document/types';
import type { Croisille } from './croisille';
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

const TOP = A4.height - MARGIN - 24;
const BOTTOM = MARGIN + 24;
const RIGHT = A4.width - MARGIN;
const LANDSCAPE = { width: A4.height, height: A4.width };

function centred(page: PDFPage, text: string, font: PDFFont, size: number, y: number, color: RGB) {
  const safe = winAnsiText(text);
  const x = (page.getWidth() - font.widthOfTextAtSize(safe, size)) / 2;
  page.drawText(safe, { x, y, size, font, color });
}

function rightAligned(
  page: PDFPage,
  text: string,
  font: PDFFont,
  size: number,
  x: number,
  y: number,
  color: RGB,
) {
  const safe = winAnsiText(text);
  page.drawText(safe, { x: x - font.widthOfTextAtSize(safe, size), y, size, font, color });
}

async function cover(
  doc: PDFDocument,
  fonts: Fonts,
  c: Croisille,
  picture: Uint8Array | null,
  date: Date,
) {
  const page = doc.addPage([A4.width, A4.height]);
  page.drawRectangle({ x: 0, y: A4.height - 6, width: A4.width, height: 6, color: INK });
  let firstBaseline = A4.height - 200;
  if (picture) {
    try {
      const image = await doc.embedJpg(picture);
      const scale = Math.min(TEXT_WIDTH / image.width, 300 / image.height);
      const width = image.width * scale;
      const height = image.height * scale;
      const x = (A4.width - width) / 2;
      const y = A4.height - 140 - height;
      page.drawImage(image, { x, y, width, height });
      page.drawRectangle({ x, y, width, height, borderColor: RULE, borderWidth: 1 });
      firstBaseline = y - 70;
    } catch {
      // An unreadable picture only leaves the cover without it.
    }
  }
  let lines = wrapped(c.projectName, fonts.bold, 30, TEXT_WIDTH);
  if (lines.length > 4) {
    lines = [
      ...lines.slice(0, 3),
      truncated(`${lines[3]} ${lines.slice(4).join(' ')}`, fonts.bold, 30, TEXT_WIDTH),
    ];
  }
  lines.forEach((line, i) => centred(page, line, fonts.bold, 30, firstBaseline - i * 37.5, INK));
  const last = firstBaseline - (lines.length - 1) * 37.5;
  centred(page, 'Croisillé', fonts.regular, 13, last - 30 - 8, MUTED);
  if (c.author) centred(page, `Auteur(s) : ${c.author}`, fonts.regular, 11, 88, MUTED);
  centred(page, frenchDate(date), fonts.regular, 11, 72, INK);
}

const GRID = { number: 52, timecode: 92, role: 24, header: 96, row: 20, roles: 25, rows: 18 };

function chunks<T>(items: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out.length > 0 ? out : [[]];
}

function grid(doc: PDFDocument, fonts: Fonts, c: Croisille) {
  const roleGroups = chunks(c.gridRoles, GRID.roles);
  const rowGroups = chunks(c.grid, GRID.rows);
  const total = roleGroups.length * rowGroups.length;
  let k = 0;
  for (const roles of roleGroups) {
    for (const rows of rowGroups) {
      k++;
      const page = doc.addPage([LANDSCAPE.width, LANDSCAPE.height]);
      const top = LANDSCAPE.height - MARGIN - 24;
      const title = total > 1 ? `Grille croisillé (${k}/${total})` : 'Grille croisillé';
      page.drawText(winAnsiText(title), {
        x: MARGIN,
        y: top - 13,
        size: 13,
        font: fonts.bold,
        color: INK,
      });
      const headTop = top - 24;
      const headBottom = headTop - GRID.header;
      const roleX = MARGIN + GRID.number + GRID.timecode;
      const right = roleX + roles.length * GRID.role;
      page.drawRectangle({
        x: MARGIN,
        y: headBottom,
        width: right - MARGIN,
        height: GRID.header,
        color: BAND,
      });
      page.drawText('Boucle', {
        x: MARGIN + 4,
        y: headBottom + 6,
        size: 9,
        font: fonts.bold,
        color: INK,
      });
      page.drawText('Timecode', {
        x: MARGIN + GRID.number + 4,
        y: headBottom + 6,
        size: 9,
        font: fonts.bold,
        color: INK,
      });
      roles.forEach((role, i) => {
        const x = roleX + i * GRID.role;
        page.drawRectangle({
          x,
          y: headBottom,
          width: GRID.role,
          height: 3,
          color: roleRgb(role.color),
        });
        page.drawText(truncated(role.name, fonts.regular, 8, 82), {
          x: x + GRID.role / 2 + 3,
          y: headBottom + 8,
          size: 8,
          font: fonts.regular,
          color: INK,
          rotate: degrees(90),
        });
      });
      rows.forEach((row, i) => {
        const y = headBottom - (i + 1) * GRID.row;
        if (row.index % 2 === 1) {
          page.drawRectangle({
            x: MARGIN,
            y,
            width: right - MARGIN,
            height: GRID.row,
            color: ZEBRA,
          });
        }
        const baseline = y + 6.5;
        page.drawText(row.number === null ? '-' : String(row.number), {
          x: MARGIN + 4,
          y: baseline,
          size: 9,
          font: fonts.bold,
          color: INK,
        });
        page.drawText(c.timecode(row.inPoint), {
          x: MARGIN + GRID.number + 4,
          y: baseline,
          size: 9,
          font: fonts.regular,
          color: INK,
        });
        roles.forEach((role, r) => {
          if (!row.rolesPresent.has(role.id)) return;
          const cx = roleX + r * GRID.role + GRID.role / 2;
          page.drawText('X', {
            x: cx - fonts.bold.widthOfTextAtSize('X', 10) / 2,
            y: baseline,
            size: 10,
            font: fonts.bold,
            color: INK,
          });
        });
      });
      const bottom = headBottom - rows.length * GRID.row;
      for (let i = 0; i <= rows.length; i++) {
        const y = headBottom - i * GRID.row;
        page.drawLine({
          start: { x: MARGIN, y },
          end: { x: right, y },
          thickness: 0.6,
          color: RULE,
        });
      }
      page.drawLine({
        start: { x: MARGIN, y: headTop },
        end: { x: right, y: headTop },
        thickness: 0.6,
        color: RULE,
      });
      const edges = [
        MARGIN,
        MARGIN + GRID.number,
        roleX,
        ...roles.map((_, i) => roleX + (i + 1) * GRID.role),
      ];
      for (const x of edges) {
        page.drawLine({
          start: { x, y: headTop },
          end: { x, y: bottom },
          thickness: 0.6,
          color: RULE,
        });
      }
    }
  }
}

const LIST = { name: 150, lignage: 60, sex: 60, loops: 60, row: 22, perPage: 27 };

function roleList(doc: PDFDocument, fonts: Fonts, c: Croisille) {
  const pages = chunks(c.roles, LIST.perPage);
  const columns = [
    MARGIN,
    MARGIN + LIST.name,
    MARGIN + LIST.name + LIST.lignage,
    MARGIN + LIST.name + LIST.lignage + LIST.sex,
    MARGIN + LIST.name + LIST.lignage + LIST.sex + LIST.loops,
  ];
  pages.forEach((rows, p) => {
    const page = doc.addPage([A4.width, A4.height]);
    let y = TOP;
    if (p === 0) {
      page.drawText(winAnsiText('Liste des rôles'), {
        x: MARGIN,
        y: y - 18,
        size: 18,
        font: fonts.bold,
        color: INK,
      });
      page.drawText(winAnsiText(`Nombre de rôles : ${c.roles.length}`), {
        x: MARGIN,
        y: y - 36,
        size: 10,
        font: fonts.regular,
        color: MUTED,
      });
      y -= 56;
    }
    ['Nom', 'Lignage', 'Sexe', 'Boucles', 'Description'].forEach((label, i) =>
      page.drawText(label, { x: columns[i] + 4, y: y - 10, size: 9, font: fonts.bold, color: INK }),
    );
    y -= 14;
    page.drawLine({ start: { x: MARGIN, y }, end: { x: RIGHT, y }, thickness: 1, color: INK });
    rows.forEach((line, i) => {
      const rowTop = y - i * LIST.row;
      const rowBottom = rowTop - LIST.row;
      if ((p * LIST.perPage + i) % 2 === 1) {
        page.drawRectangle({
          x: MARGIN,
          y: rowBottom,
          width: TEXT_WIDTH,
          height: LIST.row,
          color: ZEBRA,
        });
      }
      const baseline = rowBottom + 7.5;
      page.drawCircle({
        x: MARGIN + 8,
        y: baseline + 3.5,
        size: 3.5,
        color: roleRgb(line.role.color),
      });
      const cell = (text: string, x: number) =>
        page.drawText(text, { x, y: baseline, size: 10, font: fonts.regular, color: INK });
      cell(truncated(line.role.name, fonts.regular, 10, 124), MARGIN + 18);
      cell(String(line.phraseCount), columns[1] + 4);
      cell(String(line.loopCount), columns[3] + 4);
      page.drawLine({
        start: { x: MARGIN, y: rowBottom },
        end: { x: RIGHT, y: rowBottom },
        thickness: 0.5,
        color: RULE,
      });
    });
    if (p === pages.length - 1) {
      const last = y - rows.length * LIST.row;
      page.drawText(`Lignage total : ${c.totalLignage}`, {
        x: MARGIN,
        y: last - 20,
        size: 10,
        font: fonts.bold,
        color: INK,
      });
    }
  });
}

interface Word {
  text: string;
  font: PDFFont;
  underline: boolean;
}

/** The phrase's words with the faces of their bold, italic and underline runs. */
function styledWords(phrase: Phrase, fonts: Fonts): Word[] {
  const words: Word[] = [];
  for (const segment of phrase.segments) {
    const text = winAnsiText(segment.text);
    const styleAt = (i: number) => {
      const run = segment.runs?.find((r) => i >= r.start && i < r.end);
      return {
        bold: run?.bold ?? segment.bold ?? phrase.formatting.isBold,
        italic: run?.italic ?? segment.italic ?? phrase.formatting.isItalic,
        underline: run?.underline ?? segment.underline ?? phrase.formatting.hasUnderline,
      };
    };
    let current: (Word & { key: string }) | null = null;
    [...text].forEach((char, i) => {
      if (char === ' ') {
        current = null;
        return;
      }
      const s = styleAt(i);
      const font = s.bold
        ? s.italic
          ? fonts.boldItalic
          : fonts.bold
        : s.italic
          ? fonts.italic
          : fonts.regular;
      const key = `${s.bold}${s.italic}${s.underline}`;
      if (current && current.key === key) current.text += char;
      else {
        current = { text: char, font, underline: s.underline, key };
        words.push(current);
      }
    });
  }
  return words;
}

/** Lines of styled words fitting `width` at `size` (a word break where the source had a space). */
function styledLines(phrase: Phrase, fonts: Fonts, size: number, width: number): Word[][] {
  const text = phrase.segments.map((s) => s.text).join(' ');
  // Plain wrapping decides the breaks; the styled words then follow them.
  const plain = wrapped(text, fonts.bold, size, width);
  const words = styledWords(phrase, fonts);
  const lines: Word[][] = [];
  let k = 0;
  for (const line of plain) {
    const out: Word[] = [];
    let remaining = line.replace(/ /g, '');
    while (remaining.length > 0 && k < words.length) {
      const word = words[k];
      if (word.text.length <= remaining.length) {
        out.push(word);
        remaining = remaining.slice(word.text.length);
        k++;
      } else {
        out.push({ ...word, text: word.text.slice(0, remaining.length) });
        words[k] = { ...word, text: word.text.slice(remaining.length) };
        remaining = '';
      }
    }
    lines.push(out);
  }
  return lines;
}

const TEXT_X = 178;

function script(doc: PDFDocument, fonts: Fonts, c: Croisille) {
  let page = doc.addPage([A4.width, A4.height]);
  page.drawText('Script', { x: MARGIN, y: TOP - 18, size: 18, font: fonts.bold, color: INK });
  let y = TOP - 40;
  const ensure = (height: number) => {
    if (y - height >= BOTTOM) return;
    page = doc.addPage([A4.width, A4.height]);
    y = TOP;
  };
  const names = new Map(c.roles.map((r) => [r.role.id, r.role]));
  for (const { entry, phrases } of c.script) {
    ensure(20 + 14);
    page.drawRectangle({ x: MARGIN, y: y - 20, width: TEXT_WIDTH, height: 20, color: BAND });
    page.drawText(winAnsiText(c.entryName(entry)), {
      x: MARGIN + 6,
      y: y - 14,
      size: 10,
      font: fonts.bold,
      color: INK,
    });
    const facts = `de ${c.timecode(entry.inPoint)} à ${c.timecode(entry.outPoint)}   Durée : ${c.duration(entry.outPoint - entry.inPoint)}`;
    rightAligned(page, facts, fonts.regular, 9, RIGHT - 6, y - 14, MUTED);
    y -= 20 + 14;
    for (const phrase of phrases) {
      const role = names.get(phrase.roleId);
      ensure(14);
      page.drawText(truncated((role?.name ?? '').toLocaleUpperCase('fr'), fonts.bold, 10, 120), {
        x: MARGIN,
        y,
        size: 10,
        font: fonts.bold,
        color: roleRgb(role?.color),
      });
      const lines = styledLines(phrase, fonts, 10, RIGHT - TEXT_X);
      lines.forEach((line, i) => {
        if (i > 0) {
          y -= 14;
          ensure(0);
        }
        let x = TEXT_X;
        for (const word of line) {
          page.drawText(word.text, { x, y, size: 10, font: word.font, color: INK });
          const width = word.font.widthOfTextAtSize(word.text, 10);
          if (word.underline) {
            page.drawLine({
              start: { x, y: y - 1.5 },
              end: { x: x + width, y: y - 1.5 },
              thickness: 0.6,
              color: INK,
            });
          }
          x += width + word.font.widthOfTextAtSize(' ', 10);
        }
      });
      y -= 14 + 6;
    }
    y -= 8;
  }
}

/** Project name and rule on every page but the first; "Page i/n" on every page but the first. */
function pageFrames(doc: PDFDocument, fonts: Fonts, c: Croisille) {
  const pages = doc.getPages();
  pages.forEach((page, i) => {
    if (i === 0) return;
    const { width, height } = page.getSize();
    page.drawText(truncated(c.projectName, fonts.regular, 8, width - 2 * MARGIN), {
      x: MARGIN,
      y: height - 42,
      size: 8,
      font: fonts.regular,
      color: MUTED,
    });
    page.drawLine({
      start: { x: MARGIN, y: height - 48 },
      end: { x: width - MARGIN, y: height - 48 },
      thickness: 0.5,
      color: RULE,
    });
    rightAligned(
      page,
      `Page ${i + 1}/${pages.length}`,
      fonts.regular,
      8,
      width - MARGIN,
      34,
      MUTED,
    );
  });
}

/** The croisillé PDF's bytes; `picture` is the project's JPEG thumbnail, when one exists. */
export async function croisillePdf(
  c: Croisille,
  picture: Uint8Array | null,
  date: Date,
): Promise<Uint8Array> {
  const { doc, fonts } = await newDocument(c.projectName || 'Croisillé');
  await cover(doc, fonts, c, picture, date);
  grid(doc, fonts, c);
  roleList(doc, fonts, c);
  script(doc, fonts, c);
  pageFrames(doc, fonts, c);
  return doc.save();
}
