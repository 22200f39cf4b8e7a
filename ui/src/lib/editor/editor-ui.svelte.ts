/*
 * What the editor page shows around the band: the side panel's tab, the panes, the open
 * dialogs, the split tool and the phrase opened for typing on the band.
 */
import type { SidePanelTab } from './actions';
import type { ContextEntry } from './context-menus';
import { PANES_STORAGE_KEY, parsePanes, withPane, type Pane, type PaneVisibility } from './panes';
import { phraseLockHooks } from './phrase-locks';

export type EditorDialog = 'goTo' | 'replace' | 'rolePicker' | 'signPicker' | null;

export interface InlineEdit {
  phraseId: string;
  /** Caret position in the phrase text; the end when null. */
  caret: number | null;
}

function readPanes(): PaneVisibility {
  try {
    return parsePanes(localStorage.getItem(PANES_STORAGE_KEY));
  } catch {
    return parsePanes(null);
  }
}

export interface OpenContextMenu {
  entries: ContextEntry[];
  x: number;
  y: number;
}

export class EditorUi {
  tab: SidePanelTab = $state('dialogues');
  panes: PaneVisibility = $state(readPanes());
  dialog: EditorDialog = $state(null);
  splitTool = $state(false);
  inline: InlineEdit | null = $state(null);
  contextMenu: OpenContextMenu | null = $state.raw(null);
  /** Raised to ask the Dialogues list to focus its search field. */
  searchRequest = $state(0);

  openPanel(tab: SidePanelTab): void {
    this.tab = tab;
    this.setPane('sidePanel', true);
  }

  setPane(pane: Pane, shown: boolean): void {
    const next = withPane(this.panes, pane, shown);
    if (next === this.panes) return;
    this.panes = next;
    this.#storePanes();
  }

  showAllPanes(): void {
    this.panes = parsePanes(null);
    this.#storePanes();
  }

  #storePanes(): void {
    try {
      localStorage.setItem(PANES_STORAGE_KEY, JSON.stringify(this.panes));
    } catch {
      // The panes stay as they are for this session.
    }
  }

  focusPhraseSearch(): void {
    this.searchRequest++;
  }

  editPhrase(phraseId: string, caret: number | null = null): void {
    if (!phraseId || phraseLockHooks.refuse?.(phraseId)) return;
    const previous = this.inline?.phraseId;
    if (previous && previous !== phraseId) phraseLockHooks.release?.(previous);
    this.inline = { phraseId, caret };
    phraseLockHooks.acquire?.(phraseId);
  }

  openContextMenu(event: MouseEvent, entries: ContextEntry[]): void {
    event.preventDefault();
    this.contextMenu = { entries, x: event.clientX, y: event.clientY };
  }

  closeInline(): void {
    const previous = this.inline?.phraseId;
    this.inline = null;
    if (previous) phraseLockHooks.release?.(previous);
  }
}
