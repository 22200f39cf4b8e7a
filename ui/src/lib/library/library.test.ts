import { describe, expect, it } from 'vitest';
import type { ProjectRecord } from '$lib/projects';
import { testRecord } from '$lib/projects/test-records';
import { statusCatalogue, type LibraryView } from '$lib/settings';
import { archiveOutcome, archiveTargets, byteSize, proposedArchiveName } from './archive-names';
import { acceptsDrop, draggedProjects, type DropTarget } from './drag';
import { bulkDeleteConfirmation, deleteKindOf, type DeleteKind } from './deletion';
import { defaultSortDir, filterAndSort, type ListCriteria } from './filters';
import {
  cardOpenedLabel,
  emptyState,
  initials,
  mediaTag,
  nameHue,
  projectPlace,
  propertiesSize,
  sharedNames,
  rowOpenedLabel,
  versionSummary,
} from './labels';
import { moveFocus, type TileBox } from './navigation';
import { inView, knownView, placeOf, projectWorkspace, NO_CLOUD, type Place } from './places';
import { buildSections, navigableProjects, type LibraryEntry, type Section } from './sections';

const NOW = new Date(2026, 5, 15, 12, 0, 0);
const HOUR = 3600_000;
const DAY = 24 * HOUR;

function project(id: string, extra: Partial<ProjectRecord> = {}): ProjectRecord {
  return testRecord(id, new Date(NOW.getTime() - DAY), {
    path: `/films/${id}.zezera`,
    status: 'en-preparation',
    ...extra,
  });
}

const catalogue = statusCatalogue({ statusOverrides: {}, customStatuses: [] });

function criteria(extra: Partial<ListCriteria> = {}): ListCriteria {
  return {
    search: '',
    statusFilter: 'all',
    workspaceFilter: 'all',
    sortMode: 'name',
    sortDir: 'asc',
    catalogue,
    ...extra,
  };
}

const names = (list: readonly ProjectRecord[]) => list.map((entry) => entry.name);
const entryNames = (entries: readonly LibraryEntry[]) =>
  entries.map((entry) =>
    entry.kind === 'project' ? entry.project.name : `[${entry.series.name}]`,
  );

describe('places and views', () => {
  it.each<[string, Partial<ProjectRecord>, Place]>([
    ['a local project', {}, 'local'],
    ['an owned cloud project', { isCloud: true, syncRole: 'owner' }, 'cloud'],
    ['a shared cloud project', { isCloud: true, syncRole: 'viewer' }, 'collab'],
    ['an owned cloud project with two members', { isCloud: true, memberCount: 2 }, 'collab'],
    ['a local row with members', { memberCount: 3 }, 'local'],
  ])('%s is %s', (_, extra, place) => {
    expect(placeOf(project('p', extra), NO_CLOUD)).toBe(place);
  });

  it('knows a project as cloud from the synchronisation state', () => {
    const cloud = { cloudRole: (id: string) => (id === 'p' ? ('editor' as const) : null) };
    expect(placeOf(project('p'), cloud)).toBe('collab');
  });

  it.each<[string, number, boolean]>([
    ['6 days 23 hours ago', 6 * DAY + 23 * HOUR, true],
    ['7 days and 1 minute ago', 7 * DAY + 60_000, false],
  ])('a project opened %s is recent: %s', (_, ago, recent) => {
    const opened = project('p', { lastOpened: new Date(NOW.getTime() - ago) });
    expect(inView(opened, 'recent', NO_CLOUD, NOW)).toBe(recent);
  });

  it.each<[LibraryView, string[]]>([
    ['all', ['local', 'cloud', 'mine', 'shared']],
    ['local', ['local']],
    ['cloud', ['cloud']],
    ['collab', ['mine', 'shared']],
    ['collab-mine', ['mine']],
    ['collab-shared', ['shared']],
  ])('the view %s shows %j', (view, shown) => {
    const list = [
      project('local'),
      project('cloud', { isCloud: true }),
      project('mine', { isCloud: true, memberCount: 2, syncRole: 'owner' }),
      project('shared', { isCloud: true, syncRole: 'editor' }),
    ];
    expect(names(list.filter((p) => inView(p, view, NO_CLOUD, NOW)))).toEqual(shown);
  });

  it('reads an unknown stored view as all', () => {
    expect(knownView('archived')).toBe('all');
    expect(knownView('collab-shared')).toBe('collab-shared');
  });

  it.each<[string, Partial<ProjectRecord>, string]>([
    ['a kit', { kind: 'dubbing-kit', workspace: 'br' }, 'dubbing'],
    ['a recorded available workspace', { workspace: 'dubbing' }, 'dubbing'],
    ['an unavailable workspace', { workspace: 'mix' }, 'br'],
    ['no workspace', {}, 'br'],
  ])('%s opens in %s', (_, extra, workspace) => {
    expect(projectWorkspace(project('p', extra))).toBe(workspace);
  });
});

