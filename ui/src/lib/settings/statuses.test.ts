import { describe, expect, it } from 'vitest';
import {
  addCustomStatus,
  addSuggestedStatuses,
  deleteCustomStatus,
  displayedStatus,
  effectiveStatusKey,
  newCustomStatusKey,
  reorderStatuses,
  resetStatusOverride,
  restyleStatus,
  statusCatalogue,
  type StatusFields,
} from './statuses';

const empty: StatusFields = { statusOverrides: {}, customStatuses: [], homeStatusFilter: 'all' };

function rows(fields: Omit<StatusFields, 'homeStatusFilter'>): string[] {
  return statusCatalogue(fields).map((s) => `${s.key} ${s.label} ${s.color} ${s.order}`);
}

describe('catalogue', () => {
  it('lists the built-in statuses in order', () => {
    expect(rows(empty)).toEqual([
      'en-preparation En préparation #fbbf24 0',
      'doublage En cours #4ade80 1',
      'termine Terminé #8b93a7 2',
    ]);
  });

  it('applies overrides and sorts custom statuses in by order', () => {
    const fields = {
      statusOverrides: {
        termine: { label: '  Livré ', color: ' ', order: -1 },
        doublage: { color: '#000000' },
      },
      customStatuses: [
        { key: 'u-relu', label: 'Relu' },
        { key: 'u-mix', label: 'Mix', color: '#123456', order: 1.5 },
      ],
    };
    expect(rows(fields)).toEqual([
      'termine Livré #8b93a7 -1',
      'en-preparation En préparation #fbbf24 0',
      'doublage En cours #000000 1',
      'u-mix Mix #123456 1.5',
      'u-relu Relu #8b93a7 100',
    ]);
  });

  it('counts unknown statuses as in preparation and shows them as to be defined', () => {
    const catalogue = statusCatalogue(empty);
    expect(effectiveStatusKey('doublage', catalogue)).toBe('doublage');
    expect(effectiveStatusKey('u-parti', catalogue)).toBe('en-preparation');
    expect(effectiveStatusKey(3, catalogue)).toBe('en-preparation');
    expect(displayedStatus('u-parti', catalogue)).toMatchObject({
      key: 'u-parti',
      label: 'À définir',
      color: '#5b6472',
      order: Number.POSITIVE_INFINITY,
    });
  });
});

describe('custom status keys', () => {
  it.each([
    ['À relire', 'u-a-relire'],
    ['  Prêt à mixer !! ', 'u-pret-a-mixer'],
    ['ÉTÉ_2024', 'u-ete-2024'],
    ['???', 'u-statut'],
    ['日本', 'u-statut'],
  ])('%s gives %s', (label, key) => {
    expect(newCustomStatusKey(label, statusCatalogue(empty))).toBe(key);
  });

  it('adds À relire twice as u-a-relire and u-a-relire-2, ordered after the list', () => {
    const first = addCustomStatus(empty, 'À relire');
    const second = addCustomStatus(first!.fields, ' À relire ', '#ff0000');
    expect([first?.key, second?.key]).toEqual(['u-a-relire', 'u-a-relire-2']);
    expect(second?.fields.customStatuses).toEqual([
      { key: 'u-a-relire', label: 'À relire', order: 100 },
      { key: 'u-a-relire-2', label: 'À relire', color: '#ff0000', order: 101 },
    ]);
  });

  it('adds nothing for an empty label', () => {
    expect(addCustomStatus(empty, '   ')).toBeNull();
  });
});

describe('editing the catalogue', () => {
  const withCustom: StatusFields = {
    ...empty,
    customStatuses: [{ key: 'u-relu', label: 'Relu', color: '#111111', order: 100 }],
    homeStatusFilter: 'u-relu',
  };

  it('renames a custom status in the list and a built-in one through its override', () => {
    const renamed = restyleStatus(withCustom, 'u-relu', { label: ' Relu deux ', color: '' });
    expect(renamed.customStatuses).toEqual([{ key: 'u-relu', label: 'Relu deux', order: 100 }]);
    expect(restyleStatus(renamed, 'u-relu', { label: '' }).customStatuses[0].label).toBe(
      'Relu deux',
    );
    const builtIn = restyleStatus(withCustom, 'termine', { label: 'Livré', color: '#222222' });
    expect(builtIn.statusOverrides).toEqual({ termine: { label: 'Livré', color: '#222222' } });
    const emptied = restyleStatus(builtIn, 'termine', { label: ' ' });
    expect(emptied.statusOverrides).toEqual({ termine: { color: '#222222' } });
    expect(restyleStatus(emptied, 'termine', { color: '' }).statusOverrides).toEqual({});
    expect(restyleStatus(withCustom, 'u-absent', { label: 'X' })).toBe(withCustom);
  });

  it('resets an override but keeps its order', () => {
    const fields = {
      ...empty,
      statusOverrides: { doublage: { label: 'Studio', order: 7 }, termine: { label: 'Fini' } },
    };
    expect(resetStatusOverride(resetStatusOverride(fields, 'doublage'), 'termine')).toEqual({
      ...empty,
      statusOverrides: { doublage: { order: 7 } },
    });
  });

  it('gives each listed key its index as order', () => {
    const keys = ['u-relu', 'termine', 'en-preparation', 'x', 'doublage'];
    const reordered = reorderStatuses(withCustom, keys);
    expect(reordered.customStatuses[0].order).toBe(0);
    expect(reordered.statusOverrides).toEqual({
      termine: { order: 1 },
      'en-preparation': { order: 2 },
      doublage: { order: 4 },
    });
    expect(statusCatalogue(reordered).map((s) => s.key)).toEqual([
      'u-relu',
      'termine',
      'en-preparation',
      'doublage',
    ]);
  });

  it('adds suggested statuses not yet present, after the custom list', () => {
    const once = addSuggestedStatuses(withCustom, ['mixage', 'a-doubler', 'inconnu']);
    const twice = addSuggestedStatuses(once, ['a-doubler', 'a-mixer']);
    expect(twice.customStatuses.slice(1)).toEqual([
      { key: 'mixage', label: 'Mixage', color: '#60a5fa', order: 101 },
      { key: 'a-doubler', label: 'À doubler', color: '#fca5a5', order: 102 },
      { key: 'a-mixer', label: 'À mixer', color: '#93c5fd', order: 103 },
    ]);
  });

  it('deletes a custom status, moving a filter on it back to all', () => {
    expect(deleteCustomStatus(withCustom, 'u-relu')).toEqual({
      ...withCustom,
      customStatuses: [],
      homeStatusFilter: 'all',
    });
    const builtInFilter = { ...withCustom, homeStatusFilter: 'termine' };
    expect(deleteCustomStatus(builtInFilter, 'termine')).toBe(builtInFilter);
  });

  it('never changes the given fields', () => {
    const copy = structuredClone(withCustom);
    restyleStatus(withCustom, 'u-relu', { label: 'Autre' });
    reorderStatuses(withCustom, ['u-relu']);
    deleteCustomStatus(withCustom, 'u-relu');
    addCustomStatus(withCustom, 'Nouveau');
    expect(withCustom).toEqual(copy);
  });
});
