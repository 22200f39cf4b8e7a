/*
 * What the editor page shows around the band: the side panel's tab, the panes, the open
 * dialogs, the split tool and the phrase opened for typing on the band.
 */
import type { SidePanelTab } from './actions';
import type { ContextEntry } from './context-menus';
import { PANES_STORAGE_KEY, parsePanes, withPane, type Pane, type PaneVisibility } from './panes';
import { phraseLockHooks } from './phrase-locks';

export type EditorDialog = 'goTo' | 'replace' | 'rolePicker' | 'signPicker' | 'distribution' | null;

export interface InlineEdit {
  phraseId: string;
  /** Caret position in the phrase text; the end when null. */
  caret: number | null;
  /** Opened in a read-only project: shown for reading, its text unchanged and no lock held. */
  readOnly: boolean;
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

/** Records a usage event. */
export type TrackEvent = (event: string, properties: Record<string, unknown>) => void;

export class EditorUi {
  readonly #track: TrackEvent;
  readonly #readOnly: () => boolean;
  tab: SidePanelTab = $state('dialogues');
  panes: PaneVisibility = $state(readPanes());
  dialog: EditorDialog = $state(null);
  /** The split tool is on: a click on a phrase cuts its text. */
  splitTool = $state(false);
  inline: InlineEdit | null = $state(null);
  contextMenu: OpenContextMenu | null = $state.raw(null);
  /** Raised to ask the Dialogues list to focus its search field. */
  searchRequest = $state(0);
  /** A new role whose name field the Rôles panel focuses once drawn. */
  focusRoleId: string | null = $state(null);

  constructor(track: TrackEvent = () => {}, readOnly: () => boolean = () => false) {
    this.#track = track;
    this.#readOnly = readOnly;
  }

  setSplitTool(active: boolean): void {
    if (this.splitTool === active) return;
    this.splitTool = active;
    this.#track('editor.tool_changed', { tool: 'split', active });
  }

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

  /** Opens the phrase's text on the band; a reader takes no lock and is refused on none. */
  editPhrase(phraseId: string, caret: number | null = null): void {
    const readOnly = this.#readOnly();
    if (!phraseId || (!readOnly && phraseLockHooks.refuse?.(phraseId))) return;
    const held = this.#heldPhrase();
    if (held && (held !== phraseId || readOnly)) phraseLockHooks.release?.(held);
    this.inline = { phraseId, caret, readOnly };
    if (!readOnly) phraseLockHooks.acquire?.(phraseId);
  }

  /** The phrase whose lock the open text holds. */
  #heldPhrase(): string | null {
    return this.inline && !this.inline.readOnly ? this.inline.phraseId : null;
  }

  openContextMenu(event: MouseEvent, entries: ContextEntry[]): void {
    event.preventDefault();
    this.contextMenu = { entries, x: event.clientX, y: event.clientY };
  }

  closeInline(): void {
    const held = this.#heldPhrase();
    this.inline = null;
    if (held) phraseLockHooks.release?.(held);
  }
}
