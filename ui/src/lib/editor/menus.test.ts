import { afterEach, describe, expect, it, vi } from 'vitest';
import { adaptationView } from '$lib/adaptation/adaptation-view.svelte';
import { EditorUi } from './editor-ui.svelte';
import { editorMenus, type MenuContext, type MenuItem } from './menus';
import { actionContext, band } from './test-band';

const BAND = band({ phrases: [{ id: 'x', span: [1, 3], role: 'a', track: 0, text: 'Bonjour' }] });
const NO_VIDEO = band({ change: (p) => ({ ...p, video: { ...p.video, source: undefined } }) });

type Situation =
  | 'fresh'
  | 'read-only'
  | 'preview'
  | 'adaptation'
  | 'archive busy'
  | 'cloud project'
  | 'a proxy being made'
  | 'no video'
  | 'exports made'
  | 'a phrase selected';

function fileMenu(situation: Situation, menu = 'Fichier', ui = new EditorUi()) {
  const { ctx, page } = actionContext(situation === 'no video' ? NO_VIDEO : BAND, {
    preview: situation === 'preview',
    readOnly: situation === 'read-only',
  });
  if (situation === 'archive busy') vi.mocked(page.archiveBusy).mockReturnValue(true);
  if (situation === 'a proxy being made') vi.mocked(page.proxyBusy).mockReturnValue(true);
  if (situation === 'cloud project') vi.mocked(page.isCloud).mockReturnValue(true);
  adaptationView.active = situation === 'adaptation';
  if (situation === 'adaptation' || situation === 'a phrase selected') ctx.editor.selectPhrase('x');
  const exportHistory = { available: situation === 'exports made', open: vi.fn() };
  const menus = editorMenus({
    actions: ctx,
    ui,
    dirty: false,
    help: { open: vi.fn(), copyDiagnostic: vi.fn(), openLogFolder: vi.fn(), checkUpdates: vi.fn() },
    dialogs: { openPreferences: vi.fn(), whatsNewRequested: false, about: false },
    exportHistory,
    recent: { projects: [], open: vi.fn() },
    view: {
      showBookmarks: false,
      toggleBookmarks: vi.fn(),
      fullscreen: false,
      toggleFullscreen: vi.fn(),
      adaptation: adaptationView.active,
    },
  } satisfies MenuContext);
  const items = menus
    .find((m) => m.label === menu)!
    .items.filter((i): i is MenuItem => i !== 'separator');
  const item = (path: string) => {
    const [head, sub] = path.split(' › ');
    const top = items.find((i) => i.label === head)!;
    return sub ? top.submenu!.find((i) => i.label === sub)! : top;
  };
  return { item, page, exportHistory };
}

afterEach(() => {
  adaptationView.active = false;
});

describe('the file menu', () => {
  it.each([
    // [item, situation, enabled]
    ['Ouvrir…', 'read-only', true],
    ['Importer › Vidéo…', 'preview', true],
    ['Importer › Fichier de sous-titres…', 'fresh', true],
    ['Importer › Fichier de sous-titres…', 'read-only', false],
    ['Importer › Fichier de sous-titres…', 'adaptation', false],
    ['Importer › Fichier DETX…', 'read-only', true],
    ['Importer › Fichier DETX…', 'adaptation', false],
    ['Importer › Fiche de dialogue PDF…', 'fresh', true],
    ['Importer › Fiche de dialogue PDF…', 'preview', false],
    ['Importer › Fiche de dialogue PDF…', 'adaptation', false],
    ['Importer › Archive de projet…', 'preview', true],
    ['Importer › Archive de projet…', 'adaptation', false],
    ['Importer › Archive de projet…', 'archive busy', false],
    ['Générer le proxy vidéo', 'fresh', true],
    ['Générer le proxy vidéo', 'preview', true],
    ['Générer le proxy vidéo', 'read-only', false],
    ['Générer le proxy vidéo', 'a proxy being made', false],
    ['Générer le proxy vidéo', 'no video', false],
    ['Mettre dans le cloud', 'read-only', true],
    ['Mettre dans le cloud', 'cloud project', false],
    ['Publier un lien de présentation…', 'cloud project', true],
    ['Reprendre un export de la session…', 'fresh', false],
    ['Reprendre un export de la session…', 'exports made', true],
  ] as const)('%s with %s: %s', (path, situation, enabled) => {
    expect(fileMenu(situation).item(path).enabled).toBe(enabled);
  });

  it.each([
    ['Ouvrir…', 'openProject'],
    ['Importer › Vidéo…', 'importVideo'],
    ['Importer › Fichier DETX…', 'importDetx'],
    ['Importer › Archive de projet…', 'importArchive'],
    ['Générer le proxy vidéo', 'generateProxy'],
    ['Mettre dans le cloud', 'sendToCloud'],
    ['Publier un lien de présentation…', 'publishLinks'],
  ] as const)('%s runs the page’s %s', (path, handler) => {
    const { item, page } = fileMenu('fresh');
    item(path).run();
    expect(page[handler]).toHaveBeenCalledOnce();
  });

  it('"Reprendre un export de la session…" opens the session’s exports', () => {
    const { item, exportHistory } = fileMenu('exports made');
    item('Reprendre un export de la session…').run();
    expect(exportHistory.open).toHaveBeenCalledOnce();
  });
});

describe('the edit menu', () => {
  it.each([
    // [item, situation, enabled]
    ['Tout sélectionner', 'fresh', true],
    ['Tout sélectionner', 'preview', false],
    ['Dupliquer la réplique', 'fresh', false],
    ['Dupliquer la réplique', 'a phrase selected', true],
    ['Dupliquer la réplique', 'adaptation', false],
    ['Remplacer…', 'fresh', true],
    ['Remplacer…', 'read-only', false],
    ['Remplacer…', 'adaptation', false],
    ['Optimiser la répartition…', 'fresh', true],
    ['Optimiser la répartition…', 'read-only', false],
    ['Optimiser la répartition…', 'adaptation', false],
  ] as const)('%s with %s: %s', (label, situation, enabled) => {
    expect(fileMenu(situation, 'Édition').item(label).enabled).toBe(enabled);
  });
});

describe('the split tool', () => {
  it('records each switch once, and starting the global shift turns it off', () => {
    const track = vi.fn();
    const ui = new EditorUi(track);
    ui.setSplitTool(true);
    ui.setSplitTool(true);
    expect(track.mock.calls).toEqual([['editor.tool_changed', { tool: 'split', active: true }]]);
    fileMenu('fresh', 'Affichage', ui).item('Décaler la zezera').run();
    expect(ui.splitTool).toBe(false);
    expect(track).toHaveBeenLastCalledWith('editor.tool_changed', { tool: 'split', active: false });
  });
});
