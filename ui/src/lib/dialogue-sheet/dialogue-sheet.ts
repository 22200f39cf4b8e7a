/* Reading a PDF dialogue sheet into a draft to review. */
import { readPdfPages } from './pdf-pages';
import { sheetDraft, type SheetDraft } from './sheet-table';

/** The draft of the sheet in `bytes`; reports (page done, page count) and stops on `signal`. */
export async function readDialogueSheet(
  bytes: Uint8Array,
  signal?: AbortSignal,
  progress?: (done: number, count: number) => void,
): Promise<SheetDraft> {
  return sheetDraft(await readPdfPages(bytes, signal, progress));
}
