// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { describe, expect, it } from 'vitest';
import { band, counter, role } from '$lib/editor/test-band';
import { readDialogueSheet } from './dialogue-sheet';
import { MAX_PDF_BYTES } from './pdf-pages';
import { SheetEmptyError, SheetReadError } from './sheet-errors';
import {
  applyDialogueSheetImport,
  IMPORT_TEXTS,
  prepareDialogueSheetDraft,
  validateDialogueSheetImport,
} from './sheet-import';
import { parseSheetTime, rowProblems, SHEET_TEXTS, type SheetDraft } from './sheet-table';
import { writeSheetPdf, type SheetLayout, type SheetLine } from './testing/sheet-pdf';

const RULED: SheetLayout = {
  header: ['N°', 'Début', 'Fin', 'Personnage', 'Dialogue'],
  columns: [40, 80, 160, 240, 340],
  rules: true,
  headerEveryPage: true,
};

const LINES: SheetLine[] = [
  {
    number: '1',
    start: '00:00:01,000',
    end: '00:00:02,500',
    role: 'MARC',
    text: 'Bonjour.',
    roleFill: '#FF0000',
  },
  {
    number: '2',
    start: '00:00:03,000',
    end: '00:00:05,000',
    role: 'Julie',
    text: ['Tu es en', 'retard !'],
  },
  {
    number: '3',
    start: '00:00:06,000',
    end: '00:00:07,000',
    role: 'marc ',
    text: 'Je sais.',
    roleFill: '#FF0000',
  },
];

async function draftOf(lines: SheetLine[], layout: SheetLayout): Promise<SheetDraft> {
  return readDialogueSheet(await writeSheetPdf(lines, layout));
}

const summary = (draft: SheetDraft) =>
  draft.rows.map((r) => [
    r.sourceNumber,
    r.start,
    r.end,
    draft.roles.find((x) => x.id === r.roleId)?.name,
    r.text,
    r.included,
  ]);

