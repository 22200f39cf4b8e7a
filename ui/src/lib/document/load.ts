import { jsonErrorText } from '$lib/bridge/errors';
import { ProjectLoadError } from './errors';
import {
  migrateProject,
  migrateProjectAsync,
  type AsyncMigrateOptions,
  type MigrateOptions,
} from './migrate';
import { LOAD_MESSAGES, type LoadContext } from './structure';
import type { ZezeraProject } from './types';

function parseJson(text: string, context: LoadContext | undefined): unknown {
  try {
    return JSON.parse(text);
  } catch (error) {
    const detail = jsonErrorText(error);
    throw new ProjectLoadError(
      'invalid-json',
      LOAD_MESSAGES[context ?? 'file'].invalidJson + detail,
      {
        cause: error,
      },
    );
  }
}

/**
 * A `.zezera` text as a current document: parse, version check, structure check, migration.
 * Throws a `ProjectLoadError` whose message is the French text for the user.
 */
export function parseProject(text: string, options: MigrateOptions = {}): ZezeraProject {
  return migrateProject(parseJson(text, options.context), options);
}

/** `parseProject` that yields to the page while migrating and can be aborted. */
export async function loadProject(
  text: string,
  options: AsyncMigrateOptions = {},
): Promise<ZezeraProject> {
  options.signal?.throwIfAborted();
  return migrateProjectAsync(parseJson(text, options.context), options);
}
