import { describe, expect, it } from 'vitest';
import { createProject } from '$lib/document/defaults';
import type { Role, ZezeraProject } from '$lib/document';
import { applyToText, movedHighlight, pickerRoles, startHighlight } from './role-picker';

function withRoles(
  roles: Partial<Role>[],
  extra: Partial<ZezeraProject['ui']> = {},
  seriesId?: string,
) {
  const doc = createProject({ name: 'Rôles', duration: 30 });
  return {
    ...doc,
    metadata: { ...doc.metadata, seriesId },
    ui: { ...doc.ui, ...extra },
    roles: roles.map((role, index) => ({
      ...doc.roles[0],
      id: `r${index}`,
      name: `Rôle ${index}`,
      sortOrder: index,
      isVisible: true,
      ...role,
    })) as Role[],
  } as ZezeraProject;
}

describe('the role picker', () => {
  const doc = withRoles([
    { name: 'Hélène', sortOrder: 2 },
    { name: 'Marc', sortOrder: 1 },
    { name: 'Narrateur', isVisible: false },
    { name: 'Helmut', sortOrder: 3 },
  ]);

  it.each([
    ['', ['Marc', 'Hélène', 'Helmut']],
    ['hel', ['Hélène', 'Helmut']],
    ['  HÉLÈ ', ['Hélène']],
    ['zz', []],
  ])('lists the visible roles in the panel order for %j', (query, names) => {
    expect(pickerRoles(doc, query).map((role) => role.name)).toEqual(names);
  });

  it('leaves out the roles hidden in the episode', () => {
    const episode = withRoles([{ name: 'Marc' }, { name: 'Léa' }], { hiddenRoleIds: ['r0'] }, 's1');
    expect(pickerRoles(episode, '').map((role) => role.name)).toEqual(['Léa']);
  });

  it('starts on the active role when listed, and keeps the highlight within the list', () => {
    const listed = pickerRoles(doc, '');
    expect(startHighlight(listed, 'r0')).toBe(1);
    expect(startHighlight(listed, 'r2')).toBe(0);
    expect([movedHighlight(0, -1, 3), movedHighlight(1, 1, 3), movedHighlight(2, 1, 3)]).toEqual([
      0, 2, 2,
    ]);
    expect(movedHighlight(0, 1, 0)).toBe(0);
  });

  it('names the multi-selection it applies to', () => {
    expect([applyToText(0), applyToText(1), applyToText(3)]).toEqual([
      null,
      null,
      'Appliquer à 3 répliques',
    ]);
  });
});
