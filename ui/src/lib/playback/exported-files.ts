/** The list of files an export wrote: runs of one loop, labels and durations. */
import { minutesText } from './transport';

export interface ExportedFile {
  path: string;
  /** The loop the file was cut from (0 for the first), when the export went loop by loop. */
  loopIndex: number | null;
  loopLabel: string | null;
  /** Seconds; 0 when unknown. */
  durationSec: number;
}

export interface ExportedRun {
  /** The loop's label heading the run, null when the files carry no loop. */
  heading: string | null;
  items: { index: number; file: ExportedFile }[];
}

export function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? '';
}

/** The loop label, else "Boucle <n>", else the file name, else "-". */
export function exportedLabel(file: ExportedFile): string {
  if (file.loopLabel) return file.loopLabel;
  if (typeof file.loopIndex === 'number') return `Boucle ${file.loopIndex + 1}`;
  return fileName(file.path) || '-';
}

/** "mm:ss", "--:--" when the length is 0 or unknown. */
export function exportedDuration(seconds: number): string {
  return !Number.isFinite(seconds) || seconds <= 0 ? '--:--' : minutesText(seconds);
}

/** "01", "02"…: the file's place in the list. */
export const exportedNumber = (index: number) => String(index + 1).padStart(2, '0');

/** Files in runs of the same loop, each headed by the loop's label; one run without loops. */
export function exportedRuns(files: ExportedFile[]): ExportedRun[] {
  const runs: ExportedRun[] = [];
  files.forEach((file, index) => {
    const loop = typeof file.loopIndex === 'number' ? file.loopIndex : null;
    const last = runs.at(-1);
    const lastLoop = last?.items[0].file.loopIndex ?? null;
    if (last && lastLoop === loop) last.items.push({ index, file });
    else
      runs.push({ heading: loop === null ? null : exportedLabel(file), items: [{ index, file }] });
  });
  return runs;
}
