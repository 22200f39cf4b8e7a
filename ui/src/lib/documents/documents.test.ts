// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Loop, ZezeraProject } from '$lib/document/types';
import { band, role, type PhraseSketch } from '$lib/editor/test-band';
import {
  croisille,
  croisilleCountText,
  croisilleSelection,
  fileSafeName,
  type CroisilleScope,
} from './croisille';
import { croisilleRtf, rtfEscape } from './croisille-rtf';
import {
  documentBaseName,
  exportCachets,
  exportCroisille,
  exportRepliques,
  type DocumentPort,
} from './document-exports';
import { billingTable, withDefaultLineRate, withRoleLineRate } from './billing';
import {
  billableChars,
  castCountText,
  feeSummary,
  groupedEuros,
  parseRate,
  roleStats,
} from './fees';
import { winAnsiText } from './pdf-kit';

const WHOLE: CroisilleScope = {
  exportMode: 'whole',
  selectedLoopIds: [],
  selectedTrackIds: ['0', '1'],
  inPoint: null,
  outPoint: null,
};

function loop(id: string, autoNumber: number, span: [number, number]): Loop {
  return {
    id,
    autoNumber,
    label: '',
    startTime: span[0],
    endTime: span[1],
    startTC: '',
    endTC: '',
    roleIds: [],
  };
}

function withLoops(project: ZezeraProject, loops: Loop[]): ZezeraProject {
  return { ...project, loops };
}

/** A port writing into a fresh folder, dated 2 March 2025. */
function folderPort(): { port: DocumentPort; folder: string } {
  const folder = mkdtempSync(join(tmpdir(), 'documents-'));
  return {
    folder,
    port: {
      exists: async (path) => existsSync(path),
      writeBytes: async (path, bytes) => writeFileSync(path, bytes),
      thumbnail: async () => null,
      now: () => new Date(2025, 2, 2),
    },
  };
}

const pdfText = (path: string) =>
  execFileSync('pdftotext', ['-layout', path, '-'], { encoding: 'utf8' });
/** The RTF file as a word processor reads it (AbiWord's text export). */
function rtfText(path: string): string {
  const out = `${path}.txt`;
  execFileSync('abiword', ['--to=txt', `--to-name=${out}`, path]);
  return readFileSync(out, 'utf8');
}

const pdfPages = (path: string) =>
  Number(/Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [path], { encoding: 'utf8' }))![1]);

/** Asserts that the texts appear in this order in `text`. */
function expectInOrder(text: string, parts: string[]): void {
  let from = 0;
  for (const part of parts) {
    const at = text.indexOf(part, from);
    expect(at, `"${part}" after position ${from}`).toBeGreaterThanOrEqual(0);
    from = at + part.length;
  }
}

const scene = (phrases: PhraseSketch[], loops: Loop[] = []) =>
  withLoops(
    band({
      roles: [role('a', 1, { name: 'Émile' }), role('b', 0, { name: 'Zoé' })],
      phrases,
    }),
    loops,
  );

/** 31 roles, each speaking once. */
function thirtyOneRoles(): ZezeraProject {
  const roles = Array.from({ length: 31 }, (_, i) => role(`r${i}`, i, { name: `Rôle ${i}` }));
  return band({
    roles,
    phrases: roles.map((r, i) => ({
      id: `p${i}`,
      span: [i, i + 0.5] as [number, number],
      role: r.id,
      text: 'Oui',
    })),
  });
}

