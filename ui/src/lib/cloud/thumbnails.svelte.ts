import type { SyncRole } from '$lib/projects';

/*
 * The thumbnails of cloud projects: the library fetches each listed project's picture once per
 * page life (a member always, an owner only without a picture of its own), and opening a cloud
 * project hands the picture over (the owner uploads it when the service has none, a member
 * downloads it), and a new picture the owner's editor makes goes online. A download that changed
 * the picture raises the project's revision, so that the library shows it again. Every hand-off
 * is best effort: failures are only logged.
 */

/** File systems that keep modification times in whole seconds write them this much earlier. */
export const MTIME_SLACK_MS = 2_000;

export interface ThumbnailPorts {
  /** The native download into the thumbnail cache. */
  download: (projectId: string) => Promise<{ ok: boolean; changed: boolean }>;
  /** The owner's upload, with the bundle's key; nothing is sent while no bundle is ready. */
  upload: (projectId: string) => Promise<void>;
  /** Whether the service holds a thumbnail: null when it cannot say. */
  online: (projectId: string) => Promise<boolean | null>;
  /** Whether this machine has a thumbnail of its own. */
  hasLocal: (projectId: string) => Promise<boolean>;
  log?: Pick<Console, 'warn'>;
}

const DOWNLOAD_FAILED = '[cloud-thumbnail] téléchargement de la vignette échoué (best-effort):';
const UPLOAD_FAILED = '[cloud-thumbnail] upload de la vignette échoué (best-effort):';

const isMember = (role: SyncRole | null | undefined) => role === 'editor' || role === 'viewer';

export class CloudThumbnails {
  /** Project id → a counter raised when its downloaded thumbnail changed. */
  revision: Record<string, number> = $state({});
  readonly #p: ThumbnailPorts;
  readonly #listed = new Set<string>();
  readonly #opening = new Map<string, Promise<void>>();

  constructor(ports: ThumbnailPorts) {
    this.#p = ports;
  }

  /** True when the picture was downloaded; a change raises the revision. */
  async #download(projectId: string): Promise<boolean> {
    try {
      const result = await this.#p.download(projectId);
      if (result.ok && result.changed) {
        this.revision[projectId] = (this.revision[projectId] ?? 0) + 1;
      }
      return result.ok;
    } catch (error) {
      this.#p.log?.warn(DOWNLOAD_FAILED, error);
      return false;
    }
  }

  /** The library's pass over its cloud projects: each at most once per page life. */
  async listed(projects: readonly { id: string; role: SyncRole | null }[]): Promise<void> {
    const fresh = projects.filter((project) => !this.#listed.has(project.id));
    for (const project of fresh) this.#listed.add(project.id);
    await Promise.all(
      fresh.map(async ({ id, role }) => {
        if (isMember(role) || !(await this.#p.hasLocal(id).catch(() => false))) {
          await this.#download(id);
        }
      }),
    );
  }

  /** A project the user just joined: its picture, at once. */
  async joined(projectId: string): Promise<void> {
    this.#listed.add(projectId);
    await this.#download(projectId);
  }

  /**
   * The editor made the project's thumbnail (its file written at `written`, null when unknown,
   * asked for at `askedAt`): an owner's new picture goes online; one left as it was does not,
   * and a member never sends any. `role` is null for a project that is not in the cloud.
   */
  async made(
    projectId: string,
    role: SyncRole | null,
    written: number | null,
    askedAt: number,
  ): Promise<void> {
    if (role === null || isMember(role)) return;
    if (written !== null && written < askedAt - MTIME_SLACK_MS) return;
    await this.#p.upload(projectId).catch((error) => this.#p.log?.warn(UPLOAD_FAILED, error));
  }

  /** Opening a durable cloud project: one run per project at a time. */
  opened(projectId: string, role: SyncRole | null): Promise<void> {
    const running = this.#opening.get(projectId);
    if (running) return running;
    const run = this.#handOver(projectId, role).finally(() => this.#opening.delete(projectId));
    this.#opening.set(projectId, run);
    return run;
  }

  async #handOver(projectId: string, role: SyncRole | null): Promise<void> {
    if (isMember(role)) {
      await this.#download(projectId);
      return;
    }
    if ((await this.#p.online(projectId).catch(() => null)) !== false) return;
    await this.#p.upload(projectId).catch((error) => this.#p.log?.warn(UPLOAD_FAILED, error));
  }
}
