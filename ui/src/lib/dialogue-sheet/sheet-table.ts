/*
 * The dialogue table of a PDF sheet recovered from its page records: columns from the header
 * (or the previous page, or the positions of the timecodes), rows from the rules or the lines,
 * then roles with their colours and rows with their warnings.
 */
import type { PdfPage, PdfText } from './pdf-pages';
import { SheetEmptyError } from './sheet-errors';

export type RoleTarget = { kind: 'create' } | { kind: 'existing'; id: string };

export interface DraftRole {
  id: string;
  name: string;
  color: string;
  warnings: string[];
  enabled?: boolean;
  target?: RoleTarget;
}

export interface DraftRow {
  id: string;
  page: number;
  sourceNumber: string;
  start: string;
  end: string;
  roleId: string;
  text: string;
  included: boolean;
  warnings: string[];
}

export interface SheetDraft {
  pageCount: number;
  warnings: string[];
  roles: DraftRole[];
  rows: DraftRow[];
}

export const MAX_SHEET_ROWS = 20_000;
export const ROLE_PALETTE = ['#A78BFA', '#38BDF8', '#FBBF24', '#34D399', '#FB7185', '#FB923C'];

export const SHEET_TEXTS = {
  badTime: 'Saisissez des temps au format 00:00:00,000.',
  endBeforeStart: 'La fin doit suivre le début.',
  emptyText: 'Dialogue vide.',
  noRole: 'Choisissez un rôle nommé.',
  noNumber: 'Numéro de ligne absent dans le document.',
  proposedColour: 'Couleur proposée : aucune couleur de rôle détectée.',
  severalColours: 'Plusieurs couleurs détectées pour ce rôle. Vérifiez la couleur choisie.',
  tooManyRows: 'Cette fiche dépasse 20 000 lignes. Importez un extrait plus court.',
  noTable: 'Aucun tableau de dialogues trouvé dans ce PDF.',
  guessed: (n: number) =>
    `Page ${n} : colonnes déduites de leur position. Vérifiez les rôles et les dialogues.`,
  unrecognised: (n: number) =>
    `Page ${n} : tableau non reconnu. Utilisez des colonnes Rôle, Dialogue et Timecode (ou Début et Fin).`,
  noText: (n: number) =>
    `Page ${n} : aucun texte accessible. Un PDF scanné nécessite une reconnaissance de texte avant l’import.`,
  noRow: (n: number) => `Page ${n} : aucune ligne de dialogue reconnue, page non importée.`,
  unassigned: (n: number) =>
    `Page ${n} : du texte hors des lignes horodatées n’a pas été attribué. Vérifiez cette page avant d’importer.`,
};

type Field = 'number' | 'range' | 'start' | 'end' | 'role' | 'text';

const HEADER_WORDS: Record<Field, readonly string[]> = {
  number: ['numero', 'number', 'no', 'n', 'repere', 'index'],
  range: ['timecode', 'timecodes', 'tc', 'temps', 'timing'],
  start: ['debut', 'start', 'in', 'tcin', 'timecodein', 'inicio', 'entree'],
  end: ['fin', 'end', 'out', 'tcout', 'timecodeout', 'fim', 'sortie'],
  role: ['role', 'personnage', 'personnages', 'personagem', 'character', 'speaker', 'acteur'],
  text: ['dialogue', 'dialogues', 'dialogo', 'text', 'texte', 'replique', 'repliques'],
};

/** A header cell's form for the vocabulary: no accents, lower case, letters and digits only. */
export function headerKey(text: string): string {
  return text
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .toLowerCase()
    .replace(/[^a-z0-9]/g, '');
}

function fieldOf(text: string): Field | null {
  const key = headerKey(text);
  for (const field of Object.keys(HEADER_WORDS) as Field[]) {
    if (HEADER_WORDS[field].includes(key)) return field;
  }
  return null;
}

const TIMECODE = /\b(?:\d{2}:\d{2}:\d{2}:\d{2}|\d{1,3}:\d{2}(?::\d{2})?[,.]\d{1,3})\b/g;

