import { describe, expect, it } from 'vitest';
import { fontLabel, roleFontValue, roleLineStats, systemFontValue } from './roles';
import { band, editorOver, role, type BandSketch } from './test-band';

const USED: BandSketch = {
  phrases: [
    { id: 'x', span: [1, 2], role: 'a', text: 'Bonjour, toi !' },
    { id: 'y', span: [3, 4], role: 'a' },
    { id: 'z', span: [5, 6], role: 'a' },
    { id: 'w', span: [7, 8], role: 'b' },
  ],
  change: (p) => ({
    ...p,
    loops: [
      {
        id: 'l',
        autoNumber: 1,
        label: '',
        startTime: 0,
        endTime: 9,
        startTC: '',
        endTC: '',
        roleIds: ['a', 'b'],
      },
    ],
  }),
};

describe('roles', () => {
  it('deleting a role used by three phrases deletes them in one entry; undo brings them back', () => {
    const { editor } = editorOver(band(USED));
    editor.selectPhrase('y');
    editor.deleteRole('a');
    expect(editor.project!.phrases.map((p) => p.id)).toEqual(['w']);
    expect(editor.project!.loops[0].roleIds).toEqual(['b']);
    expect(editor.selectedPhraseId).toBeNull();
    expect(editor.history.past.length).toBe(1);
    editor.undo();
    expect(editor.project!.phrases.map((p) => p.id)).toEqual(['x', 'y', 'z', 'w']);
  });

  it('new roles take the palette without black in turn, in lower case', () => {
    const { editor } = editorOver(band({ roles: [] }));
    const colours = Array.from({ length: 14 }, () => editor.addNewRole()!.color);
    expect([colours[0], colours[1], colours[13]]).toEqual(['#ffffff', '#9ca3af', '#ffffff']);
    expect(colours).not.toContain('#000000');
    expect(editor.project!.roles[13]).toMatchObject({ name: 'NOUVEAU', sortOrder: 13 });
  });

  it('a category of an existing name is reused and records nothing', () => {
    const { editor } = editorOver(band());
    const first = editor.addRoleCategory('Famille')!;
    const again = editor.addRoleCategory('  Famille ');
    expect(again).toBe(first);
    expect(editor.history.past.length).toBe(1);
    expect(editor.addRoleCategory('Voisins')!.sortOrder).toBe(1);
  });

  it('deleting a category leaves its roles without one', () => {
    const { editor } = editorOver(band());
    const category = editor.addRoleCategory('Famille')!;
    editor.setRoleCategory('a', category.id);
    editor.deleteRoleCategory(category.id);
    expect(editor.project!.roles[0].categoryId).toBeUndefined();
    expect(editor.project!.roleCategories).toEqual([]);
  });

  it('fixes only the roles that read badly, on their bound tracks too', () => {
    const project = band({
      roles: [role('a', 0, { color: '#22c55e' }), role('b', 1, { color: '#111111' })],
      change: (p) => ({
        ...p,
        export: { ...p.export, previewTimelineBgColor: '#ffffff' },
        timeline: {
          ...p.timeline,
          tracks: p.timeline.tracks.map((t) =>
            t.id === 0 ? { ...t, roleId: 'a', color: '#22c55e' } : t,
          ),
        },
      }),
    });
    const { editor } = editorOver(project);
    expect(editor.fixRoleColorsContrast()).toBe(1);
    expect(editor.history.presentLabel).toBe('Contraste du rôle corrigé');
    const [a, b] = editor.project!.roles;
    expect(a.color).not.toBe('#22c55e');
    expect(b.color).toBe('#111111');
    expect(editor.project!.timeline.tracks[0].color).toBe(a.color);
    expect(editor.fixRoleColorsContrast()).toBe(0);
  });

  it('role colour picking coalesces by role and keys', () => {
    const { editor } = editorOver(band());
    editor.updateRole('a', { color: '#111111' }, true);
    editor.updateRole('a', { color: '#222222' }, true);
    editor.updateRole('a', { name: 'ANNA' }, true);
    editor.history.flushCoalescedHistory();
    expect(editor.history.past.length).toBe(2);
  });

  it('the performer is trimmed and an empty one removes the field', () => {
    const { editor } = editorOver(band());
    editor.setRolePerformer('a', '  Léa Martin ');
    expect(editor.project!.roles[0].performer).toBe('Léa Martin');
    editor.setRolePerformer('a', ' ');
    expect('performer' in editor.project!.roles[0]).toBe(false);
  });

  it('the active role skips hidden roles of a series episode and cycles over visible ones', () => {
    const project = band({
      roles: [role('a', 0), role('b', 1), role('c', 2)],
      change: (p) => ({
        ...p,
        metadata: { ...p.metadata, seriesId: 's1' },
        ui: { ...p.ui, hiddenRoleIds: ['a'] },
      }),
    });
    const { editor, session } = editorOver(project);
    expect(editor.activeRoleId()).toBe('b');
    editor.cycleActiveRole(1);
    expect(editor.activeRoleId()).toBe('c');
    editor.cycleActiveRole(1);
    expect(editor.activeRoleId()).toBe('b');
    expect(session.isDirty).toBe(false);
    editor.setRoleHiddenInEpisode('a', false);
    expect([editor.project!.ui.hiddenRoleIds, session.isDirty, editor.history.canUndo]).toEqual([
      [],
      true,
      false,
    ]);
  });
});

