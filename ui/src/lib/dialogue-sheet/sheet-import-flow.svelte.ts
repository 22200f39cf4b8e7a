/*
 * The editor's PDF dialogue sheet import: choose the file, read it (an outdated attempt is
 * aborted and its result dropped), review the draft, then add it to the project as one step.
 */
import type { DialogFilter, OpenDialogOptions } from '$lib/bridge/dialog';
import type { ZezeraProject } from '$lib/document/types';
import { readDialogueSheet } from './dialogue-sheet';
import { MAX_PDF_BYTES, startPdfWorker } from './pdf-pages';
import { SheetReadError } from './sheet-errors';
import {
  applyDialogueSheetImport,
  IMPORT_TEXTS,
  prepareDialogueSheetDraft,
  validateDialogueSheetImport,
} from './sheet-import';
import type { SheetDraft } from './sheet-table';

export const SHEET_FILTER: DialogFilter = { name: 'Fiche de dialogue PDF', extensions: ['pdf'] };
export const SCANNED_NOTE =
  'Les documents scannés et les timecodes en images ne sont pas pris en charge dans cette version.';
export const CLOSE_QUESTION = 'Fermer sans importer ? Vos corrections seront perdues.';

export const GUARD_TEXTS = {
  projectChanged: 'Le projet ouvert a changé. Rouvrez l’import dans le projet souhaité.',
  readOnly: 'Ce projet est en lecture seule.',
  notEditing: 'Ouvrez le mode Bande zezera en édition pour importer la fiche PDF.',
};

export interface SheetImportPort {
  choose: (options: OpenDialogOptions) => Promise<string | null>;
  size: (path: string) => Promise<number>;
  readBytes: (path: string) => Promise<Uint8Array>;
  /** The open project, or null. */
  project: () => ZezeraProject | null;
  readOnly: () => boolean;
  /** True in the band's edit mode without an adaptation shown. */
  editing: () => boolean;
  /** False for a shared cloud project, whose duration cannot grow. */
  allowDurationExtension: () => boolean;
  /** Installs the new document as one undo step; false when refused. */
  commit: (next: ZezeraProject) => boolean;
  newId: () => string;
}

export type SheetPhase = 'closed' | 'choosing' | 'reading' | 'review';

export class SheetImportFlow {
  phase: SheetPhase = $state('closed');
  fileName = $state('');
  progress: { page: number; count: number } | null = $state(null);
  error: string | null = $state(null);
  draft: SheetDraft | null = $state.raw(null);
  confirmingClose = $state(false);
  readonly #port: SheetImportPort;
  #projectId: string | null = null;
  #attempt = 0;
  #reading: AbortController | null = null;

  constructor(port: SheetImportPort) {
    this.#port = port;
  }

  /** Opens the dialog on the open project; the PDF worker loads while a file is chosen. */
  open(): void {
    startPdfWorker();
    this.#projectId = this.#port.project()?.metadata.id ?? null;
    this.phase = 'choosing';
    this.error = null;
    this.draft = null;
    this.confirmingClose = false;
  }

  /** Asks for a PDF and reads it; a newer choice or closing drops this one. */
  async choose(): Promise<void> {
    const path = await this.#port.choose({
      title: 'Importer une fiche PDF',
      filters: [SHEET_FILTER],
    });
    if (!path) return;
    await this.read(path);
  }

  async read(path: string): Promise<void> {
    this.#reading?.abort();
    const controller = new AbortController();
    this.#reading = controller;
    const attempt = ++this.#attempt;
    const current = () => attempt === this.#attempt;
    this.fileName = path.split(/[\\/]/).pop() ?? path;
    this.error = null;
    this.draft = null;
    this.progress = null;
    this.phase = 'reading';
    try {
      if ((await this.#port.size(path)) > MAX_PDF_BYTES) throw new SheetReadError('too-large');
      const bytes = await this.#port.readBytes(path);
      if (!current()) return;
      const draft = await readDialogueSheet(bytes, controller.signal, (page, count) => {
        if (current()) this.progress = { page, count };
      });
      if (!current()) return;
      const project = this.#port.project();
      this.draft = prepareDialogueSheetDraft(draft, project?.roles ?? []);
      this.phase = 'review';
    } catch (err) {
      if (!current() || (err as Error).name === 'AbortError') return;
      console.warn('[pdf-sheet] lecture impossible:', err);
      this.error =
        err instanceof Error && err.message ? err.message : new SheetReadError('other').message;
      this.phase = 'choosing';
    }
  }

  /** The review's blocking messages for the current draft. */
  blocking(): string[] {
    const project = this.#port.project();
    if (!project || !this.draft) return [];
    return validateDialogueSheetImport(project, this.draft, this.#port.allowDurationExtension());
  }

  /** Adds the draft to the project; the draft stays open when refused. */
  confirm(): boolean {
    const project = this.#port.project();
    if (!this.draft || !project) return false;
    const refusal =
      project.metadata.id !== this.#projectId
        ? GUARD_TEXTS.projectChanged
        : this.#port.readOnly()
          ? GUARD_TEXTS.readOnly
          : !this.#port.editing()
            ? GUARD_TEXTS.notEditing
            : null;
    if (refusal) {
      this.error = refusal;
      return false;
    }
    try {
      const next = applyDialogueSheetImport(
        project,
        this.draft,
        this.#port.allowDurationExtension(),
        this.#port.newId,
      );
      if (!this.#port.commit(next)) throw new Error('');
    } catch (err) {
      this.error = (err as Error).message || IMPORT_TEXTS.failed;
      return false;
    }
    this.#finish();
    return true;
  }

  edit(draft: SheetDraft): void {
    this.draft = draft;
  }

  /** Closing with a draft asks first. */
  requestClose(): void {
    if (this.draft) this.confirmingClose = true;
    else this.#finish();
  }

  close(): void {
    this.#finish();
  }

  #finish(): void {
    this.#attempt++;
    this.#reading?.abort();
    this.#reading = null;
    this.phase = 'closed';
    this.draft = null;
    this.progress = null;
    this.error = null;
    this.confirmingClose = false;
  }
}