/** The timecodes found in a text, in order. */
export function timecodesIn(text: string): string[] {
  return text.match(TIMECODE) ?? [];
}

const READABLE_TIME = /^(?:(\d{1,3}):)?([0-5]\d):([0-5]\d)[,.](\d{1,3})$/;

/** Seconds of a row time "[H:]MM:SS,mmm" (or with a full stop); null when not readable. */
export function parseSheetTime(text: string): number | null {
  const m = READABLE_TIME.exec(text.trim());
  if (!m) return null;
  const millis = Number(m[4].padEnd(3, '0'));
  return Number(m[1] ?? 0) * 3600 + Number(m[2]) * 60 + Number(m[3]) + millis / 1000;
}

/** A role name as compared: trimmed, spaces collapsed, lower case (French rules). */
export function roleNameKey(name: string): string {
  return name.trim().replace(/\s+/g, ' ').toLocaleLowerCase('fr');
}

const centre = (t: PdfText) => t.y + t.height / 2;

/** Items grouped into visual lines, top to bottom, each line left to right. */
export function visualLines(items: readonly PdfText[]): PdfText[][] {
  const sorted = [...items].sort((a, b) => centre(a) - centre(b) || a.x - b.x);
  const lines: PdfText[][] = [];
  for (const item of sorted) {
    const line = lines[lines.length - 1];
    const first = line?.[0];
    if (
      first &&
      Math.abs(centre(item) - centre(first)) <=
        Math.max(2, 0.3 * Math.min(item.height, first.height))
    ) {
      line.push(item);
    } else {
      lines.push([item]);
    }
  }
  for (const line of lines) line.sort((a, b) => a.x - b.x);
  return lines;
}

/** The text of a group of items: its lines joined by spaces, white space collapsed. */
export function groupText(items: readonly PdfText[]): string {
  return visualLines(items)
    .map((line) => line.map((item) => item.text).join(' '))
    .join(' ')
    .replace(/\s+/g, ' ')
    .trim();
}

interface Column {
  field: Field | null;
  left: number;
  right: number;
}

interface PageColumns {
  columns: Column[];
  headerBottom: number;
  width: number;
}

const inColumn = (item: PdfText, c: Column | undefined) =>
  !!c && c.left - 1 <= item.x && item.x < c.right - 1;

function columnOf(layout: PageColumns, field: Field): Column | undefined {
  return layout.columns.find((c) => c.field === field);
}

/** Columns from the first line that names a role, a text and a time column. */
function headerColumns(page: PdfPage, lines: PdfText[][]): PageColumns | null {
  const header = lines.find((line) => {
    const fields = new Set(line.map((item) => fieldOf(item.text)));
    return fields.has('role') && fields.has('text') && (fields.has('range') || fields.has('start'));
  });
  if (!header) return null;
  const rules = page.lines
    .filter((l) => Math.abs(l.x1 - l.x2) < 1 && Math.abs(l.y2 - l.y1) > 10)
    .map((l) => (l.x1 + l.x2) / 2);
  const starts = header.map((cell) => {
    const nearest = rules.filter((x) => x <= cell.x).sort((a, b) => b - a)[0];
    const left = nearest !== undefined && cell.x - nearest < 100 ? nearest + 1 : cell.x - 4;
    return { field: fieldOf(cell.text), left };
  });
  starts.sort((a, b) => a.left - b.left);
  const columns = starts.map((c, i) => ({
    ...c,
    right: starts[i + 1]?.left ?? page.width,
  }));
  const headerBottom = Math.max(...header.map((cell) => cell.y + cell.height));
  return { columns, headerBottom, width: page.width };
}

function scaledColumns(previous: PageColumns, page: PdfPage): PageColumns {
  const ratio = previous.width > 0 ? page.width / previous.width : 1;
  return {
    columns: previous.columns.map((c) => ({ ...c, left: c.left * ratio, right: c.right * ratio })),
    headerBottom: 0,
    width: page.width,
  };
}