describe('croisillé selection', () => {
  it('gathers phrases outside loops in groups between them', () => {
    const project = scene(
      [
        { id: 'p1', span: [12, 14], text: 'Dans A' },
        { id: 'p2', span: [25, 27], text: 'Entre les deux', role: 'b' },
        { id: 'p3', span: [42, 44], text: 'Dans B' },
        { id: 'p4', span: [30, 31], text: '   ' },
      ],
      [loop('A', 1, [10, 20]), loop('B', 2, [40, 50])],
    );
    const c = croisille(project, WHOLE);
    expect(c.grid.map((row) => [row.number, row.inPoint, row.outPoint])).toEqual([
      [1, 10, 20],
      [null, 25, 27],
      [2, 40, 50],
    ]);
    expect(c.script.map((e) => c.entryName(e.entry))).toEqual([
      'Boucle 1',
      'Hors boucle',
      'Boucle 2',
    ]);
    // Roles listed by name; the grid by sort order; blank phrases never count.
    expect(c.roles.map((r) => [r.role.name, r.phraseCount, r.loopCount])).toEqual([
      ['Émile', 2, 2],
      ['Zoé', 1, 0],
    ]);
    expect(c.gridRoles.map((r) => r.name)).toEqual(['Zoé', 'Émile']);
  });

  it.each<[string, Partial<CroisilleScope>, number[][]]>([
    [
      'loops keeps the chosen loops only',
      { exportMode: 'loops', selectedLoopIds: ['B'] },
      [[40, 50]],
    ],
    ['range keeps one entry', { exportMode: 'range', inPoint: 5, outPoint: 30 }, [[5, 30]]],
    ['whole without loops spans the band', {}, [[0, 60]]],
  ])('%s', (_name, change, spans) => {
    const loops =
      change.exportMode === 'loops' ? [loop('A', 1, [10, 20]), loop('B', 2, [40, 50])] : [];
    const project = scene([{ id: 'p1', span: [12, 14], text: 'Un' }], loops);
    const selection = croisilleSelection(project, { ...WHOLE, ...change });
    expect(selection.entries.map((e) => [e.inPoint, e.outPoint])).toEqual(spans);
  });

  it('counts the phrases and roles the document will hold', () => {
    const project = scene(
      [
        { id: 'p1', span: [12, 14], text: 'Dans A' },
        { id: 'p2', span: [42, 44], text: 'Dans B' },
        { id: 'p3', span: [45, 46], text: '  ' },
      ],
      [loop('A', 1, [10, 20]), loop('B', 2, [40, 50])],
    );
    expect(croisilleCountText(croisille(project, WHOLE))).toBe('2 répliques · 1 rôle');
    const one = { ...WHOLE, exportMode: 'loops' as const, selectedLoopIds: ['A'] };
    expect(croisilleCountText(croisille(project, one))).toBe('1 réplique · 1 rôle');
  });

  it.each([
    ['Épisode: 1/2', 'Épisode- 1-2'],
    ['  ..a  -  - b..  ', 'a - b'],
    ['con', 'con_'],
    ['LPT1', 'LPT1_'],
    ['a\u0007b', 'a-b'],
    ['...', ''],
  ])('the file-safe form of %j is %j', (name, safe) => {
    expect(fileSafeName(name)).toBe(safe);
  });

  it('names documents from the output name, else the slug, else "zezera"', () => {
    const project = scene([]);
    expect(documentBaseName({ ...project, export: { outputFilename: 'Copie: finale' } })).toBe(
      'Copie- finale',
    );
    expect(
      documentBaseName({ ...project, metadata: { ...project.metadata, name: 'Épisode 3' } }),
    ).toBe('episode-3');
    expect(documentBaseName({ ...project, metadata: { ...project.metadata, name: '***' } })).toBe(
      'zezera',
    );
  });
});

describe('croisillé RTF', () => {
  it.each([
    ['é', '\\u233?'],
    ['{a}\\', '\\{a\\}\\\\'],
    ['a\nb\tc', 'a\\line b\\tab c'],
    ['😀', '\\u-10179?\\u-8704?'],
    ['€', '\\u8364?'],
  ])('escapes %j as %j', (text, escaped) => {
    expect(rtfEscape(text)).toBe(escaped);
  });

  it('splits the grid into sections of 30 roles', () => {
    const project = thirtyOneRoles();
    const rtf = croisilleRtf(croisille(project, WHOLE), new Date(2025, 0, 1));
    expect(rtf.match(/Grille croisill\\u233\?/g)).toHaveLength(2);
  });

  it('reads back in a word processor reader with roles, timecodes and texts in order', async () => {
    const project = scene(
      [
        { id: 'p1', span: [1, 2], text: 'Première réplique', role: 'a' },
        { id: 'p2', span: [3, 4.5], text: 'Seconde {réplique}', role: 'b' },
      ],
      [loop('A', 1, [0, 10])],
    );
    const { port, folder } = folderPort();
    const result = await exportCroisille(
      port,
      { ...project, metadata: { ...project.metadata, author: 'Anaïs' } },
      WHOLE,
      'rtf',
      folder,
    );
    expect(result.files.map((f) => f.path)).toEqual([join(folder, 'essai.rtf')]);
    expectInOrder(rtfText(result.files[0].path), [
      'Auteur(s) : Anaïs',
      '02/03/2025',
      'Essai',
      'Grille croisillé',
      'Boucle',
      'Timecode',
      'Zoé',
      'Émile',
      '00:00:00:00',
      'X',
      'Liste des rôles',
      'Nombre de rôles : 2',
      'Émile',
      'Zoé',
      'Lignage total : 2',
      'Script',
      'Boucle 1',
      'de 00:00:00:00 à 00:00:10:00',
      'Durée : 00:00:10:00',
      'Émile',
      ': Première réplique',
      'Zoé',
      ': Seconde {réplique}',
    ]);
  });
});