describe('reading dialogue sheets', () => {
  const expected = [
    ['1', '00:00:01,000', '00:00:02,500', 'MARC', 'Bonjour.', true],
    ['2', '00:00:03,000', '00:00:05,000', 'Julie', 'Tu es en retard !', true],
    ['3', '00:00:06,000', '00:00:07,000', 'MARC', 'Je sais.', true],
  ];

  it.each([
    ['ruled table with fills', RULED],
    ['table without rules', { ...RULED, rules: false }],
    ['header on the first page only', { ...RULED, headerEveryPage: false, rowsPerPage: 2 }],
  ])('%s gives the rows in order', async (_name, layout) => {
    const draft = await draftOf(LINES, layout);
    expect(summary(draft)).toEqual(expected);
    expect(draft.roles.map((r) => r.name)).toEqual(['MARC', 'Julie']);
  });

  it('takes role colours from the fills and proposes palette colours otherwise', async () => {
    const draft = await draftOf(LINES, RULED);
    expect(draft.roles[0]).toMatchObject({ name: 'MARC', color: '#FF0000', warnings: [] });
    expect(draft.roles[1]).toMatchObject({
      color: '#A78BFA',
      warnings: [SHEET_TEXTS.proposedColour],
    });
  });

  it('warns once when a role is painted in two colours', async () => {
    const lines = [
      LINES[0],
      { ...LINES[2], roleFill: '#00FF00' },
      { ...LINES[2], roleFill: '#0000FF' },
    ];
    const draft = await draftOf(lines, RULED);
    expect(draft.roles).toHaveLength(1);
    expect(draft.roles[0].warnings).toEqual([SHEET_TEXTS.severalColours]);
  });

  it('splits one timecode cell into start and end', async () => {
    const layout: SheetLayout = {
      header: ['N°', 'Timecode', 'Rôle', 'Texte'],
      columns: [40, 80, 240, 340],
      rules: true,
      oneTimeColumn: true,
    };
    const draft = await draftOf(LINES, layout);
    expect(draft.rows.map((r) => [r.start, r.end])).toEqual([
      ['00:00:01,000', '00:00:02,500'],
      ['00:00:03,000', '00:00:05,000'],
      ['00:00:06,000', '00:00:07,000'],
    ]);
  });

  it('guesses the columns of a sheet without header and says so', async () => {
    const layout: SheetLayout = {
      header: null,
      columns: [40, 80, 240, 340],
      rules: false,
      oneTimeColumn: true,
    };
    const draft = await draftOf(
      LINES.map((l) => ({ ...l, number: undefined })),
      layout,
    );
    expect(draft.warnings).toEqual([SHEET_TEXTS.guessed(1)]);
    expect(draft.rows.map((r) => r.text)).toEqual(['Bonjour.', 'Tu es en retard !', 'Je sais.']);
  });

  it('finds frame timecodes but keeps their rows out until corrected', async () => {
    const draft = await draftOf(
      [{ number: '1', start: '00:01:02:12', end: '00:01:04:00', role: 'MARC', text: 'Salut.' }],
      RULED,
    );
    expect(draft.rows[0]).toMatchObject({ start: '00:01:02:12', included: false });
    expect(draft.rows[0].warnings).toContain(SHEET_TEXTS.badTime);
  });

  it('reads a sheet made by a second producer (enscript and ps2pdf)', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'sheet-'));
    const rows = [
      'N°   Début          Fin            Personnage   Dialogue',
      '1    00:00:01,000   00:00:02,500   MARC         Bonjour tout le monde.',
      '2    00:00:03,000   00:00:05,000   JULIE        Tu es en retard !',
    ];
    writeFileSync(join(dir, 'sheet.txt'), rows.join('\n') + '\n', 'latin1');
    execFileSync('enscript', [
      '-B',
      '-q',
      '-X',
      'latin1',
      '-f',
      'Courier10',
      '-o',
      join(dir, 'sheet.ps'),
      join(dir, 'sheet.txt'),
    ]);
    execFileSync('ps2pdf', [join(dir, 'sheet.ps'), join(dir, 'sheet.pdf')]);
    const draft = await readDialogueSheet(new Uint8Array(readFileSync(join(dir, 'sheet.pdf'))));
    expect(summary(draft)).toEqual([
      ['1', '00:00:01,000', '00:00:02,500', 'MARC', 'Bonjour tout le monde.', true],
      ['2', '00:00:03,000', '00:00:05,000', 'JULIE', 'Tu es en retard !', true],
    ]);
  });
});

describe('refusing hostile PDFs', () => {
  async function encryptedPdf(): Promise<Uint8Array> {
    const dir = mkdtempSync(join(tmpdir(), 'sheet-'));
    writeFileSync(join(dir, 'plain.pdf'), await writeSheetPdf(LINES, RULED));
    execFileSync('qpdf', [
      '--encrypt',
      'secret',
      'secret',
      '256',
      '--',
      join(dir, 'plain.pdf'),
      join(dir, 'locked.pdf'),
    ]);
    return new Uint8Array(readFileSync(join(dir, 'locked.pdf')));
  }

  async function manyPages(count: number): Promise<Uint8Array> {
    const doc = await PDFDocument.create();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    for (let i = 0; i < count; i++) doc.addPage([200, 200]).drawText('x', { x: 10, y: 10, font });
    return doc.save();
  }

  it.each([
    [
      'an empty file',
      async () => new Uint8Array(),
      SheetReadError,
      'Ce PDF est vide. Choisissez un autre fichier.',
    ],
    [
      'a file above 25 MiB',
      async () => new Uint8Array(MAX_PDF_BYTES + 1),
      SheetReadError,
      'Ce PDF dépasse 25 Mio. Exportez un extrait plus court.',
    ],
    [
      'a truncated file',
      async () => (await writeSheetPdf(LINES, RULED)).slice(0, 300),
      SheetReadError,
      'Ce fichier PDF est illisible. Exportez-le à nouveau puis réessayez.',
    ],
    [
      'a text file',
      async () => new TextEncoder().encode('pas un pdf'),
      SheetReadError,
      'Ce fichier PDF est illisible. Exportez-le à nouveau puis réessayez.',
    ],
    [
      'an encrypted file',
      encryptedPdf,
      SheetReadError,
      'Ce PDF est protégé par un mot de passe. Exportez une copie déverrouillée.',
    ],
    [
      '500 pages',
      () => manyPages(500),
      SheetReadError,
      'Ce PDF dépasse 200 pages. Exportez un extrait plus court.',
    ],
    [
      'pages without a table',
      () => manyPages(2),
      SheetEmptyError,
      `${SHEET_TEXTS.unrecognised(1)}\n${SHEET_TEXTS.unrecognised(2)}`,
    ],
  ])('%s is refused with its message', async (_name, make, type, message) => {
    const reading = readDialogueSheet(await make());
    await expect(reading).rejects.toBeInstanceOf(type);
    await expect(reading).rejects.toThrow(message);
  });

  it('stops between pages when aborted', async () => {
    const controller = new AbortController();
    const bytes = await writeSheetPdf(LINES, { ...RULED, rowsPerPage: 1 });
    const seen: number[] = [];
    const reading = readDialogueSheet(bytes, controller.signal, (done) => {
      seen.push(done);
      controller.abort();
    });
    await expect(reading).rejects.toMatchObject({ name: 'AbortError' });
    expect(seen).toEqual([1]);
  });
});

