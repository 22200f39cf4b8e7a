import type { ZezeraProject } from '$lib/document';
import type { ProjectRecord, ProjectsIndex, SyncRole } from '$lib/projects';
import type { CloudKnowledge } from '$lib/library/places';
import { CloudNamePushError, CloudOfflineError, CloudVersionConflictError } from './errors';
import { MultilingualGuard, prepareDocument, privateFingerprint } from './prepare';
import type { CloudProject, CloudProjectsApi, CloudProjectSummary } from './projects-api';

/*
 * What the page knows of its cloud projects (`cloudSync`) and the operations that keep the
 * projects index, the library and the service in step: the account's list mirrored into
 * projects.db, sending a project to the cloud, versioned saves with their conflict, withdrawal.
 */

export type CloudStatus = 'synced' | 'syncing' | 'conflict' | 'offline' | 'error';

export const MIRROR_ACCOUNT_KEY = 'velmiran:cloud-mirror-account';
export const SAVE_THROTTLE_MS = 15_000;
export const CLOUD_TEXTS = {
  promoted: 'Projet mis dans le cloud.',
  promoteFailed: 'Échec de la mise en cloud.',
  withdrawn: 'Projet retiré du cloud. Il reste disponible sur cet appareil.',
  withdrawFailed: 'Échec du retrait du cloud. Réessayez une fois reconnecté.',
  openOffline: 'Reconnexion requise pour ouvrir ce projet cloud.',
  renameNotSent:
    "Le projet a été renommé sur cet appareil, mais le nouveau nom n'a pas pu être envoyé au cloud. Il sera rétabli au prochain rafraîchissement : réessayez une fois reconnecté.",
  syncFailed: 'Échec de la synchronisation. Vérifiez votre connexion et réessayez.',
} as const;

type IndexPort = Pick<
  ProjectsIndex,
  | 'getCloudProjects'
  | 'getProjectById'
  | 'createProject'
  | 'updateProject'
  | 'markProjectCloud'
  | 'updateCloudVersion'
  | 'clearCloud'
  | 'deleteProject'
  | 'setProjectSeries'
>;

export interface CloudSyncPorts {
  api: CloudProjectsApi;
  index: IndexPort;
  /** The library's in-memory list. */
  list: {
    projects(): readonly ProjectRecord[];
    upsert(record: ProjectRecord): void;
    remove(id: string): void;
    /** Puts these rows at the front of the list. */
    toFront(records: readonly ProjectRecord[]): void;
  };
  /** The signed-in account's e-mail, null when signed out. */
  email: () => string | null;
  /** The library's cache of project members, emptied with the account's cloud state. */
  members?: { reset(): void; forget(projectId: string): void };
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  deleteThumbnail: (projectId: string) => Promise<unknown>;
  /** The project's working copy written from the cloud document, answering its path. */
  writeWorkingCopy: (
    projectId: string,
    document: Record<string, unknown>,
    role: SyncRole,
  ) => Promise<string>;
  /** The local fields kept from an existing working copy, null when there is none. */
  readLocalFields: (path: string) => Promise<{ status?: string; dubbing?: unknown } | null>;
  /** Media preparation after a project went to the cloud. */
  kickMedia?: (document: ZezeraProject) => void;
  readOnly?: () => boolean;
  /** Whether the project's collaboration room is live (shared content travels as operations). */
  roomLive?: (projectId: string) => boolean;
  now?: () => number;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
  log?: Pick<Console, 'info' | 'warn' | 'error'>;
}

/** A change of the private fields waits this long for the next one before it is pushed. */
export const PRIVATE_PUSH_DELAY_MS = 1_500;

export class CloudSync implements CloudKnowledge {
  statusById: Record<string, CloudStatus> = $state({});
  cloudIds: Record<string, true> = $state({});
  cloudReachable = $state(true);
  conflict: { open: boolean; projectId: string | null; serverVersion: number | null } = $state({
    open: false,
    projectId: null,
    serverVersion: null,
  });
  roleById: Record<string, SyncRole> = $state({});
  lastSyncAt: Record<string, number> = $state({});
  pendingOpsById: Record<string, number> = $state({});
  cloudListRevision = $state(0);