describe('croisillé PDF', () => {
  it('lays out the cover, grid, role list and script, readable by pdftotext', async () => {
    const project = scene(
      [
        { id: 'p1', span: [1, 2], text: 'Première réplique', role: 'a' },
        { id: 'p2', span: [25, 27], text: 'Hors de toute boucle ✓', role: 'b' },
      ],
      [loop('A', 1, [0, 10])],
    );
    const { port, folder } = folderPort();
    const result = await exportCroisille(port, project, WHOLE, 'pdf', folder);
    const path = result.files[0].path;
    expect(path).toBe(join(folder, 'essai.pdf'));
    expect(execFileSync('pdfinfo', [path], { encoding: 'utf8' })).toMatch(/Producer:\s+Velmiran/);
    const text = pdfText(path);
    expectInOrder(text, [
      'Essai',
      'Croisillé',
      '02/03/2025',
      'Grille croisillé',
      '00:00:00:00',
      'Liste des rôles',
      'Nombre de rôles : 2',
      'Lignage total : 2',
      'Script',
      'Boucle 1',
      'ÉMILE',
      'Première réplique',
      'Hors boucle',
      'ZOÉ',
      'Hors de toute boucle ?',
    ]);
    expect(text).toContain('Page 2/4');
  });

  it('spreads 31 roles over two grid pages of 25 and 6', async () => {
    const project = thirtyOneRoles();
    const { port, folder } = folderPort();
    const { files } = await exportCroisille(port, project, WHOLE, 'pdf', folder);
    const pages = execFileSync('pdftotext', ['-f', '2', '-l', '3', files[0].path, '-'], {
      encoding: 'utf8',
    }).split('\f');
    expect(pages[0]).toContain('Grille croisillé (1/2)');
    expect(pages[0]).toContain('Rôle 24');
    expect(pages[0]).not.toContain('Rôle 25');
    expect(pages[1]).toContain('Grille croisillé (2/2)');
    expect(pages[1]).toContain('Rôle 30');
  });

  it('writes nothing without a phrase, and refuses a vanished folder', async () => {
    const { port, folder } = folderPort();
    expect(await exportCroisille(port, scene([]), WHOLE, 'pdf', folder)).toEqual({
      files: [],
      directory: null,
    });
    await expect(
      exportCroisille(port, scene([]), WHOLE, 'pdf', join(folder, 'parti')),
    ).rejects.toThrow(
      `Le dossier de destination n'existe plus : ${join(folder, 'parti')}. Choisissez-en un autre avant d'exporter.`,
    );
  });

  it.each([
    ['Œuvre – “citée” …', 'Œuvre – “citée” …'],
    ['ligne\nsuivante\tici', 'ligne suivante ici'],
    ['日本 ✓', '?? ?'],
  ])('reduces %j to the fonts’ characters', (text, reduced) => {
    expect(winAnsiText(text)).toBe(reduced);
  });
});

function cast(phrases: PhraseSketch[], extra: (p: ZezeraProject) => ZezeraProject = (p) => p) {
  return extra(
    band({
      roles: [
        role('a', 0, { name: 'Alice', performer: ' Marie ', lineRate: 2.5 }),
        role('b', 1, { name: 'Bob', performer: 'marie' }),
        role('c', 2, { name: 'Carl' }),
        role('d', 3, { name: 'Dora', performer: 'Élodie' }),
      ],
      phrases,
    }),
  );
}