/** Columns guessed from the first line holding two timecodes and the two items right of them. */
function guessedColumns(page: PdfPage, lines: PdfText[][]): PageColumns | null {
  for (const line of lines) {
    if (timecodesIn(line.map((i) => i.text).join(' ')).length < 2) continue;
    const timed = line.filter((item) => timecodesIn(item.text).length > 0);
    if (timed.length === 0) continue;
    const timeRight = Math.max(...timed.map((i) => i.x + i.width));
    const after = line.filter((item) => item.x > timeRight + 2);
    if (after.length < 2) continue;
    const [role, text] = after;
    const timeLeft = Math.min(...timed.map((i) => i.x));
    return {
      columns: [
        { field: 'range', left: timeLeft - 4, right: role.x - 4 },
        { field: 'role', left: role.x - 12, right: text.x - 4 },
        { field: 'text', left: text.x - 4, right: page.width },
      ],
      headerBottom: 0,
      width: page.width,
    };
  }
  return null;
}

interface PageRow {
  items: PdfText[];
}

const TIME_START = /^\d*\s*\d+:\d{2}/;

/** Rows anchored on the lines holding a role or a time item. */
function anchoredRows(items: PdfText[], isAnchor: (item: PdfText) => boolean): PageRow[] {
  const anchors: { centre: number; height: number }[] = [];
  for (const line of visualLines(items)) {
    if (!line.some(isAnchor)) continue;
    const c = centre(line[0]);
    const height = Math.max(...line.map((i) => i.height));
    const previous = anchors[anchors.length - 1];
    if (!previous || c - previous.centre > 0.85 * Math.max(height, previous.height)) {
      anchors.push({ centre: c, height });
    }
  }
  if (anchors.length === 0) return [];
  const bounds = anchors.map((a, i) => ({
    top: i === 0 ? -Infinity : (anchors[i - 1].centre + a.centre) / 2,
    bottom: i === anchors.length - 1 ? Infinity : (a.centre + anchors[i + 1].centre) / 2,
  }));
  return bounds.map((b) => ({
    items: items.filter((item) => centre(item) >= b.top && centre(item) < b.bottom),
  }));
}

interface PageOutcome {
  rows: { items: PdfText[]; layout: PageColumns }[];
  warnings: string[];
}

function pageRows(page: PdfPage, layout: PageColumns): PageOutcome {
  const range = columnOf(layout, 'range') ?? columnOf(layout, 'start');
  const end = columnOf(layout, 'end');
  const role = columnOf(layout, 'role');
  const text = columnOf(layout, 'text');
  const below = page.texts.filter((item) => item.y >= layout.headerBottom - 1);
  const isTime = (item: PdfText) =>
    inColumn(item, range) ||
    inColumn(item, end) ||
    (TIME_START.test(item.text.trim()) && !!range && item.x < range.right);
  const isRelevant = (item: PdfText) =>
    isTime(item) || inColumn(item, role) || inColumn(item, text);
  const number = columnOf(layout, 'number');
  // Numbers ride along with their row; they neither make nor keep one.
  const members = below.filter((item) => isRelevant(item) || inColumn(item, number));
  const isAnchor = (item: PdfText) => isTime(item) || inColumn(item, role);

  let rows: PageRow[] = [];
  const rules = role
    ? page.lines
        .filter(
          (l) =>
            Math.abs(l.y1 - l.y2) < 1 &&
            Math.min(l.x1, l.x2) <= role.left + 15 &&
            Math.max(l.x1, l.x2) >= Math.min(role.right - 5, role.left + 60) &&
            l.y1 > layout.headerBottom,
        )
        .map((l) => (l.y1 + l.y2) / 2)
        .sort((a, b) => a - b)
        .filter((y, i, all) => i === 0 || y - all[i - 1] >= 1)
    : [];
  if (rules.length >= 2) {
    const edges = [layout.headerBottom, ...rules, page.height];
    for (let i = 0; i + 1 < edges.length; i++) {
      const items = members.filter((it) => centre(it) >= edges[i] && centre(it) < edges[i + 1]);
      if (!items.some(isRelevant)) continue;
      const timeText = items
        .filter(isTime)
        .map((it) => it.text)
        .join(' ');
      if (timecodesIn(timeText).length > 2) rows.push(...anchoredRows(items, isAnchor));
      else rows.push({ items });
    }
  } else {
    rows = anchoredRows(members, isAnchor);
  }
  const taken = new Set(rows.flatMap((r) => r.items));
  const warnings: string[] = [];
  if (rows.length === 0) warnings.push(SHEET_TEXTS.noRow(page.number));
  else if (below.some((it) => (inColumn(it, role) || inColumn(it, text)) && !taken.has(it))) {
    warnings.push(SHEET_TEXTS.unassigned(page.number));
  }
  return { rows: rows.map((r) => ({ items: r.items, layout })), warnings };
}

