import { describe, expect, it, vi } from 'vitest';
import type { ZezeraProject } from '$lib/document';
import { fontLists, SystemFonts } from './font-picker';
import {
  commonFont,
  nameToSave,
  orderWithMove,
  readabilityBanner,
  rolesListing,
  steppedPlace,
} from './roles-panel';
import { band, role } from './test-band';

const CAST = [
  role('ana', 0, { categoryId: 'c2' }),
  role('bob', 1),
  role('cleo', 2, { categoryId: 'c1' }),
  role('dan', 3, { categoryId: 'c2' }),
];

function project(change: Partial<ZezeraProject> = {}): ZezeraProject {
  return {
    ...band({ roles: CAST }),
    roleCategories: [
      { id: 'c1', name: 'Enfants', sortOrder: 1 },
      { id: 'c2', name: 'Famille', sortOrder: 0 },
      { id: 'c3', name: 'Vide', sortOrder: 2 },
    ],
    ...change,
  };
}

/** A series episode that hides `ids`. */
function episodeHiding(ids: string[]): ZezeraProject {
  const doc = project();
  return {
    ...doc,
    metadata: { ...doc.metadata, seriesId: 's1' },
    ui: { ...doc.ui, hiddenRoleIds: ids },
  };
}

const groupsOf = (doc: ZezeraProject, search = '') =>
  rolesListing(doc, search).groups.map((g) => [g.label, g.roles.map((r) => r.id)]);

describe('the Rôles panel listing', () => {
  it('groups by category in category order, empty ones left out, the rest last', () => {
    expect(groupsOf(project())).toEqual([
      ['Famille', ['ana', 'dan']],
      ['Enfants', ['cleo']],
      ['Sans catégorie', ['bob']],
    ]);
  });

  it('has one unlabelled group without categories', () => {
    expect(groupsOf(project({ roleCategories: [] }))).toEqual([
      [null, ['ana', 'bob', 'cleo', 'dan']],
    ]);
  });

  it.each([
    // search, hidden in the episode, count, empty text, reorderable
    ['', [], '4 rôle(s)', null, true],
    ['AN', [], '2 / 4 rôle(s)', null, false],
    ['zz', [], '0 / 4 rôle(s)', 'Aucun résultat', false],
    ['', ['bob'], '3 / 4 rôle(s)', null, true],
    ['bo', ['bob'], '0 / 4 rôle(s)', 'Seuls des rôles masqués correspondent à « bo »', false],
    ['', ['ana', 'bob', 'cleo', 'dan'], '0 / 4 rôle(s)', 'Aucun rôle visible', true],
  ] as const)('"%s" hiding %j: %s, %s', (search, hidden, count, empty, reorderable) => {
    const listing = rolesListing(hidden.length ? episodeHiding([...hidden]) : project(), search);
    expect(listing.countText).toBe(count);
    expect(listing.emptyText).toBe(empty);
    expect(listing.reorderable).toBe(reorderable);
    expect(listing.hidden.map((r) => r.id)).toEqual(
      hidden.filter((id) => id.includes(search.toLowerCase())),
    );
  });
});

describe('moving a role in its group', () => {
  const all = ['ana', 'bob', 'cleo', 'dan'];
  it.each([
    // group, moved, to, whole order
    [['ana', 'dan'], 'dan', 0, ['dan', 'bob', 'cleo', 'ana']],
    [['ana', 'dan'], 'ana', 5, ['dan', 'bob', 'cleo', 'ana']],
    [['ana', 'bob', 'cleo', 'dan'], 'bob', 3, ['ana', 'cleo', 'dan', 'bob']],
    [['ana', 'dan'], 'bob', 0, ['ana', 'bob', 'cleo', 'dan']],
  ])('in %j, %s to %i gives %j', (group, id, to, order) => {
    expect(orderWithMove(all, group, id, to)).toEqual(order);
  });

  it.each([
    ['ana', -1, null],
    ['ana', 1, 1],
    ['dan', 1, null],
    ['dan', -1, 0],
  ] as const)('Alt+arrow on %s by %i takes place %j', (id, step, place) => {
    expect(steppedPlace(['ana', 'dan'], id, step)).toBe(place);
  });
});

describe('role cards', () => {
  it.each([
    ['  sofia ', 'NOUVEAU', 'SOFIA'],
    ['   ', 'NOUVEAU', null],
    ['', 'NOUVEAU', null],
    ['nouveau', 'NOUVEAU', null],
  ])('typing %j over %s saves %j', (typed, current, saved) => {
    expect(nameToSave(typed, current)).toBe(saved);
  });

  it('shows the common font, or "Mixte"', () => {
    expect(commonFont(CAST)).toBe('Arial, Helvetica, sans-serif');
    expect(commonFont([...CAST, role('e', 4, { font: 'Impact' })])).toBe('Mixte');
    expect(commonFont([])).toBeNull();
  });

  it('lists five badly read roles, then the count of the others', () => {
    const light = (doc: ZezeraProject) => ({
      ...doc,
      export: { ...doc.export, previewTimelineBgColor: '#ffffff' },
    });
    const grey = ['a', 'b', 'c', 'd', 'e', 'f'].map((id, i) =>
      role(id, i, { color: '#eeeeee', name: id === 'a' ? ' ' : id.toUpperCase() }),
    );
    const banner = readabilityBanner(light(band({ roles: grey })))!;
    expect(banner.shown.map((r) => r.name)).toEqual(['Sans nom', 'B', 'C', 'D', 'E']);
    expect([banner.more, banner.message, banner.button]).toEqual([
      '+1 autre',
      '6 rôles se lisent mal sur le fond de la timeline.',
      'Corriger les couleurs',
    ]);
    const black = role('z', 1, { color: '#000000' });
    const one = readabilityBanner(light(band({ roles: [grey[1], black] })))!;
    expect([one.message, one.button]).toEqual([
      '1 rôle se lit mal sur le fond de la timeline.',
      'Corriger la couleur',
    ]);
    expect(readabilityBanner(band({ roles: [role('z', 0)] }))).toBeNull();
  });
});

describe('the font picker', () => {
  it('matches labels without accents or case, and leaves out the offered system families', () => {
    const lists = fontLists('GÉO', ['Georgia', 'Géorama', 'DejaVu Sans']);
    expect(lists.suggested.map((f) => f.label)).toEqual(['Georgia']);
    expect(lists.system).toEqual([{ label: 'Géorama', value: "'Géorama', sans-serif" }]);
    expect(fontLists('', ["L'Ancienne"]).system[0].value).toBe("'L\\'Ancienne', sans-serif");
  });

  it('asks the system once, and again after a failure', async () => {
    const list = vi
      .fn<() => Promise<string[]>>()
      .mockRejectedValueOnce(new Error('fc-list'))
      .mockResolvedValue(['DejaVu Sans']);
    const fonts = new SystemFonts(list);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await fonts.load()).toEqual([]);
    expect(await fonts.load()).toEqual(['DejaVu Sans']);
    await fonts.load();
    expect(list).toHaveBeenCalledTimes(2);
    expect(fonts.families).toEqual(['DejaVu Sans']);
  });
});
