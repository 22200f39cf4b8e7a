/* The croisillé as an RTF document to rework in a word processor. */
import type { Role } from '$lib/document/types';
import type { Croisille } from './croisille';
import { frenchDate } from './pdf-kit';

/** RTF text: control characters escaped, non-ASCII as signed 16-bit "\uN?" escapes. */
export function rtfEscape(text: string): string {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const char = text[i];
    const code = text.charCodeAt(i);
    if (char === '\\') out += '\\\\';
    else if (char === '{') out += '\\{';
    else if (char === '}') out += '\\}';
    else if (char === '\n') out += '\\line ';
    else if (char === '\t') out += '\\tab ';
    else if (code < 0x80) out += char;
    else out += `\\u${code > 0x7fff ? code - 0x10000 : code}?`;
  }
  return out;
}

const GRID_GROUP = 30;
const PORTRAIT = '\\paperw11906\\paperh16838\\margl1440\\margr1440\\margt1440\\margb1440';
const PORTRAIT_SECTION =
  '\\pgwsxn11906\\pghsxn16838\\marglsxn1440\\margrsxn1440\\margtsxn1440\\margbsxn1440';
const LANDSCAPE =
  '\\lndscpsxn\\pgwsxn16838\\pghsxn11906\\marglsxn720\\margrsxn720\\margtsxn1440\\margbsxn1440';
const BORDERS =
  '\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\brdrw10';

function header(c: Croisille): string[] {
  const name = rtfEscape(c.projectName);
  return [
    '{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1036',
    '{\\fonttbl{\\f0\\fmodern\\fprq1\\fcharset0 Courier New;}{\\f1\\fswiss\\fcharset0 Arial;}}',
    '\\uc1',
    '{\\*\\generator Velmiran}',
    `{\\info{\\title ${name}}${c.author ? `{\\author ${rtfEscape(c.author)}}` : ''}}`,
    PORTRAIT,
    `{\\header\\pard\\qc\\f1\\fs18 ${name}\\par}`,
    '{\\footer\\pard\\qr\\f1\\fs18 Page {\\field{\\*\\fldinst PAGE}}/{\\field{\\*\\fldinst NUMPAGES}}\\par}',
  ];
}

function titlePage(c: Croisille, date: Date): string[] {
  const author = c.author ? `{\\b Auteur(s) :} {\\i ${rtfEscape(c.author)}}` : '';
  return [
    '\\sectd\\titlepg\\margl1440\\margr1440\\margt1440\\margb1440',
    '\\trowd\\trrh600\\cellx4513\\cellx9026',
    `\\pard\\intbl\\ql\\f1\\fs20 ${author}\\cell\\pard\\intbl\\qr\\f1\\fs20 ${frenchDate(date)}\\cell\\row`,
    '\\trowd\\trrh5000\\cellx9026',
    `\\pard\\intbl\\qc\\f1\\b\\fs48 ${rtfEscape(c.projectName)}\\b0\\cell\\row`,
    '\\pard\\sect',
  ];
}