describe('fees', () => {
  it.each([
    ["C'est ça !", 6],
    ['', 0],
    ['2 chats, 3 chiens.', 13],
    ['Ça — va ? Oui…', 7],
  ])('%j has %i billable characters', (text, n) => {
    expect(billableChars(text)).toBe(n);
  });

  it('rounds lines up once on the role total', () => {
    const project = cast([
      { id: 'p1', span: [0, 1], role: 'a', text: 'a'.repeat(25) },
      { id: 'p2', span: [1, 2], role: 'a', text: 'b'.repeat(26) },
      { id: 'p3', span: [2, 3], role: 'c', text: '  ' },
    ]);
    expect(Object.fromEntries(roleStats(project))).toEqual({
      a: { chars: 51, lines: 2 },
      c: { chars: 0, lines: 0 },
    });
    const summary = feeSummary(project);
    const lines = summary.groups.flatMap((g) =>
      g.roles.map((l) => [g.performer, l.roleName, l.lines, l.rate, l.fee]),
    );
    expect(lines).toEqual([
      ['Marie', 'Alice', 2, 2.5, 5],
      [null, 'Carl', 0, null, null],
    ]);
    expect(summary).toMatchObject({ total: 5, hasMissingRate: true, roleCount: 2 });
  });

  it('groups performers as written and sorts them ignoring case and accents', () => {
    const project = cast(
      [
        { id: 'p1', span: [0, 1], role: 'a', text: 'Un' },
        { id: 'p2', span: [1, 2], role: 'b', text: 'Deux' },
        { id: 'p3', span: [2, 3], role: 'd', text: 'Trois' },
      ],
      (p) => ({ ...p, billing: { defaultLineRate: 1.2 } }),
    );
    const summary = feeSummary(project);
    expect(
      summary.groups.map((g) => [g.performer, g.roles.map((r) => r.roleName), g.subtotal]),
    ).toEqual([
      ['Élodie', ['Dora'], 1.2],
      // Equal but for case: the collator's own tie-break (lower case first).
      ['marie', ['Bob'], 1.2],
      ['Marie', ['Alice'], 2.5],
    ]);
    expect(summary.hasMissingRate).toBe(false);
  });

  it.each<[string, PhraseSketch[], string]>([
    [
      'nobody speaks',
      [{ id: 'p1', span: [0, 1], role: 'a', text: ' ' }],
      'Aucun rôle avec des répliques',
    ],
    [
      'performers as the fee groups count them',
      [
        { id: 'p1', span: [0, 1], role: 'a', text: 'Un' },
        { id: 'p2', span: [1, 2], role: 'b', text: 'Deux' },
        { id: 'p3', span: [2, 3], role: 'c', text: 'Trois' },
      ],
      '3 rôles · 2 comédiens',
    ],
    [
      'one role without performer',
      [{ id: 'p1', span: [0, 1], role: 'c', text: 'Un' }],
      '1 rôle · 0 comédien',
    ],
  ])('the cast count when %s', (_name, phrases, text) => {
    expect(castCountText(cast(phrases))).toBe(text);
  });

  it.each<[string, number | null | undefined]>([
    ['3,456', 3.46],
    [' 2,5 ', 2.5],
    ['', null],
    ['-1', undefined],
    ['abc', undefined],
    ['1,2,3', undefined],
    ['Infinity', undefined],
  ])('the rate typed %j is %s', (text, rate) => {
    expect(parseRate(text)).toBe(rate);
  });
});

