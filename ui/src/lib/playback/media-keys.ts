/**
 * The media a project player's plans name, registered with its engine player: local files by
 * path, online renditions of the cloud bundle ("cloud:<file>") by file name, each in batches
 * of 128; the engine answers the key it knows each one by.
 */
import type { PlayerEngine, ProjectPlan } from './audio-engine';
import { CLOUD_KEY } from './mix-plan';

const REGISTER_BATCH = 128;
const CLOUD_UNAVAILABLE = 'La version du média en ligne est indisponible. Rouvrez le projet.';

export class MediaKeys {
  readonly #keys = new Map<string, string>();

  /** The engine's key of a plan's media key ("" when not registered). */
  engineKey(mediaKey: string): string {
    return this.#keys.get(mediaKey) ?? '';
  }

  /**
   * Registers the media of `plan` not yet known, local files first; false when `healthy` stopped
   * holding between batches (the player failed or was closed). Answers how many were new.
   */
  async register(
    engine: PlayerEngine,
    player: string,
    plan: ProjectPlan,
    bundle: string | null,
    healthy: () => boolean,
  ): Promise<number | false> {
    const unknown = [...new Set(plan.sources.map((s) => s.mediaKey))].filter(
      (key) => !this.#keys.has(key),
    );
    const cloud = unknown.filter((key) => key.startsWith(CLOUD_KEY));
    const local = unknown.filter((key) => !key.startsWith(CLOUD_KEY));
    if (cloud.length > 0 && !bundle) {
      throw { code: 'mediaUnauthorized', message: CLOUD_UNAVAILABLE };
    }
    for (let i = 0; i < local.length; i += REGISTER_BATCH) {
      const answer = await engine.register(player, local.slice(i, i + REGISTER_BATCH));
      if (!healthy()) return false;
      for (const [path, key] of Object.entries(answer)) this.#keys.set(path, key);
    }
    const files = cloud.map((key) => key.slice(CLOUD_KEY.length));
    for (let i = 0; i < files.length; i += REGISTER_BATCH) {
      const batch = files.slice(i, i + REGISTER_BATCH);
      const answer = await engine.registerCloud(player, bundle as string, batch);
      if (!healthy()) return false;
      for (const [file, key] of Object.entries(answer)) this.#keys.set(CLOUD_KEY + file, key);
    }
    return unknown.length;
  }
}