  readonly guard = new MultilingualGuard();
  readonly #p: CloudSyncPorts;
  readonly #lastPushStart = new Map<string, number>();
  readonly #pushes = new Map<string, Promise<void>>();
  readonly #pushedFingerprint = new Map<string, string>();
  readonly #scheduledPush = new Map<
    string,
    { fingerprint: string; document: ZezeraProject; timer: unknown }
  >();
  readonly #runningPush = new Map<string, Promise<boolean>>();
  /** Automatic saves held back by the throttle, pushed when it ends. */
  readonly #deferredSave = new Map<string, { document: ZezeraProject; timer: unknown }>();
  /** Bumped by every account reset: a refresh of an older epoch stops. */
  #epoch = 0;
  #refresh: { email: string; run: Promise<void> } | null = null;
  #refreshQueue: Promise<void> = Promise.resolve();

  constructor(ports: CloudSyncPorts) {
    this.#p = ports;
  }

  #now(): number {
    return (this.#p.now ?? Date.now)();
  }

  // ---- the state operations

  markCloud(projectId: string, role: SyncRole = 'owner'): void {
    this.cloudIds[projectId] = true;
    this.statusById[projectId] ??= 'synced';
    this.roleById[projectId] = role;
  }

  setStatus(projectId: string, status: CloudStatus): void {
    this.statusById[projectId] = status;
    if (status === 'synced') this.lastSyncAt[projectId] = this.#now();
  }

  /** The project's changes reached the service (its room acknowledged the last of them). */
  noteSynced(projectId: string): void {
    this.lastSyncAt[projectId] = this.#now();
  }

  getStatus(projectId: string): CloudStatus | null {
    return this.statusById[projectId] ?? null;
  }

  isCloud(projectId: string): boolean {
    return this.cloudIds[projectId] === true;
  }

  cloudRole(projectId: string): SyncRole | null {
    return this.isCloud(projectId) ? (this.roleById[projectId] ?? 'owner') : null;
  }

  /**
   * The role of a project the editor opens: the one known here, else the index row's, the row
   * then marking the project in the cloud when it says so; null for a project not in the cloud.
   */
  async roleOnOpening(projectId: string): Promise<SyncRole | null> {
    if (this.roleById[projectId]) return this.roleById[projectId];
    const row = await this.#p.index.getProjectById(projectId).catch(() => null);
    if (!this.roleById[projectId] && (row?.isCloud || row?.syncRole))
      this.markCloud(projectId, row.syncRole ?? 'owner');
    return this.cloudRole(projectId);
  }

  /** True for a local project, and for a cloud one owned here (or of unknown role). */
  isProjectOwner(projectId: string): boolean {
    return !this.isCloud(projectId) || (this.roleById[projectId] ?? 'owner') === 'owner';
  }

  isCloudProjectDurable(record: ProjectRecord | null, projectId: string): boolean {
    return this.isCloud(projectId) || record?.isCloud === true || record?.syncRole !== undefined;
  }

  openConflict(projectId: string, serverVersion: number): void {
    this.conflict = { open: true, projectId, serverVersion };
  }

  conflictShownFor(projectId: string): boolean {
    return this.conflict.open && this.conflict.projectId === projectId;
  }

  closeConflict(): void {
    this.conflict = { ...this.conflict, open: false };
  }

  setPendingOps(projectId: string, count: number): void {
    this.pendingOpsById[projectId] = count;
  }

  clearPendingOps(projectId: string): void {
    delete this.pendingOpsById[projectId];
  }