describe('filtering and sorting', () => {
  const list = [
    project('Écume', { status: 'termine', lastOpened: new Date(NOW.getTime() - 3 * DAY) }),
    project('abeille', { status: 'doublage', lastOpened: new Date(NOW.getTime() - DAY) }),
    project('Zèbre', { status: 'inconnu', path: '/vf/Zèbre.zezera', workspace: 'dubbing' }),
    project('Bison', { status: 'doublage', lastOpened: new Date(NOW.getTime() - 2 * DAY) }),
  ];

  it.each<[string, Partial<ListCriteria>, string[]]>([
    ['names in French order', {}, ['abeille', 'Bison', 'Écume', 'Zèbre']],
    ['names reversed', { sortDir: 'desc' }, ['Zèbre', 'Écume', 'Bison', 'abeille']],
    [
      'recent, newest first',
      { sortMode: 'recent', sortDir: 'desc' },
      ['abeille', 'Zèbre', 'Bison', 'Écume'],
    ],
    [
      'status, catalogue order, newest first inside a status (unknown counts as preparation)',
      { sortMode: 'status' },
      ['Zèbre', 'abeille', 'Bison', 'Écume'],
    ],
    ['the search through the path', { search: ' VF ' }, ['Zèbre']],
    ['a status filter', { statusFilter: 'doublage' }, ['abeille', 'Bison']],
    ['an unknown status as preparation', { statusFilter: 'en-preparation' }, ['Zèbre']],
    ['a workspace filter', { workspaceFilter: 'dubbing' }, ['Zèbre']],
  ])('%s', (_, extra, expected) => {
    expect(names(filterAndSort(list, criteria(extra)))).toEqual(expected);
  });

  it.each([
    ['recent', 'desc'],
    ['name', 'asc'],
    ['status', 'asc'],
  ] as const)('the default direction of %s is %s', (mode, dir) => {
    expect(defaultSortDir(mode)).toBe(dir);
  });
});