describe('fonts and figures', () => {
  it.each([
    ['Serif', "Georgia, 'Times New Roman', serif", 'Georgia'],
    ['Rounded', 'Verdana, Geneva, sans-serif', 'Verdana'],
    ["'Fira Sans', sans-serif", "'Fira Sans', sans-serif", 'Fira Sans'],
    // A document whose role has no font.
    [undefined, 'Arial, Helvetica, sans-serif', 'Arial'],
  ])('a role stored with %s is drawn in %s, named %s', (stored, value, label) => {
    expect(roleFontValue(stored)).toBe(value);
    expect(fontLabel(stored)).toBe(label);
  });

  it('quotes system families', () => {
    expect(systemFontValue("L'Ancienne")).toBe("'L\\'Ancienne', sans-serif");
  });

  it('counts letters and digits, fifty to a line', () => {
    const doc = band({
      phrases: [
        { id: 'x', span: [1, 2], text: 'Ça va, 2 fois ?' },
        { id: 'y', span: [3, 4], text: 'x'.repeat(45) },
      ],
    });
    expect(roleLineStats(doc).get('a')).toEqual({ chars: 54, lines: 2 });
  });
});

describe('the role prompt of a project without roles', () => {
  it.each([
    // typed in the prompt, phrase kept
    ['Bonjour', 'Bonjour'],
    ['', null],
    ['   ', null],
  ])('"%s" typed gives the phrase %j with the new role', (typed, text) => {
    let time = 4.02;
    const { editor } = editorOver(band({ roles: [] }), { playhead: () => time });
    expect(editor.addPhraseAtPlayhead()).toBeNull();
    expect(editor.rolePromptOpen).toBe(true);
    time = 9;
    const { role, phrase } = editor.createRoleFromPrompt(typed);
    expect(editor.rolePromptOpen).toBe(false);
    expect(role?.name).toBe('NOUVEAU');
    expect(phrase?.text ?? null).toBe(text);
    if (phrase) {
      // Where Entrée was pressed, not where the playhead went meanwhile.
      expect([phrase.startTime, phrase.roleId]).toEqual([4, role!.id]);
      expect(editor.selectedPhraseId).toBe(phrase.id);
    }
    expect(editor.project!.phrases).toHaveLength(text ? 1 : 0);
    expect(editor.pendingPhrase).toBeNull();
  });
});