  resetCloudAccountState(): void {
    this.#epoch++;
    for (const id of [...this.#deferredSave.keys()]) this.#cancelDeferredSave(id);
    this.statusById = {};
    this.roleById = {};
    this.lastSyncAt = {};
    this.pendingOpsById = {};
    this.conflict = { open: false, projectId: null, serverVersion: null };
    this.#p.members?.reset();
  }

  resetCloudState(): void {
    this.resetCloudAccountState();
    this.cloudIds = {};
    this.cloudReachable = true;
  }

  forgetCloud(projectId: string): void {
    delete this.cloudIds[projectId];
    delete this.statusById[projectId];
    delete this.roleById[projectId];
    delete this.lastSyncAt[projectId];
    delete this.pendingOpsById[projectId];
    this.#p.members?.forget(projectId);
    if (this.conflict.projectId === projectId) this.closeConflict();
  }

  // ---- the account's list mirrored into the index

  /** One refresh per account at a time: the same account joins, another waits its turn. */
  refreshCloudList(): Promise<void> {
    const email = this.#p.email() ?? '';
    if (this.#refresh && this.#refresh.email === email) return this.#refresh.run;
    const run = this.#refreshQueue.then(() => this.#mirror(email));
    const entry = { email, run };
    this.#refresh = entry;
    this.#refreshQueue = run.catch(() => {});
    void run
      .catch(() => {})
      .finally(() => {
        if (this.#refresh === entry) this.#refresh = null;
      });
    return run;
  }

  #mirroredHere(row: ProjectRecord, email: string): boolean {
    if (row.mirrorAccount) return row.mirrorAccount === email;
    return this.#p.storage?.getItem(MIRROR_ACCOUNT_KEY) === email;
  }

  async #mirror(email: string): Promise<void> {
    const epoch = this.#epoch;
    const current = () => epoch === this.#epoch && (this.#p.email() ?? '') === email;
    let changed = false;
    const rows = await this.#p.index.getCloudProjects();
    for (const row of rows) {
      this.cloudIds[row.id] = true;
      this.statusById[row.id] ??= 'synced';
      if (row.syncRole) this.roleById[row.id] = row.syncRole;
    }
    if (!email || !current()) return;
    let summaries;
    try {
      summaries = await this.#p.api.list();
    } catch (error) {
      if (current()) this.cloudReachable = false;
      throw error;
    }
    if (!current()) return;
    this.cloudReachable = true;
    const listed = new Set<string>();
    const fresh: ProjectRecord[] = [];
    for (const summary of summaries) {
      if (!current()) return;
      listed.add(summary.id);
      this.markCloud(summary.id, summary.role);
      let row = await this.#p.index.getProjectById(summary.id);
      if (!row) {
        const lastOpened = summary.updatedAt ? new Date(summary.updatedAt) : new Date(this.#now());
        row = await this.#p.index.createProject({
          id: summary.id,
          name: summary.name,
          path: '',
          appDataPath: null,
          lastOpened: Number.isNaN(lastOpened.getTime()) ? new Date(this.#now()) : lastOpened,
          duration: '',
          tracksCount: 1,
          videoPath: '',
        });
        changed = true;
      } else if (row.name !== summary.name && summary.name.trim() && summary.name !== 'Projet') {
        await this.#p.index.updateProject(summary.id, { name: summary.name });
        changed = true;
      }
      await this.#p.index.markProjectCloud(summary.id, {
        ownerId: summary.ownerId,
        version: summary.version,
        role: summary.role,
        mirrorAccount: email,
      });
      const marked = await this.#p.index.getProjectById(summary.id);
      if (marked) {
        this.#p.list.upsert(marked);
        fresh.push(marked);
      }
    }
    this.#p.storage?.setItem(MIRROR_ACCOUNT_KEY, email);
    for (const row of rows) {
      if (listed.has(row.id) || !this.#mirroredHere(row, email) || !current()) continue;
      if (row.path || row.appDataPath) {
        await this.#p.index.clearCloud(row.id);
        const demoted = await this.#p.index.getProjectById(row.id);
        if (demoted) this.#p.list.upsert(demoted);
      } else {
        await this.#p.index.deleteProject(row.id);
        this.#p.list.remove(row.id);
        await this.#p
          .deleteThumbnail(row.id)
          .catch((error) => this.#p.log?.warn('[cloud-sync] vignette non supprimée :', error));
      }
      this.forgetCloud(row.id);
      changed = true;
    }
    if (summaries.length > 0) {
      const present = new Set(this.#p.list.projects().map((record) => record.id));
      const missing = fresh.filter((record) => !present.has(record.id));
      if (missing.length) this.#p.list.toFront(missing);
    }
    if (changed || fresh.length) this.cloudListRevision++;
  }

  /**
   * A project the user just joined (by link or invitation): its index row (made when missing,
   * without a file yet), its cloud marks, and its place at the front of the library.
   */
  async addJoinedProject(summary: CloudProjectSummary): Promise<void> {
    const id = summary.id;
    if (!(await this.#p.index.getProjectById(id))) {
      await this.#p.index.createProject({
        id,
        name: summary.name,
        path: '',
        appDataPath: null,
        lastOpened: new Date(this.#now()),
        duration: '',
        tracksCount: 1,
        videoPath: '',
      });
    }
    await this.#p.index.markProjectCloud(id, {
      ownerId: summary.ownerId,
      version: summary.version,
      role: summary.role,
      mirrorAccount: this.#p.email() ?? '',
    });
    this.markCloud(id, summary.role);
    const row = await this.#p.index.getProjectById(id);
    if (!row) return;
    if (this.#p.list.projects().some((record) => record.id === id)) this.#p.list.upsert(row);
    else this.#p.list.toFront([row]);
    this.cloudListRevision++;
  }

  // ---- sending, saving, opening

  /** Sends a local project to the cloud; returns the error the caller shows, null on success. */
  async promoteToCloud(document: ZezeraProject): Promise<Error | null> {
    const id = document.metadata.id;
    const before = this.statusById[id];
    let created = false;
    try {
      this.guard.check(document);
      if (this.#p.readOnly?.()) return null;
      this.setStatus(id, 'syncing');
      const pushStart = this.#now();
      const summary = await this.#p.api.create(
        id,
        document.metadata.name,
        prepareDocument(document),
      );
      created = true;
      const email = this.#p.email() ?? '';
      await this.#p.index.markProjectCloud(id, {
        ownerId: summary.ownerId || email,
        version: summary.version,
        role: 'owner',
        mirrorAccount: email,
      });
      this.markCloud(id, 'owner');
      await this.#p.index
        .setProjectSeries(id, null)
        .catch((error) =>
          this.#p.log?.warn('[cloud-sync] détachement de la série à la promotion échoué:', error),
        );
      let row = await this.#p.index.getProjectById(id);
      if (row && row.appDataPath && row.appDataPath !== row.path) {
        row = await this.#p.index.updateProject(id, { path: row.appDataPath });
      }
      if (row) this.#p.list.upsert(row);
      this.setStatus(id, 'synced');
      this.#lastPushStart.set(id, pushStart);
      this.#p.kickMedia?.(document);
      return null;
    } catch (error) {
      // A project the service never took stays as it was: local, with the status it had.
      if (created) this.statusById[id] = 'error';
      else if (before === undefined) delete this.statusById[id];
      else this.statusById[id] = before;
      return error instanceof Error ? error : new Error(CLOUD_TEXTS.promoteFailed);
    }
  }