describe('sections and series', () => {
  const seriesList = [
    { id: 's1', name: 'Saga' },
    { id: 's2', name: 'Anthologie' },
  ];
  const list = [
    project('Ep1', { seriesId: 's1', status: 'doublage' }),
    project('Ep2', {
      seriesId: 's1',
      status: 'termine',
      lastOpened: new Date(NOW.getTime() - HOUR),
    }),
    project('Film', { status: 'termine', lastOpened: new Date(NOW.getTime() - 2 * DAY) }),
    project('Partagé', { isCloud: true, syncRole: 'viewer' }),
    project('Nuage', { isCloud: true, syncRole: 'owner' }),
  ];

  function sections(extra: Partial<ListCriteria> = {}, view: LibraryView = 'all', grouped = true) {
    return buildSections(
      list,
      seriesList,
      { view, grouped, openSeriesId: null, criteria: criteria(extra) },
      NO_CLOUD,
      NOW,
    );
  }

  const shape = (all: Section[]) => all.map((s) => [s.place, entryNames(s.entries), s.count]);

  it('groups by place, collab first, with series in the local section of all', () => {
    expect(shape(sections())).toEqual([
      ['collab', ['Partagé'], 1],
      ['cloud', ['Nuage'], 1],
      ['local', ['[Anthologie]', 'Film', '[Saga]'], 3],
    ]);
  });

  it('lists the empty series first and drops series without matching episodes', () => {
    expect(shape(sections({ statusFilter: 'termine' }))).toEqual([
      ['local', ['Film', '[Saga]'], 2],
    ]);
  });

  it('puts every series first in name order when sorting by status', () => {
    const [, , local] = sections({ sortMode: 'status' });
    expect(entryNames(local.entries)).toEqual(['[Anthologie]', '[Saga]', 'Film']);
  });

  it('keeps episodes newest first with their total', () => {
    const saga = sections()[2].entries.find((e) => e.kind === 'series' && e.series.id === 's1');
    expect(saga).toMatchObject({ total: 2 });
    expect(saga?.kind === 'series' && names(saga.items)).toEqual(['Ep2', 'Ep1']);
  });

  it('finds series by name and loose projects by search', () => {
    expect(shape(sections({ search: 'sag' }))).toEqual([['local', ['[Saga]'], 0]]);
    expect(shape(sections({ search: 'ag' }))).toEqual([
      ['collab', ['Partagé'], 1],
      ['cloud', ['Nuage'], 1],
      ['local', ['[Saga]'], 0],
    ]);
  });

  it('shows one flat section without grouping in the cloud view', () => {
    expect(shape(sections({}, 'collab', true))).toEqual([[null, ['Partagé'], 5]]);
  });

  it('shows the episodes inside an open series', () => {
    const inside = buildSections(
      list,
      seriesList,
      { view: 'all', grouped: true, openSeriesId: 's1', criteria: criteria() },
      NO_CLOUD,
      NOW,
    );
    expect(shape(inside)).toEqual([[null, ['Ep1', 'Ep2'], 2]]);
  });

  it('leaves folded sections out of navigation', () => {
    const all = sections();
    expect(names(navigableProjects(all, new Set(['cloud'])))).toEqual(['Partagé', 'Film']);
  });
});