function grid(c: Croisille): string[] {
  const lines: string[] = [];
  const groups: Role[][] = [];
  for (let first = 0; first < c.gridRoles.length; first += GRID_GROUP) {
    groups.push(c.gridRoles.slice(first, first + GRID_GROUP));
  }
  for (const roles of groups.length > 0 ? groups : [[]]) {
    const edges: number[] = [900, 2700];
    roles.forEach((_, i) => edges.push(2700 + 400 * (i + 1)));
    const cells = (shade: boolean) =>
      edges.map((x) => `${shade ? '\\clshdng2000' : ''}${BORDERS}\\cellx${x}`).join('');
    lines.push(
      `\\sectd${LANDSCAPE}`,
      `\\pard\\pagebb\\keepn\\f1\\b\\fs36 ${rtfEscape('Grille croisillé')}\\b0\\par`,
      `\\trowd\\trhdr\\trrh2000${edges.map((x) => `${BORDERS}\\cltxbtlr\\cellx${x}`).join('')}`,
      [
        '\\pard\\intbl\\qc\\f1\\b\\fs20 Boucle\\cell',
        '\\pard\\intbl\\qc\\f1\\b\\fs24 Timecode\\cell',
        ...roles.map((r) => `\\pard\\intbl\\qc\\f1\\fs18 ${rtfEscape(r.name)}\\cell`),
        '\\row',
      ].join(''),
    );
    for (const row of c.grid) {
      lines.push(
        `\\trowd\\trrh300${cells(row.index % 2 === 1)}`,
        [
          `\\pard\\intbl\\qc\\f1\\b\\fs24 ${row.number ?? '-'}\\b0\\cell`,
          `\\pard\\intbl\\qc\\f1\\b\\fs24 ${c.timecode(row.inPoint)}\\b0\\cell`,
          ...roles.map(
            (r) => `\\pard\\intbl\\qc\\f1\\fs30 ${row.rolesPresent.has(r.id) ? 'X' : ''}\\cell`,
          ),
          '\\row',
        ].join(''),
      );
    }
    lines.push('\\pard\\sect');
  }
  return lines;
}

function roleList(c: Croisille): string[] {
  const edges = [2400, 3200, 4000, 4800, 9026];
  const row = (cells: string[], shade: boolean, head: boolean) =>
    [
      `\\trowd\\trhdr${edges.map((x) => `${shade ? '\\clshdng2000' : ''}${BORDERS}\\cellx${x}`).join('')}`,
      cells
        .map(
          (text) =>
            `\\pard\\intbl${head ? '\\qc\\b' : '\\ql'}\\f1\\fs18 ${text}${head ? '\\b0' : ''}\\cell`,
        )
        .join('') + '\\row',
    ].join('\n');
  return [
    `\\sectd${PORTRAIT_SECTION}`,
    `\\pard\\f1\\b\\fs36 ${rtfEscape('Liste des rôles')}\\b0\\par`,
    `\\pard\\f1\\fs20 ${rtfEscape(`Nombre de rôles : ${c.roles.length}`)}\\par`,
    row(['Nom', 'Lignage', 'Sexe', 'Boucles', 'Description'], false, true),
    ...c.roles.map((line, i) =>
      row(
        [rtfEscape(line.role.name), String(line.phraseCount), '', String(line.loopCount), ''],
        i % 2 === 1,
        false,
      ),
    ),
    `\\pard\\f1\\fs20 Lignage total : ${c.totalLignage}\\par`,
    '\\pard\\sect',
  ];
}

function script(c: Croisille): string[] {
  const lines = [`\\sectd${PORTRAIT_SECTION}`, '\\pard\\qc\\f1\\b\\fs36 Script\\b0\\par'];
  for (const { entry, phrases } of c.script) {
    const head = [
      rtfEscape(c.entryName(entry)),
      rtfEscape(`de ${c.timecode(entry.inPoint)} à ${c.timecode(entry.outPoint)}`),
      rtfEscape(`Durée : ${c.duration(entry.outPoint - entry.inPoint)}`),
    ].join('\\tab ');
    lines.push(
      `\\pard\\brdrt\\brdrs\\brdrw10\\brdrb\\brdrs\\brdrw10\\f1\\b\\fs18 ${head}\\b0\\par`,
    );
    const names = new Map(c.roles.map((r) => [r.role.id, r.role.name]));
    for (const phrase of phrases) {
      const role = rtfEscape(names.get(phrase.roleId) ?? '');
      lines.push(
        `\\pard\\li1836\\fi-1836\\tx1836\\f1\\fs18 {\\b ${role}}\\tab : ${rtfEscape(phrase.text)}\\par`,
      );
    }
  }
  return lines;
}

/** The whole RTF document, lines joined by "\n". */
export function croisilleRtf(c: Croisille, date: Date): string {
  return [...header(c), ...titlePage(c, date), ...grid(c), ...roleList(c), ...script(c), '}'].join(
    '\n',
  );
}
