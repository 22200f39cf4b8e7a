import { savedForm, type ZezeraProject } from '$lib/document';
import { CloudCapabilityError } from './errors';

/*
 * What of a project leaves the machine: the prepared document (no recorded takes, no local
 * paths of this device), the fingerprint of the owner's private fields, and the refusal of
 * multilingual projects.
 */

type Json = Record<string, unknown>;

export const MULTILINGUAL_MESSAGE =
  'Ce projet multilingue ne peut pas encore être envoyé au cloud. Exportez une version en projet autonome pour travailler sur une copie locale.';

function without(record: unknown, keys: readonly string[]): Json {
  const copy: Json = { ...(record as Json) };
  for (const key of keys) delete copy[key];
  return copy;
}

/** The last path component, trimmed; undefined when empty, "." or "..". */
function lastComponent(path: string): string | undefined {
  const last = path.split(/[\\/]/).pop()?.trim() ?? '';
  return last === '' || last === '.' || last === '..' ? undefined : last;
}

/** The document as sent to the cloud (dates become ISO texts when serialised). */
export function prepareDocument(project: ZezeraProject): Json {
  const { dubbing: _dubbing, ...saved } = savedForm(project) as unknown as Json;
  const prepared: Json = {
    ...saved,
    metadata: without(saved.metadata, ['lastSavePath', 'appDataPath', 'status']),
    video: without(saved.video, ['proxy']),
  };
  const exported = saved.export as Json | undefined;
  if (exported && typeof exported.outputFilename === 'string') {
    const name = lastComponent(exported.outputFilename);
    prepared.export = name
      ? { ...exported, outputFilename: name }
      : without(exported, ['outputFilename']);
  }
  return prepared;
}

const SHARED_TOP = [
  'adaptation',
  'phrases',
  'roles',
  'bookmarks',
  'customSigns',
  'loops',
  'roleCategories',
];
const SHARED_METADATA = ['name', 'author', 'description', 'updatedAt'];
const SHARED_TIMELINE = [
  'startTimecodeOffset',
  'tracks',
  'playheadPosition',
  'zoom',
  'pixelsPerSecond',
  'scrollPosition',
  'selectedPhraseId',
  'activeRoleId',
  'activeTrackId',
  'waveform',
];
const SHARED_VIDEO = ['currentTime', 'isPlaying', 'isMuted', 'volume', 'playbackSpeed'];

/** The JSON text of the owner's private fields: what no operation of the room carries. */
export function privateFingerprint(prepared: Json): string {
  const rest = without(prepared, SHARED_TOP);
  rest.metadata = without(prepared.metadata, SHARED_METADATA);
  if (prepared.timeline !== undefined) rest.timeline = without(prepared.timeline, SHARED_TIMELINE);
  if (prepared.video !== undefined) rest.video = without(prepared.video, SHARED_VIDEO);
  return JSON.stringify(rest);
}

function majorVersion(project: ZezeraProject): number {
  const major = Number(String(project.metadata.version ?? '').split('.')[0]);
  return Number.isFinite(major) ? major : 0;
}

/** Remembers, for the page's life, the projects that were once multilingual. */
export class MultilingualGuard {
  readonly #seen = new Set<string>();

  /** Throws "UNSUPPORTED_CAPABILITY" for a project that is or was multilingual. */
  check(project: ZezeraProject): void {
    const id = project.metadata.id;
    if (project.adaptation != null || majorVersion(project) >= 3) this.#seen.add(id);
    if (this.#seen.has(id))
      throw new CloudCapabilityError('UNSUPPORTED_CAPABILITY', MULTILINGUAL_MESSAGE);
  }
}

/**
 * For a member, the owner's media paths moved to this machine: `<appData>/media/stems/<id>/<name>`,
 * with "\" when the app data path has "\" and no "/". An unsafe project id or last component
 * empties the path (a source then loses it).
 */
export function relocateMemberMedia(document: Json, appDataDir: string, projectId: string): Json {
  const audio = document.audio as Json | undefined;
  if (!audio) return document;
  const separator = appDataDir.includes('\\') && !appDataDir.includes('/') ? '\\' : '/';
  const safeId = !/[\\/]|\.\./.test(projectId) && projectId !== '';
  const moved = (path: unknown): string => {
    const name = typeof path === 'string' ? lastComponent(path) : undefined;
    if (!safeId || !name || path === '') return '';
    return [appDataDir, 'media', 'stems', projectId, name].join(separator);
  };
  const stems = Array.isArray(audio.stems)
    ? audio.stems.map((stem: Json) => ({ ...stem, filePath: moved(stem.filePath) }))
    : audio.stems;
  const sources = Array.isArray(audio.sources)
    ? audio.sources.map((source: Json) => {
        if (!('filePath' in source)) return source;
        const filePath = moved(source.filePath);
        return filePath ? { ...source, filePath } : without(source, ['filePath']);
      })
    : audio.sources;
  return { ...document, audio: { ...audio, stems, sources } };
}