describe('times and row checks', () => {
  it.each([
    ['00:01,5', 1.5],
    ['01:02.250', 62.25],
    ['1:00:00,001', 3600.001],
    ['123:59:59,999', 123 * 3600 + 3599.999],
    ['00:60,000', null],
    ['00:00:00:12', null],
    ['1:2,000', null],
  ])('%s reads as %s', (text, seconds) => {
    const parsed = parseSheetTime(text);
    if (seconds === null) expect(parsed).toBeNull();
    else expect(parsed).toBeCloseTo(seconds, 6);
  });

  it.each([
    [{ start: 'x', end: '00:01,000', text: 'a', role: 'A' }, [SHEET_TEXTS.badTime]],
    [{ start: '00:02,000', end: '00:01,000', text: 'a', role: 'A' }, [SHEET_TEXTS.endBeforeStart]],
    [
      { start: '00:00,000', end: '00:01,000', text: '  ', role: ' ' },
      [SHEET_TEXTS.emptyText, SHEET_TEXTS.noRole],
    ],
  ])('row %o has problems %o', (fields, problems) => {
    const roles = [{ id: 'r', name: fields.role, color: '#000000', warnings: [] }];
    const row = {
      id: 'x',
      page: 1,
      sourceNumber: '',
      roleId: 'r',
      included: true,
      warnings: [],
      ...fields,
    };
    expect(rowProblems(row, roles)).toEqual(problems);
  });
});

function draftWith(rows: [string, string, string][], roles: string[]): SheetDraft {
  return {
    pageCount: 1,
    warnings: [],
    roles: roles.map((name, i) => ({
      id: `pdf-role-${i + 1}`,
      name,
      color: '#38BDF8',
      warnings: [],
    })),
    rows: rows.map(([start, end, roleName], i) => ({
      id: `pdf-row-${i + 1}`,
      page: 1,
      sourceNumber: '',
      start,
      end,
      roleId: `pdf-role-${roles.indexOf(roleName) + 1}`,
      text: `Ligne ${i + 1}`,
      included: true,
      warnings: [],
    })),
  };
}