describe('labels', () => {
  const at = (ms: number) => new Date(NOW.getTime() - ms);

  it.each<[number, string]>([
    [-60_000, 'Dans le futur'],
    [30_000, "À l'instant"],
    [60_000, 'Il y a 1 minute'],
    [5 * 60_000, 'Il y a 5 minutes'],
    [HOUR, 'Il y a 1 heure'],
    [11 * HOUR, 'Il y a 11 heures'],
    [DAY, 'Hier'],
    [3 * DAY, 'Il y a 3 jours'],
    [7 * DAY, 'Il y a 7 jours'],
    [20 * DAY, '26 mai'],
    [400 * DAY, '11 mai 2025'],
  ])('a card opened %d ms ago says %s', (ago, label) => {
    expect(cardOpenedLabel(at(ago), NOW)).toBe(label);
  });

  it.each<[number, string]>([
    [30_000, "À l'instant"],
    [5 * 60_000, '5 min'],
    [3 * HOUR, '3 h'],
    [DAY, 'Hier'],
    [3 * DAY, 'ven.'],
    [20 * DAY, '26 mai'],
  ])('a row opened %d ms ago says %s', (ago, label) => {
    expect(rowOpenedLabel(at(ago), NOW)).toBe(label);
  });

  it('says "Aujourd\'hui" earlier the same day beyond the hour counts', () => {
    const morning = new Date(2026, 5, 15, 0, 30);
    const lateEvening = new Date(2026, 5, 16, 0, 10);
    expect(cardOpenedLabel(morning, new Date(2026, 5, 15, 12))).toBe('Il y a 11 heures');
    expect(cardOpenedLabel(new Date(2026, 5, 15, 23, 0), lateEvening)).toBe('Hier');
  });

  it.each([
    ['', '?'],
    ['   ', '?'],
    ['zorro', 'ZO'],
    ['la grande vadrouille', 'LG'],
    ['élan vital', 'ÉV'],
  ])('the initials of %j are %s', (name, letters) => {
    expect(initials(name)).toBe(letters);
  });

  it('hashes names to stable hues', () => {
    // djb2 of "a" = 5381 × 33 + 97 = 177670; 177670 mod 360 = 190.
    expect(nameHue('a')).toBe(190);
    expect(nameHue('')).toBe(5381 % 360);
    const long = 'Une très longue série de doublage pour déborder trente-deux bits';
    expect(nameHue(long)).toBeGreaterThanOrEqual(0);
    expect(nameHue(long)).toBeLessThan(360);
  });

  it.each<[string, Parameters<typeof emptyState>[0], string, string | undefined]>([
    [
      'no project at all',
      {
        hasProjects: false,
        insideSeries: false,
        view: 'all',
        search: '',
        statusLabel: null,
        workspaceLabel: null,
      },
      'Aucun projet pour le moment',
      "Vous n'avez pas encore créé de projet. Commencez par créer votre premier projet de bande zezera.",
    ],
    [
      'search and filters',
      {
        hasProjects: true,
        insideSeries: false,
        view: 'all',
        search: ' x ',
        statusLabel: 'Terminé',
        workspaceLabel: 'Doublage',
      },
      'Aucun projet ne correspond',
      'Recherche : « x » · Terminé · Doublage',
    ],
    [
      'filters inside a series',
      {
        hasProjects: true,
        insideSeries: true,
        view: 'all',
        search: '',
        statusLabel: 'Terminé',
        workspaceLabel: null,
      },
      'Aucun épisode ne correspond',
      'Terminé',
    ],
    [
      'the recent view',
      {
        hasProjects: true,
        insideSeries: false,
        view: 'recent',
        search: '',
        statusLabel: null,
        workspaceLabel: null,
      },
      'Aucun projet ouvert ces 7 derniers jours.',
      undefined,
    ],
    [
      'the cloud view',
      {
        hasProjects: true,
        insideSeries: false,
        view: 'cloud',
        search: '',
        statusLabel: null,
        workspaceLabel: null,
      },
      'Aucun projet dans le cloud.',
      "Choisissez Mettre dans le cloud dans l'onglet Équipe d'un projet.",
    ],
    [
      'the shared view',
      {
        hasProjects: true,
        insideSeries: false,
        view: 'collab-shared',
        search: '',
        statusLabel: null,
        workspaceLabel: null,
      },
      'Personne ne vous a encore partagé de projet.',
      undefined,
    ],
  ])('%s', (_, context, title, text) => {
    const state = emptyState(context);
    expect(state.title).toBe(title);
    expect(state.text).toBe(text);
  });
});

describe('keyboard navigation', () => {
  // Three tiles in the first row, two in the second, shifted right.
  const grid: TileBox[] = [
    { left: 0, top: 0, width: 100, height: 80 },
    { left: 110, top: 0, width: 100, height: 80 },
    { left: 220, top: 0, width: 100, height: 80 },
    { left: 150, top: 90, width: 100, height: 80 },
    { left: 260, top: 90.5, width: 100, height: 80 },
  ];

  it.each<[number, Parameters<typeof moveFocus>[2], 'grid' | 'list', number]>([
    [0, 'ArrowLeft', 'grid', 0],
    [0, 'ArrowRight', 'grid', 1],
    [4, 'ArrowRight', 'grid', 4],
    [0, 'ArrowDown', 'grid', 3],
    [2, 'ArrowDown', 'grid', 4],
    [3, 'ArrowUp', 'grid', 1],
    [1, 'ArrowUp', 'grid', 1],
    [3, 'ArrowDown', 'grid', 3],
    [1, 'ArrowDown', 'list', 2],
    [0, 'ArrowUp', 'list', 0],
    [4, 'ArrowDown', 'list', 4],
    [2, 'ArrowLeft', 'list', 2],
    [-1, 'ArrowDown', 'grid', 0],
  ])('from %d, %s in a %s goes to %d', (from, key, layout, to) => {
    expect(moveFocus(grid, from, key, layout)).toBe(to);
  });
});

