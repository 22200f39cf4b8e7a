/*
 * The printed documents written into the export folder: the croisillé (RTF or PDF), the fee
 * summary and the timecode sheets. Nothing is written when the document would be empty.
 */
import type { ZezeraProject } from '$lib/document/types';
import type { ExportedFile, ExportResult } from '$lib/export/export-state.svelte';
import { ExportOutputDirMissingError, joinPath, slugify } from '$lib/export/names';
import { croisille, fileSafeName, hasIncludedPhrases, type CroisilleScope } from './croisille';
import { croisillePdf } from './croisille-pdf';
import { croisilleRtf } from './croisille-rtf';
import { feeSummary, sheetsByPerformer, timecodeSheets, type TimecodeSheet } from './fees';
import { feeSummaryPdf, timecodeSheetsPdf } from './fees-pdf';

export interface DocumentPort {
  exists(path: string): Promise<boolean>;
  writeBytes(path: string, bytes: Uint8Array): Promise<void>;
  /** The project's JPEG thumbnail, or null (any failure means no picture). */
  thumbnail(project: ZezeraProject): Promise<Uint8Array | null>;
  now(): Date;
}

export type RepliquesSplit = 'single' | 'role' | 'performer';

/** The base name of the documents: the output name made safe, the name's slug, or "zezera". */
export function documentBaseName(project: ZezeraProject): string {
  return (
    fileSafeName(project.export.outputFilename ?? '') || slugify(project.metadata.name) || 'zezera'
  );
}

const EMPTY: ExportResult = { files: [], directory: null };

function fileOf(path: string, loopLabel: string | null = null): ExportedFile {
  return { path, loopLabel, loopIndex: null, durationSec: 0 };
}

async function checkedFolder(port: DocumentPort, folder: string): Promise<void> {
  if (!(await port.exists(folder))) throw new ExportOutputDirMissingError(folder);
}

export async function exportCroisille(
  port: DocumentPort,
  project: ZezeraProject,
  scope: CroisilleScope,
  format: 'rtf' | 'pdf',
  folder: string,
): Promise<ExportResult> {
  await checkedFolder(port, folder);
  const c = croisille(project, scope);
  if (!hasIncludedPhrases(c)) return EMPTY;
  const path = joinPath(folder, `${documentBaseName(project)}.${format}`);
  const bytes =
    format === 'rtf'
      ? new TextEncoder().encode(croisilleRtf(c, port.now()))
      : await croisillePdf(c, await port.thumbnail(project).catch(() => null), port.now());
  await port.writeBytes(path, bytes);
  return { files: [fileOf(path)], directory: null };
}

export async function exportCachets(
  port: DocumentPort,
  project: ZezeraProject,
  folder: string,
): Promise<ExportResult> {
  await checkedFolder(port, folder);
  const summary = feeSummary(project);
  if (summary.roleCount === 0) return EMPTY;
  const path = joinPath(folder, `${documentBaseName(project)}-cachets.pdf`);
  const rate = project.billing?.defaultLineRate ?? null;
  await port.writeBytes(
    path,
    await feeSummaryPdf(project.metadata.name, rate, summary, port.now()),
  );
  return { files: [fileOf(path)], directory: null };
}

interface SheetFile {
  suffix: string;
  label: string;
  sheets: TimecodeSheet[];
}

function splitFiles(project: ZezeraProject, split: RepliquesSplit): SheetFile[] {
  if (split === 'role') {
    return timecodeSheets(project).map((s) => ({
      suffix: slugify(s.roleName) || 'role',
      label: s.roleName,
      sheets: [s],
    }));
  }
  return sheetsByPerformer(project).map(([performer, sheets]) => ({
    suffix: performer === null ? 'sans-comedien' : slugify(performer) || 'comedien',
    label: performer ?? 'Sans comédien',
    sheets,
  }));
}

export async function exportRepliques(
  port: DocumentPort,
  project: ZezeraProject,
  options: { split: RepliquesSplit },
  folder: string,
): Promise<ExportResult> {
  await checkedFolder(port, folder);
  const base = documentBaseName(project);
  const name = project.metadata.name;
  if (options.split === 'single') {
    const sheets = timecodeSheets(project);
    if (sheets.length === 0) return EMPTY;
    const path = joinPath(folder, `${base}-repliques.pdf`);
    await port.writeBytes(path, await timecodeSheetsPdf(name, sheets));
    return { files: [fileOf(path)], directory: null };
  }
  const files: ExportedFile[] = [];
  const used = new Set<string>();
  for (const file of splitFiles(project, options.split)) {
    let stem = `${base}-repliques-${file.suffix}`;
    for (let n = 2; used.has(stem); n++) stem = `${base}-repliques-${file.suffix}-${n}`;
    used.add(stem);
    const path = joinPath(folder, `${stem}.pdf`);
    await port.writeBytes(path, await timecodeSheetsPdf(name, file.sheets));
    files.push(fileOf(path, file.label));
  }
  return { files, directory: files.length > 1 ? folder : null };
}