describe('importing a reviewed draft', () => {
  it('maps roles by name, creates the others and places rows on free tracks', () => {
    const project = band({
      roles: [role('a', 0, { name: 'Marc' }), role('b', 1)],
      phrases: [{ id: 'x', span: [0.5, 1.5], role: 'a', track: 0 }],
      tracks: 1,
    });
    const draft = prepareDialogueSheetDraft(
      draftWith(
        [
          ['00:01,000', '00:02,000', ' MARC '],
          ['00:01,500', '00:03,000', 'Léa'],
          ['00:04,000', '00:05,000', 'Léa'],
        ],
        [' MARC ', 'Léa'],
      ),
      project.roles,
    );
    expect(draft.roles.map((r) => r.target)).toEqual([
      { kind: 'existing', id: 'a' },
      { kind: 'create' },
    ]);
    expect(validateDialogueSheetImport(project, draft, true)).toEqual([]);
    const now = new Date(Date.UTC(2025, 5, 1));
    const next = applyDialogueSheetImport(project, draft, true, counter('n'), () => now);
    const added = next.phrases
      .slice(1)
      .map((p) => [p.startTime, p.endTime, p.roleId, p.trackId, p.startTC]);
    // Track 0 holds a phrase until 1.5 s: the first row opens a new track, the second follows
    // the existing phrase, the third stays there.
    expect(added).toEqual([
      [1, 2, 'a', 1, '00:00:01:00'],
      [1.5, 3, 'n1', 0, '00:00:01:13'],
      [4, 5, 'n1', 0, '00:00:04:00'],
    ]);
    expect(next.timeline.tracks.map((t) => t.name)).toEqual(['Piste 1', 'Piste 2']);
    expect(next.roles[2]).toMatchObject({
      id: 'n1',
      name: 'Léa',
      font: 'Sans-serif',
      sortOrder: 2,
    });
    expect(next.metadata.updatedAt).toBe(now);
  });

  it.each([
    [
      'nine overlapping rows',
      draftWith(
        Array.from(
          { length: 9 },
          () => ['00:01,000', '00:05,000', 'A'] as [string, string, string],
        ),
        ['A'],
      ),
      [IMPORT_TEXTS.overlapping],
    ],
    [
      'no selected row',
      { ...draftWith([['00:01,000', '00:02,000', 'A']], ['A']), rows: [] },
      [IMPORT_TEXTS.nothingSelected],
    ],
    [
      'an incomplete selected row',
      draftWith([['00:03,000', '00:02,000', 'A']], ['A']),
      [IMPORT_TEXTS.incomplete(1)],
    ],
    [
      'two new roles with one name',
      {
        ...draftWith(
          [
            ['00:01,000', '00:02,000', 'A'],
            ['00:03,000', '00:04,000', 'a '],
          ],
          ['A', 'a '],
        ),
      },
      [IMPORT_TEXTS.sameNames],
    ],
  ])('%s blocks the import', (_name, draft, messages) => {
    const prepared = prepareDialogueSheetDraft(draft, []);
    expect(validateDialogueSheetImport(band({ tracks: 1 }), prepared, true)).toEqual(messages);
  });

  it('refuses rows beyond a shared project and an unchosen existing role', () => {
    const project = band({
      duration: 60,
      roles: [role('a', 0, { name: 'A' }), role('b', 1, { name: 'a' })],
    });
    const late = prepareDialogueSheetDraft(
      draftWith([['02:00,000', '02:01,000', 'Z']], ['Z']),
      project.roles,
    );
    expect(validateDialogueSheetImport(project, late, false)).toEqual([IMPORT_TEXTS.beyondShared]);
    const ambiguous = prepareDialogueSheetDraft(
      draftWith([['00:01,000', '00:02,000', 'A']], ['A']),
      project.roles,
    );
    expect(ambiguous.roles[0].target).toEqual({ kind: 'existing', id: '' });
    expect(validateDialogueSheetImport(project, ambiguous, true)).toEqual([
      IMPORT_TEXTS.chooseExisting('A'),
    ]);
  });

  it('refuses when eight tracks are all busy', () => {
    const project = band({
      tracks: 8,
      phrases: Array.from({ length: 8 }, (_, i) => ({
        id: `p${i}`,
        span: [0, 10] as [number, number],
        track: i,
      })),
    });
    const draft = prepareDialogueSheetDraft(
      draftWith([['00:01,000', '00:02,000', 'Z']], ['Z']),
      [],
    );
    expect(() => applyDialogueSheetImport(project, draft, true, counter('n'))).toThrow(
      IMPORT_TEXTS.noTrack,
    );
  });
});