const WHITE_OR_BLACK = new Set(['#FFFFFF', '#000000']);

function roleColour(page: PdfPage, first: PdfText | undefined): string | null {
  if (!first) return null;
  const cx = first.x + first.width / 2;
  const cy = centre(first);
  const fills = page.fills.filter(
    (f) =>
      !WHITE_OR_BLACK.has(f.color) &&
      cx >= f.x &&
      cx <= f.x + f.width &&
      cy >= f.y &&
      cy <= f.y + f.height,
  );
  const fill = fills[fills.length - 1]?.color;
  if (fill) return fill;
  return first.color && !WHITE_OR_BLACK.has(first.color) ? first.color : null;
}

/** The problems that keep a row out of the import (re-run on every edit). */
export function rowProblems(row: DraftRow, roles: readonly DraftRole[]): string[] {
  const start = parseSheetTime(row.start);
  const end = parseSheetTime(row.end);
  const problems: string[] = [];
  if (start === null || end === null) problems.push(SHEET_TEXTS.badTime);
  else if (end <= start) problems.push(SHEET_TEXTS.endBeforeStart);
  if (!row.text.trim()) problems.push(SHEET_TEXTS.emptyText);
  const role = roles.find((r) => r.id === row.roleId);
  const named = role && (role.target?.kind === 'existing' || role.name.trim() !== '');
  if (!named) problems.push(SHEET_TEXTS.noRole);
  return problems;
}

const PROBLEM_TEXTS = new Set([
  SHEET_TEXTS.badTime,
  SHEET_TEXTS.endBeforeStart,
  SHEET_TEXTS.emptyText,
  SHEET_TEXTS.noRole,
]);

/** The row's warnings with its problems recomputed. */
export function rowWarnings(row: DraftRow, roles: readonly DraftRole[]): string[] {
  return [...row.warnings.filter((w) => !PROBLEM_TEXTS.has(w)), ...rowProblems(row, roles)];
}

class RoleBook {
  readonly roles: DraftRole[] = [];
  readonly #byKey = new Map<string, DraftRole>();
  readonly #detected = new Map<DraftRole, string | null>();
  #palette = 0;