describe('deletion', () => {
  it.each<[Partial<ProjectRecord>, DeleteKind]>([
    [{}, 'local'],
    [{ isCloud: true }, 'cloud'],
    [{ isCloud: true, memberCount: 3 }, 'collab'],
    [{ isCloud: true, syncRole: 'editor' }, 'shared'],
  ])('%j deletes as %s', (extra, kind) => {
    expect(deleteKindOf(project('p', extra), NO_CLOUD)).toBe(kind);
  });

  it.each<[DeleteKind[], string, string[]]>([
    [
      ['local', 'local'],
      'Retirer 2 projets ?',
      ["Ces projets seront retirés des projets récents. Les fichiers d'origine restent intacts."],
    ],
    [
      ['local', 'cloud', 'collab', 'shared'],
      'Supprimer 4 projets ?',
      [
        "1 projet sur cet appareil : retiré des projets récents, le fichier d'origine reste intact.",
        '1 projet cloud : supprimé du cloud et de cet appareil.',
        "1 projet collaboratif : supprimé du cloud, ses membres en perdront l'accès.",
        "1 projet partagé : vous en perdrez l'accès.",
      ],
    ],
    [
      [
        'shared',
        'collab',
        'cloud',
        'local',
        'shared',
        'collab',
        'cloud',
        'local',
        'shared',
        'collab',
        'cloud',
        'local',
      ],
      'Supprimer 12 projets ?',
      [
        "3 projets sur cet appareil : retirés des projets récents, les fichiers d'origine restent intacts.",
        '3 projets cloud : supprimés du cloud et de cet appareil.',
        "3 projets collaboratifs : supprimés du cloud, leurs membres en perdront l'accès.",
        "3 projets partagés : vous en perdrez l'accès.",
      ],
    ],
  ])('a selection of %j', (kinds, title, lines) => {
    const confirmation = bulkDeleteConfirmation(kinds);
    expect(confirmation.title).toBe(title);
    expect(confirmation.lines.map((line) => line.text)).toEqual(lines);
  });

  it('emphasises every line but the local one', () => {
    const { lines } = bulkDeleteConfirmation(['local', 'cloud']);
    expect(lines.map((line) => line.emphasised)).toEqual([false, true]);
  });
});

describe('archive names', () => {
  it('names the archives of a bulk export without writing one over another', () => {
    const targets = archiveTargets(
      '/out',
      [
        { id: 'aaaaaa11', name: 'Film' },
        { id: 'bbbbbb22', name: 'film' },
        { id: 'cccccc33', name: 'a/b:c*?"<>|\\' },
        { id: 'dddddd44', name: '   ' },
        { id: 'eeeeee55', name: 'Existant' },
      ],
      new Set(['existant.zezerapkg']),
    );
    expect(targets.map((t) => t.archivePath)).toEqual([
      '/out/Film.zezerapkg',
      '/out/film-bbbbbb.zezerapkg',
      '/out/a_b_c_______.zezerapkg',
      '/out/dddddd44.zezerapkg',
      '/out/Existant-eeeeee.zezerapkg',
    ]);
  });

  it.each<[number, number, string, string]>([
    [1, 0, '1 archive exportée.', 'info'],
    [3, 0, '3 archives exportées.', 'info'],
    [2, 1, '2 archive(s) exportée(s), 1 en échec.', 'warn'],
    [0, 2, '0 archive(s) exportée(s), 2 en échec.', 'error'],
  ])('%d done and %d failed', (done, failed, message, kind) => {
    expect(archiveOutcome(done, failed)).toEqual({ message, kind });
  });
});