describe('cast documents', () => {
  it('writes a fee summary whose unpriced roles show "?" and the note', async () => {
    const project = cast([
      { id: 'p1', span: [0, 1], role: 'b', text: 'Sans tarif aucun' },
      { id: 'p2', span: [1, 2], role: 'c', text: 'Moi non plus' },
    ]);
    const { port, folder } = folderPort();
    const { files } = await exportCachets(port, project, folder);
    expect(files.map((f) => f.path)).toEqual([join(folder, 'essai-cachets.pdf')]);
    const text = pdfText(files[0].path);
    expectInOrder(text, [
      'Essai',
      'Résumé des cachets · 02/03/2025',
      'Tarif projet : non défini (1 ligne = 50 caractères facturables)',
      'marie',
      'Bob',
      'non défini *',
      '?',
      'Sans comédien',
      'Carl',
      'Total',
      '0,00 € *',
      '* Tarif non défini pour au moins un rôle : cachet non calculé, exclu des totaux.',
      'Page 1/1',
    ]);
  });

  it('writes one timecode sheet per role, continuing long ones on a new page', async () => {
    const long = Array.from({ length: 70 }, (_, i) => ({
      id: `l${i}`,
      span: [i, i + 0.5] as [number, number],
      role: 'a',
      text: `Réplique ${i} assez longue pour tenir sur une ligne`,
    }));
    const project = cast([...long, { id: 'c1', span: [80, 81], role: 'c', text: 'Seul' }]);
    const { port, folder } = folderPort();
    const { files } = await exportRepliques(port, project, { split: 'single' }, folder);
    const path = files[0].path;
    expect(path).toBe(join(folder, 'essai-repliques.pdf'));
    const pages = pdfText(path).split('\f');
    expect(pdfPages(path)).toBe(3);
    expectInOrder(pages[0], [
      'Feuille de timecodes',
      'Alice',
      'Marie · 70 répliques · 58 lignes',
      'Début',
      'Fin',
      'Réplique',
      '00:00:00:00',
      '00:00:00:13',
      'Réplique 0',
    ]);
    expectInOrder(pages[1], ['Alice (suite)', 'Début', 'Réplique 69']);
    expectInOrder(pages[2], ['Carl', 'Sans comédien · 1 réplique · 1 ligne', 'Seul', 'Page 3/3']);
  });

  it.each<['role' | 'performer', string[], (string | null)[]]>([
    ['role', ['essai-repliques-bob.pdf', 'essai-repliques-bob-2.pdf'], ['Bob', 'bob']],
    [
      'performer',
      ['essai-repliques-marie.pdf', 'essai-repliques-sans-comedien.pdf'],
      ['Marie', 'Sans comédien'],
    ],
  ])('splits the sheets by %s with distinct names', async (split, names, labels) => {
    const project = band({
      roles: [role('a', 0, { name: 'Bob', performer: 'Marie' }), role('b', 1, { name: 'bob' })],
      phrases: [
        { id: 'p1', span: [0, 1], role: 'a', text: 'Un' },
        { id: 'p2', span: [1, 2], role: 'b', text: 'Deux' },
      ],
    });
    const { port, folder } = folderPort();
    const result = await exportRepliques(port, project, { split }, folder);
    expect(result.files.map((f) => f.path)).toEqual(names.map((n) => join(folder, n)));
    expect(result.files.map((f) => f.loopLabel)).toEqual(labels);
    expect(result.directory).toBe(folder);
    for (const file of result.files)
      expect(readFileSync(file.path).subarray(0, 5).toString()).toBe('%PDF-');
  });
});

describe('the fees table of the project settings', () => {
  const project = cast([
    { id: 'p1', span: [0, 1], role: 'a', text: 'x'.repeat(120) },
    { id: 'p2', span: [1, 2], role: 'b', text: 'y'.repeat(10) },
  ]);

  it('lists every role, uses rates being typed and flags speaking roles without rate', () => {
    const table = billingTable(project);
    expect(table.rows.map((r) => [r.role.name, r.chars, r.lines, r.rate, r.fee])).toEqual([
      ['Alice', 120, 3, 2.5, 7.5],
      ['Bob', 10, 1, null, null],
      ['Carl', 0, 0, null, null],
      ['Dora', 0, 0, null, null],
    ]);
    expect(table).toMatchObject({ totalLines: 4, totalFee: 7.5, partial: true });
    const typing = billingTable(project, new Map([['project', 1.1]]));
    expect(typing.rows[1].fee).toBe(1.1);
    expect(typing).toMatchObject({ totalFee: 8.6, partial: false });
  });

  it('sets and clears the project and role rates, unchanged values changing nothing', () => {
    const priced = withDefaultLineRate(project, 3)!;
    expect(priced.billing).toEqual({ defaultLineRate: 3 });
    expect(withDefaultLineRate(priced, 3)).toBeNull();
    expect(withDefaultLineRate(priced, null)!).not.toHaveProperty('billing');
    const cleared = withRoleLineRate(project, 'a', null)!;
    expect(cleared.roles[0]).not.toHaveProperty('lineRate');
    expect(withRoleLineRate(cleared, 'a', null)).toBeNull();
    expect(groupedEuros(1234567.5)).toBe('1\u00a0234\u00a0567,50\u00a0€');
  });
});
