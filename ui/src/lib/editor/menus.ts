/*
 * The editor's menu bar: each item names its registry action (label, binding and rule come
 * from there) or carries its own label and rule for what has no shortcut.
 */
import { actionEnabled, editorAction, type EditorActionContext } from './actions';
import type { EditorUi } from './editor-ui.svelte';
import type { HelpPage } from './help';
import { allPanesShown, isLastShown, PANE_LABELS, PANES } from './panes';

/** The application dialogs the menus open. */
export interface AppDialogRequests {
  openPreferences(section?: 'general' | 'shortcuts'): void;
  whatsNewRequested: boolean;
  about: boolean;
}

export interface MenuContext {
  actions: EditorActionContext;
  ui: EditorUi;
  dirty: boolean;
  help: {
    open(page: HelpPage): void;
    copyDiagnostic(): void;
    openLogFolder(): void;
    checkUpdates(): void;
  };
  dialogs: AppDialogRequests;
  /** The exports of this project made in this session, and the list to take one up again. */
  exportHistory: { available: boolean; open(): void };
  /** Up to five projects opened lately, most recent first, and how to open one. */
  recent: { projects: { id: string; name: string }[]; open(projectId: string): void };
  /** The view's own switches of the "Affichage" menu. */
  view: {
    showBookmarks: boolean;
    toggleBookmarks(): void;
    fullscreen: boolean;
    toggleFullscreen(): void;
    /** The adaptation workspace is open: the band's global shift is not offered there. */
    adaptation: boolean;
  };
}

/** An item of the menu's own, always enabled. */
function plainItem(label: string, run: () => void): MenuItem {
  return { label, enabled: true, run };
}

export interface MenuItem {
  label: string;
  /** The registry action whose binding the item shows. */
  action?: string;
  enabled: boolean;
  checked?: boolean;
  /** The item changes phrases. */
  edits?: boolean;
  /** The item destroys something (drawn in the danger colour). */
  danger?: boolean;
  /** A hint shown in place of a binding ("Alt+clic"). */
  hint?: string;
  /** Items of a submenu; `run` is then not used. */
  submenu?: MenuItem[];
  run: () => void;
}

export interface Menu {
  label: string;
  items: (MenuItem | 'separator')[];
}

/** An item of the registry action `id`; `extra` adds the menu's own condition. */
function actionItem(id: string, ctx: MenuContext, extra = true, label?: string): MenuItem {
  const action = editorAction(id)!;
  return {
    label: label ?? action.label,
    action: id,
    enabled: extra && actionEnabled(action, ctx.actions),
    run: () => action.perform(ctx.actions),
  };
}

export function editorMenus(ctx: MenuContext): Menu[] {
  const { ui, actions, dialogs, view } = ctx;
  const editor = actions.editor;
  const preview = actions.preview();
  const readOnly = actions.editor.readOnly;
  const adaptation = view.adaptation;
  return [
    {
      label: 'Fichier',
      items: [
        actionItem('new', ctx),
        actionItem('open', ctx, true, 'Ouvrir…'),
        {
          label: 'Projets récents',
          enabled: true,
          submenu:
            ctx.recent.projects.length > 0
              ? ctx.recent.projects.map((p) => plainItem(p.name, () => ctx.recent.open(p.id)))
              : [{ label: 'Aucun projet récent', enabled: false, run: () => {} }],
          run: () => {},
        },
        actionItem('save', ctx, ctx.dirty && !readOnly),
        actionItem('saveAs', ctx, true, 'Enregistrer sous…'),
        {
          label: 'Importer',
          enabled: true,
          submenu: [
            actionItem('importVideo', ctx, true, 'Vidéo…'),
            actionItem('importVideoClip', ctx, !readOnly, 'Extrait de vidéo…'),
            actionItem('importSubtitles', ctx, !readOnly && !adaptation, 'Fichier de sous-titres…'),
            actionItem('importDetx', ctx),
            actionItem('importDialogueSheet', ctx, !readOnly && !preview, 'Fiche de dialogue PDF…'),
            actionItem('importArchive', ctx),
          ],
          run: () => {},
        },
        actionItem('transcribe', ctx, !readOnly && !preview),
        actionItem('generateProxy', ctx, !readOnly),
        actionItem('export', ctx, true, 'Exporter…'),
        actionItem('exportArchive', ctx),
        {
          label: 'Reprendre un export de la session…',
          enabled: ctx.exportHistory.available,
          run: () => ctx.exportHistory.open(),
        },
        actionItem('sendToCloud', ctx),
        actionItem('publishLinks', ctx),
        'separator',
        actionItem('closeProject', ctx),
      ],
    },
    {
      label: 'Édition',
      items: [
        actionItem('undo', ctx, !preview),
        actionItem('redo', ctx, !preview),
        'separator',
        actionItem('selectAll', ctx, !preview),
        actionItem('duplicateLine', ctx, !preview, 'Dupliquer la réplique'),
        actionItem('replace', ctx, true, 'Remplacer…'),
        actionItem('distributeTracks', ctx),
        actionItem('projectBilling', ctx),
        'separator',
        plainItem('Préférences…', () => dialogs.openPreferences()),
      ],
    },
    {
      label: 'Navigation',
      items: [
        actionItem('prevPhrase', ctx),
        actionItem('nextPhrase', ctx),
        actionItem('prevBookmark', ctx, true, 'Plan précédent'),
        actionItem('nextBookmark', ctx, true, 'Plan suivant'),
        actionItem('goToStart', ctx),
        actionItem('goToEnd', ctx),
        actionItem('goToTimecode', ctx, true, 'Aller au timecode…'),
      ],
    },
    {
      label: 'Affichage',
      items: [
        ...PANES.map((pane): MenuItem => ({
          label: PANE_LABELS[pane],
          enabled: !isLastShown(ui.panes, pane),
          checked: ui.panes[pane],
          run: () => ui.setPane(pane, !ui.panes[pane]),
        })),
        {
          label: 'Afficher tous les panneaux',
          enabled: !allPanesShown(ui.panes),
          run: () => ui.showAllPanes(),
        },
        'separator',
        {
          label: 'Afficher les plans',
          enabled: true,
          checked: view.showBookmarks,
          run: () => view.toggleBookmarks(),
        },
        {
          label: 'Décaler la zezera',
          enabled: !view.adaptation && (editor.shifting || !readOnly),
          checked: editor.shifting,
          run: () => {
            if (editor.shifting) {
              editor.commitZezeraShift();
            } else if (editor.beginZezeraShift()) {
              ui.setSplitTool(false);
            }
          },
        },
        {
          label: 'Plein écran',
          enabled: true,
          checked: view.fullscreen,
          run: () => view.toggleFullscreen(),
        },
        'separator',
        {
          label: 'Raccourcis clavier…',
          enabled: true,
          run: () => dialogs.openPreferences('shortcuts'),
        },
      ],
    },
    {
      label: 'Aide',
      items: [
        plainItem('Documentation', () => ctx.help.open('documentation')),
        plainItem('Mon compte…', () => ctx.help.open('account')),
        plainItem('Confidentialité et données…', () => ctx.help.open('privacy')),
        'separator',
        plainItem('Copier le diagnostic', () => ctx.help.copyDiagnostic()),
        plainItem('Ouvrir le dossier des logs', () => ctx.help.openLogFolder()),
        plainItem('Vérifier les mises à jour…', () => ctx.help.checkUpdates()),
        'separator',
        plainItem('Quoi de neuf…', () => (dialogs.whatsNewRequested = true)),
        plainItem('À propos de Velmiran', () => (dialogs.about = true)),
      ],
    },
  ];
}
