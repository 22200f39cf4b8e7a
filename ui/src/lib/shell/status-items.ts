import { DEFAULT_FPS, formatTimecode } from '$lib/document/timecode';
import { frenchNumber } from '$lib/format/numbers';

export type Tone = 'progress' | 'success' | 'error' | 'queued';

/** One running or failed background job of the status bar. */
export interface StatusItem {
  id: string;
  label: string;
  /** 0–100, or null when unknown. */
  progress: number | null;
  tone: Tone;
  active: boolean;
  eta?: string;
}

export const MAX_CHIPS = 3;

/** Error over activity over success over waiting. */
export function overallTone(items: readonly StatusItem[]): Tone {
  if (items.some((item) => item.tone === 'error')) return 'error';
  if (items.some((item) => item.active)) return 'progress';
  if (items.some((item) => item.tone === 'success')) return 'success';
  return 'queued';
}

function rank(item: StatusItem): number {
  if (item.tone === 'error') return 0;
  return item.active ? 1 : 2;
}

/** Errors first, then active items, then the rest, each group in its original order. */
export function orderedItems(items: readonly StatusItem[]): StatusItem[] {
  return [...items].sort((a, b) => rank(a) - rank(b));
}

/** The text of a single item: label, rounded percentage and remaining time when known. */
export function singleItemText(item: StatusItem): string {
  const percent = item.progress === null ? '' : ` · ${Math.round(item.progress)} %`;
  const eta = item.eta ? ` · ${item.eta}` : '';
  return `${item.label}${percent}${eta}`;
}

export interface StatusLayout {
  tone: Tone;
  chips: StatusItem[];
  /** "+N" after the chips, or null when every item has a chip. */
  more: string | null;
}

export function statusLayout(items: readonly StatusItem[]): StatusLayout {
  const ordered = orderedItems(items);
  const rest = ordered.length - MAX_CHIPS;
  return {
    tone: overallTone(items),
    chips: ordered.slice(0, MAX_CHIPS),
    more: rest > 0 ? `+${rest}` : null,
  };
}

/** The background analysis of the open project, while it runs with a known total. */
export function analysisText(check: {
  running: boolean;
  done: number;
  total: number;
}): { text: string; percent: number } | null {
  if (!check.running || check.total <= 0) return null;
  const done = Math.min(check.done, check.total);
  return {
    text: `Analyse grammaire… ${frenchNumber(done)}/${frenchNumber(check.total)}`,
    percent: (done / check.total) * 100,
  };
}

export function dockToggleLabel(expanded: boolean): string {
  return expanded ? 'Réduire les notifications' : 'Afficher les notifications';
}

export interface StatusProject {
  name: string;
  video: { source?: { duration: number; fps: number } };
  timeline: { totalDuration: number };
}

/**
 * The left of the status bar: the project's name, then outside the export view its duration as
 * a timecode (with " · <fps> fps" when the rate is known, in French form: "29,97 fps") and "non enregistré" when it has unsaved
 * changes outside a live collaboration.
 */
export function statusProjectParts(
  project: StatusProject | null,
  options: { dirty: boolean; exportView: boolean; liveCollaboration: boolean },
): string[] {
  if (!project) return ['Velmiran'];
  const parts = [project.name];
  if (!options.exportView) {
    const fps = project.video.source?.fps;
    const known = typeof fps === 'number' && fps > 0;
    const duration = project.video.source?.duration || project.timeline.totalDuration || 0;
    parts.push(
      formatTimecode(duration, known ? fps : DEFAULT_FPS) +
        (known ? ` · ${frenchNumber(fps, 3, 0)} fps` : ''),
    );
  }
  if (options.dirty && !options.liveCollaboration) parts.push('non enregistré');
  return parts;
}