describe('cards that need telling apart', () => {
  it('names shared by several projects, whatever their case, and where each file lies', () => {
    const shared = sharedNames([{ name: 'Film' }, { name: 'film ' }, { name: 'Autre' }]);
    expect([...shared]).toEqual(['film']);
    expect(projectPlace('/home/ana/Films/Copies/Film.zezera')).toBe('Copies/Film.zezera');
    expect(projectPlace('C:\\Projets\\Film.zezera')).toBe('Projets/Film.zezera');
  });
});

describe('properties and versions', () => {
  it.each<[number, string]>([
    [512, '512 B'],
    [1536, '1,5 KB'],
    [5 * 1024 * 1024 + 104858, '5,1 MB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(propertiesSize(bytes)).toBe(text);
  });

  it.each<[number, string]>([
    [300, '300 o'],
    [1536, '1,50 Ko'],
    [39.3 * 1024 * 1024, '39,3 Mo'],
    [512 * 1024 * 1024, '512 Mo'],
    [2.25 * 1024 ** 3, '2,25 Go'],
  ])('versions and archives show %d bytes as %s', (bytes, text) => {
    expect(byteSize(bytes)).toBe(text);
  });

  it.each<[number, number, number, string]>([
    [1, 1, 0, '1 réplique · 1 rôle · 0:00'],
    [0, 3, 65.9, '0 répliques · 3 rôles · 1:05'],
    [12, 2, 3600, '12 répliques · 2 rôles · 60:00'],
  ])('%d phrases, %d roles, %d s', (nbCues, nbRoles, durationSec, text) => {
    expect(versionSummary({ nbCues, nbRoles, durationSec })).toBe(text);
  });
});

describe('dragging projects', () => {
  const local = project('local', { status: 'termine' });
  const episode = project('episode', { seriesId: 's1' });
  const cloud = project('cloud', { isCloud: true });

  it('carries the whole selection when the dragged project belongs to it', () => {
    const all = [local, episode, cloud];
    expect(names(draggedProjects(local, new Set(['local', 'cloud']), all))).toEqual([
      'local',
      'cloud',
    ]);
    expect(names(draggedProjects(episode, new Set(['local', 'cloud']), all))).toEqual(['episode']);
  });

  it.each<[string, DropTarget, ProjectRecord[], boolean]>([
    ['a series takes a loose local project', { kind: 'series', seriesId: 's1' }, [local], true],
    ['a series refuses its own episode', { kind: 'series', seriesId: 's1' }, [episode], false],
    ['a series refuses a cloud project', { kind: 'series', seriesId: 's1' }, [cloud], false],
    [
      'a status refuses projects that have it',
      { kind: 'status', status: 'termine' },
      [local],
      false,
    ],
    [
      'a status takes a project without it',
      { kind: 'status', status: 'termine' },
      [local, cloud],
      true,
    ],
    ['the home takes an episode', { kind: 'home' }, [local, episode], true],
    ['the home refuses loose projects', { kind: 'home' }, [local, cloud], false],
  ])('%s', (_, target, projects, accepted) => {
    expect(acceptsDrop(target, projects, NO_CLOUD)).toBe(accepted);
  });
});

describe('the archive name proposed for one project', () => {
  it.each([
    ['  Épisode 12 : « Le retour »  ', 'Épisode_12___Le_retour_.zezerapkg'],
    ['a/b\\c*?', 'abc.zezerapkg'],
    ['Film-2_final', 'Film-2_final.zezerapkg'],
    ['???', 'projet.zezerapkg'],
    ['', 'projet.zezerapkg'],
  ])('%j gives %j', (name, file) => {
    expect(proposedArchiveName(name)).toBe(file);
  });
});

describe("the card's media tag", () => {
  it.each([
    ['', null],
    ['/films/episode.mp4', null],
    ['/films/EPISODE.MOV', null],
    ['/sons/voix.wav', 'Audio seul'],
    ['/sons/voix.mp3', 'Audio seul'],
  ])('%s', (videoPath, tag) => {
    expect(mediaTag(videoPath)).toBe(tag);
  });
});