  roleFor(name: string, colour: string | null): DraftRole {
    const key = roleNameKey(name);
    let role = this.#byKey.get(key);
    if (!role) {
      role = {
        id: `pdf-role-${this.roles.length + 1}`,
        name: name.trim().replace(/\s+/g, ' '),
        color: colour ?? ROLE_PALETTE[this.#palette++ % ROLE_PALETTE.length],
        warnings: colour ? [] : [SHEET_TEXTS.proposedColour],
      };
      this.roles.push(role);
      this.#byKey.set(key, role);
      this.#detected.set(role, colour);
      return role;
    }
    const known = this.#detected.get(role);
    if (colour && !known) {
      role.color = colour;
      role.warnings = [];
      this.#detected.set(role, colour);
    } else if (colour && known && colour !== known) {
      if (!role.warnings.includes(SHEET_TEXTS.severalColours)) {
        role.warnings.push(SHEET_TEXTS.severalColours);
      }
    }
    return role;
  }
}

function layoutFor(
  page: PdfPage,
  previous: PageColumns | null,
  warnings: string[],
): PageColumns | null {
  const lines = visualLines(page.texts);
  const header = headerColumns(page, lines);
  if (header) return header;
  if (previous) return scaledColumns(previous, page);
  const guessed = guessedColumns(page, lines);
  if (guessed) warnings.push(SHEET_TEXTS.guessed(page.number));
  return guessed;
}

/**
 * The draft of a sheet from its pages. Throws `SheetEmptyError` when no row was found or the
 * sheet holds too many rows.
 */
export function sheetDraft(pages: readonly PdfPage[]): SheetDraft {
  const warnings: string[] = [];
  const book = new RoleBook();
  const rows: DraftRow[] = [];
  let previous: PageColumns | null = null;
  for (const page of pages) {
    if (page.texts.length === 0) {
      warnings.push(SHEET_TEXTS.noText(page.number));
      continue;
    }
    const layout = layoutFor(page, previous, warnings);
    if (!layout) {
      warnings.push(SHEET_TEXTS.unrecognised(page.number));
      continue;
    }
    previous = layout;
    const outcome = pageRows(page, layout);
    warnings.push(...outcome.warnings);
    for (const found of outcome.rows) {
      rows.push(draftRow(page, found.items, found.layout, book, rows.length + 1));
      if (rows.length > MAX_SHEET_ROWS) throw new SheetEmptyError(SHEET_TEXTS.tooManyRows);
    }
  }
  if (rows.length === 0) {
    throw new SheetEmptyError(warnings.length > 0 ? warnings.join('\n') : SHEET_TEXTS.noTable);
  }
  for (const row of rows) {
    row.warnings = rowWarnings(row, book.roles);
    row.included = rowProblems(row, book.roles).length === 0;
  }
  return { pageCount: pages.length, warnings, roles: book.roles, rows };
}

function draftRow(
  page: PdfPage,
  items: PdfText[],
  layout: PageColumns,
  book: RoleBook,
  n: number,
): DraftRow {
  const range = columnOf(layout, 'range') ?? columnOf(layout, 'start');
  const endColumn = columnOf(layout, 'end');
  const numberColumn = columnOf(layout, 'number');
  const roleColumn = columnOf(layout, 'role');
  const textColumn = columnOf(layout, 'text');
  const isTime = (item: PdfText) =>
    inColumn(item, range) ||
    inColumn(item, endColumn) ||
    (TIME_START.test(item.text.trim()) && !!range && item.x < range.right);
  const timeText = groupText(items.filter((it) => isTime(it) && !inColumn(it, endColumn)));
  const endText = groupText(items.filter((it) => inColumn(it, endColumn)));
  const starts = timecodesIn(timeText);
  const ends = endColumn ? timecodesIn(endText) : starts.slice(1);
  const numberText = numberColumn
    ? groupText(items.filter((it) => inColumn(it, numberColumn)))
        .replace(TIMECODE, '')
        .trim()
    : '';
  const beforeTime = timeText.split(starts[0] ?? '\u0000')[0].trim();
  const sourceNumber = /^\d+$/.test(numberText)
    ? numberText
    : starts.length > 0 && /^\d+$/.test(beforeTime)
      ? beforeTime
      : '';
  const roleItems = items.filter((it) => inColumn(it, roleColumn));
  const first = visualLines(roleItems)[0]?.[0];
  const role = book.roleFor(groupText(roleItems), roleColour(page, first));
  return {
    id: `pdf-row-${n}`,
    page: page.number,
    sourceNumber,
    start: starts[0] ?? timeText,
    end: ends[0] ?? endText,
    roleId: role.id,
    text: groupText(items.filter((it) => inColumn(it, textColumn))),
    included: false,
    warnings: numberColumn && !sourceNumber ? [SHEET_TEXTS.noNumber] : [],
  };
}