  /**
   * After a local save: the whole document to the service, guarded by the version last synced.
   * An automatic save (`force` false) within 15 s of the last push waits for the end of those
   * 15 s, and the last document saved meanwhile goes then. Never throws.
   */
  async syncCloudSave(document: ZezeraProject, force: boolean): Promise<void> {
    const id = document.metadata.id;
    if (this.#p.readOnly?.()) return;
    try {
      if (this.isCloud(id)) this.guard.check(document);
    } catch {
      return;
    }
    if (this.#p.roomLive?.(id)) {
      await this.pushPrivateFields(document);
      return;
    }
    if (!this.isCloud(id)) return;
    const started = this.#now();
    const last = this.#lastPushStart.get(id);
    if (!force && last !== undefined && started - last < SAVE_THROTTLE_MS) {
      this.#deferSave(document, last + SAVE_THROTTLE_MS - started);
      return;
    }
    this.#cancelDeferredSave(id);
    this.#lastPushStart.set(id, started);
    this.setStatus(id, 'syncing');
    // One push at a time per project: the next one is guarded by the version this one gets.
    const push = (this.#pushes.get(id) ?? Promise.resolve()).then(() => this.#push(id, document));
    this.#pushes.set(id, push);
    await push;
    if (this.#pushes.get(id) === push) this.#pushes.delete(id);
  }

  async #push(id: string, document: ZezeraProject): Promise<void> {
    try {
      const row = await this.#p.index.getProjectById(id);
      const result = await this.#p.api.save(
        id,
        prepareDocument(document),
        document.metadata.name,
        row?.cloudVersion ?? 0,
      );
      await this.#p.index.updateCloudVersion(id, result.version, result.updatedAt);
      this.#patchListed(id, { cloudVersion: result.version, lastSyncedAt: result.updatedAt });
      this.setStatus(id, 'synced');
      this.cloudReachable = true;
    } catch (error) {
      this.#failed(id, error);
    }
  }

  /** Keeps `document` as the project's next automatic push, due in `ms`. */
  #deferSave(document: ZezeraProject, ms: number): void {
    const id = document.metadata.id;
    const deferred = this.#deferredSave.get(id);
    if (deferred) {
      deferred.document = document;
      return;
    }
    const timer = (this.#p.setTimer ?? setTimeout)(() => {
      const due = this.#deferredSave.get(id);
      this.#deferredSave.delete(id);
      if (due) void this.syncCloudSave(due.document, false);
    }, ms);
    this.#deferredSave.set(id, { document, timer });
  }

  #cancelDeferredSave(id: string): void {
    const deferred = this.#deferredSave.get(id);
    if (!deferred) return;
    (this.#p.clearTimer ?? clearTimeout)(deferred.timer as never);
    this.#deferredSave.delete(id);
  }

  #failed(id: string, error: unknown): void {
    if (error instanceof CloudVersionConflictError) {
      this.statusById[id] = 'conflict';
      this.openConflict(id, error.serverVersion);
    } else if (error instanceof CloudOfflineError) {
      this.statusById[id] = 'offline';
      this.cloudReachable = false;
    } else {
      this.statusById[id] = 'error';
      this.#p.log?.warn('[cloud-sync] synchronisation échouée :', error);
    }
  }

  #patchListed(id: string, changes: Partial<ProjectRecord>): void {
    const listed = this.#p.list.projects().find((record) => record.id === id);
    if (listed) this.#p.list.upsert({ ...listed, ...changes });
  }

  /**
   * A change of the open project while it is attached to its room: when its private fields
   * differ from those pushed (or being pushed), they are pushed 1.5 s after the last change.
   */
  privateFieldsChanged(document: ZezeraProject): void {
    const id = document.metadata.id;
    if (!this.isProjectOwner(id)) return;
    let fingerprint: string;
    try {
      fingerprint = privateFingerprint(prepareDocument(document));
    } catch {
      return;
    }
    const scheduled = this.#scheduledPush.get(id);
    if (scheduled?.fingerprint === fingerprint) {
      scheduled.document = document;
      return;
    }
    this.#cancelScheduledPush(id);
    if (!this.#runningPush.has(id) && this.#pushedFingerprint.get(id) === fingerprint) return;
    const timer = (this.#p.setTimer ?? setTimeout)(() => {
      const due = this.#scheduledPush.get(id);
      if (due) void this.pushPrivateFields(due.document);
    }, PRIVATE_PUSH_DELAY_MS);
    this.#scheduledPush.set(id, { fingerprint, document, timer });
  }

  #cancelScheduledPush(id: string): void {
    const scheduled = this.#scheduledPush.get(id);
    if (!scheduled) return;
    (this.#p.clearTimer ?? clearTimeout)(scheduled.timer as never);
    this.#scheduledPush.delete(id);
  }

  /**
   * The owner's private fields, sent when they changed since the last push: a scheduled push is
   * cancelled, and a running one of the same project awaited first.
   */
  async pushPrivateFields(document: ZezeraProject): Promise<boolean> {
    const id = document.metadata.id;
    this.#cancelScheduledPush(id);
    await this.#runningPush.get(id)?.catch(() => {});
    const run = this.#pushPrivate(document);
    this.#runningPush.set(id, run);
    try {
      return await run;
    } finally {
      if (this.#runningPush.get(id) === run) this.#runningPush.delete(id);
    }
  }

  async #pushPrivate(document: ZezeraProject): Promise<boolean> {
    const id = document.metadata.id;
    if (!this.isProjectOwner(id)) return false;
    try {
      this.guard.check(document);
      const prepared = prepareDocument(document);
      const fingerprint = privateFingerprint(prepared);
      if (this.#pushedFingerprint.get(id) === fingerprint) return true;
      await this.#p.api.pushPrivate(id, prepared);
      this.#pushedFingerprint.set(id, fingerprint);
      return true;
    } catch (error) {
      this.#p.log?.warn(
        '[cloud-private-sync] push des champs privés échoué (réessai à la prochaine modification):',
        error,
      );
      return false;
    }
  }

  /** The service's copy written as the working copy; answers the row pointing at it. */
  async #adopt(project: CloudProject, keepRow: boolean): Promise<ProjectRecord | null> {
    const id = project.id;
    this.#pushedFingerprint.set(id, privateFingerprint(project.document));
    const existing: ProjectRecord | null = await this.#p.index.getProjectById(id);
    const document: Record<string, unknown> = { ...project.document };
    const metadata: Record<string, unknown> = {
      ...(document.metadata as Record<string, unknown>),
      id,
    };
    if (existing?.appDataPath) {
      const local = await this.#p.readLocalFields(existing.appDataPath).catch((error) => {
        this.#p.log?.warn(
          '[cloud-sync] reprise des champs locaux impossible (cache illisible):',
          error,
        );
        return null;
      });
      if (local?.dubbing !== undefined) document.dubbing = local.dubbing;
      const status = existing.status ?? local?.status;
      if (status) metadata.status = status;
    } else if (existing?.status) {
      metadata.status = existing.status;
    }
    document.metadata = metadata;
    const path = await this.#p.writeWorkingCopy(id, document, project.role);
    if (existing) {
      await this.#p.index.updateProject(id, { path, appDataPath: path });
    } else {
      await this.#p.index.createProject({
        id,
        name: project.name,
        path,
        appDataPath: path,
        lastOpened: new Date(this.#now()),
        duration: '',
        tracksCount: 1,
        videoPath: '',
      });
    }
    if (keepRow) {
      await this.#p.index.updateCloudVersion(
        id,
        project.version,
        project.updatedAt || new Date(this.#now()).toISOString(),
      );
    } else {
      await this.#p.index.markProjectCloud(id, {
        ownerId: project.ownerId,
        version: project.version,
        role: project.role,
        mirrorAccount: this.#p.email() ?? '',
      });
    }
    this.markCloud(id, project.role);
    this.setStatus(id, 'synced');
    this.cloudReachable = true;
    const row = await this.#p.index.getProjectById(id);
    if (row) this.#p.list.upsert(row);
    return row;
  }

  /** Before a cloud row's file is read: the service's copy becomes the working copy. */
  async openCloudProject(projectId: string): Promise<ProjectRecord | null> {
    try {
      return await this.#adopt(await this.#p.api.fetch(projectId), false);
    } catch (error) {
      if (error instanceof CloudOfflineError) {
        this.cloudReachable = false;
        throw new Error(CLOUD_TEXTS.openOffline);
      }
      throw error;
    }
  }

  /** The conflict's "Recharger la version cloud": the working copy becomes the service's. */
  async reloadFromCloud(projectId: string): Promise<ProjectRecord | null> {
    const row = await this.#adopt(await this.#p.api.fetch(projectId), true);
    this.closeConflict();
    return row;
  }

  /** The conflict's "Écraser avec ma version". */
  async overwriteCloud(document: ZezeraProject, serverVersion: number): Promise<void> {
    if (this.#p.readOnly?.()) return;
    const id = document.metadata.id;
    this.setStatus(id, 'syncing');
    const started = this.#now();
    try {
      const result = await this.#p.api.save(
        id,
        prepareDocument(document),
        document.metadata.name,
        serverVersion,
      );
      await this.#p.index.updateCloudVersion(id, result.version, result.updatedAt);
      this.#patchListed(id, { cloudVersion: result.version, lastSyncedAt: result.updatedAt });
      this.setStatus(id, 'synced');
      this.#lastPushStart.set(id, started);
      this.closeConflict();
    } catch (error) {
      this.#failed(id, error);
      throw error;
    }
  }

  /** After a local rename of a cloud row: the new name to the service's copy. */
  async pushCloudRename(projectId: string, name: string): Promise<void> {
    try {
      const project = await this.#p.api.fetch(projectId);
      const metadata = { ...(project.document.metadata as Record<string, unknown>), name };
      const result = await this.#p.api.save(
        projectId,
        { ...project.document, metadata },
        name,
        project.version,
      );
      await this.#p.index.updateCloudVersion(projectId, result.version, result.updatedAt);
      this.setStatus(projectId, 'synced');
    } catch (error) {
      this.#p.log?.warn('[cloud-sync] nouveau nom non envoyé :', error);
      throw new CloudNamePushError(CLOUD_TEXTS.renameNotSent);
    }
  }

  /** The owner's complete delete: the service's copy goes (already gone counts as deleted). */
  async deleteCloudCopy(projectId: string): Promise<void> {
    await this.#p.api.delete(projectId);
    this.forgetCloud(projectId);
  }

  /** A member leaves a project shared with them (already gone counts as left). */
  async leaveCloudProject(projectId: string): Promise<void> {
    await this.#p.api.leave(projectId);
    this.forgetCloud(projectId);
  }

  /** Takes a project out of the cloud; it stays on this device. */
  async withdrawFromCloud(projectId: string): Promise<void> {
    await this.#p.api.delete(projectId);
    await this.#p.index.clearCloud(projectId);
    this.forgetCloud(projectId);
    const row = await this.#p.index.getProjectById(projectId);
    if (row) this.#p.list.upsert(row);
    this.cloudListRevision++;
  }
}
