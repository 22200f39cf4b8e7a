/*
 * The file choosers of the library's "Ouvrir / importer", also reached from the editor's
 * "Fichier" menu: each resolves to the chosen path (null when cancelled), which the caller
 * hands to `outsideFiles.handle`.
 */
import { open as openDialog } from '$lib/bridge/dialog';
import { DETX_FILE_FILTER, DETX_OPEN_FILTER } from '$lib/detx/detx-import.svelte';
import { preferences } from '$lib/settings';
import { ARCHIVE_FILTER } from './archive-names';
import { archives } from './services';

function choose(title: string, filter: { name: string; extensions: string[] }) {
  return openDialog({
    title,
    defaultPath: preferences.values.defaultProjectsDir ?? undefined,
    filters: [filter],
  }).catch(() => null);
}

/** A project file or a DETX file to open. */
export const chooseProjectFile = () => choose('Ouvrir un projet…', DETX_OPEN_FILTER);

export const chooseDetxFile = () => choose('Importer un DETX…', DETX_FILE_FILTER);

/** An archive to import; none while another archive operation runs. */
export async function chooseArchive(): Promise<string | null> {
  if (archives.state.active) return null;
  return choose('Importer une archive…', ARCHIVE_FILTER);
}
