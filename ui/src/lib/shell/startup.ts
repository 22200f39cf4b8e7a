import { invoke, type NoticeKind } from '$lib/bridge';

export const MIGRATION_FAILED_NOTICE =
  "Certaines de vos données n'ont pas pu être déplacées vers le nouveau dossier. Redémarrez l'application ; si le problème persiste, contactez le support.";
export const MIGRATION_NOTICE_MS = 12_000;
export const STARTUP_NOTICE_MS = 20_000;
/** Timing history of local stem separation, no longer kept. */
export const RETIRED_STORAGE_KEYS = ['velmiran.localSepEta.v1', 'velmiran.localSepSpeed'];
export const WORKSPACE_PRELOAD_DELAY_MS = 1500;

export interface MigrationPorts {
  notify: (message: string, kind: NoticeKind, durationMs?: number) => void;
  track: (event: string, properties: Record<string, unknown>) => void;
}

/** The start-up migration's failure text, or null after a success; a failure to ask counts as none. */
export async function migrationReport(): Promise<string | null> {
  const report = await invoke<string | null>('get_migration_report').catch(() => null);
  return typeof report === 'string' ? report : null;
}

/**
 * After a complete start-up migration the separation cache loses its orphans; after an
 * incomplete one nothing is cleaned (the moved data may still be needed) and the user is told.
 */
export async function followMigrationReport(ports: MigrationPorts): Promise<void> {
  const report = await migrationReport();
  if (report === null) {
    await invoke('cleanup_separation_cache_orphans').catch(() => {});
    return;
  }
  console.warn('[migration] migration incomplète : ramassage des orphelins ignoré');
  ports.track('data_migration.failed', { message: report.slice(0, 300) });
  ports.notify(MIGRATION_FAILED_NOTICE, 'error', MIGRATION_NOTICE_MS);
}

/** The native side's start-up notices (a damaged projects index set aside), each shown once. */
export async function showStartupNotices(ports: Pick<MigrationPorts, 'notify'>): Promise<void> {
  const texts = await invoke<string[]>('take_startup_notices');
  for (const text of texts) ports.notify(text, 'warn', STARTUP_NOTICE_MS);
}

export interface MainPagePorts extends MigrationPorts {
  storage: Pick<Storage, 'removeItem'>;
  preloadWorkspace: () => Promise<unknown>;
  startOutsideFiles: () => Promise<unknown>;
  /** Starts the splash hand-off; returns its stop. */
  receiveSplash: () => () => void;
  /** Follows the proxy events; resolves with the stop. */
  followProxyJobs: () => Promise<() => void>;
  /** Finds the working video encoders, kept for the export dialogs. */
  detectEncoders: () => Promise<unknown>;
}

function logged(step: string, work: () => Promise<unknown>): void {
  work().catch((err) => console.error(`[app-start] ${step} :`, err));
}

/**
 * The main page's start-up steps, in order, none waiting for another: a failing step is logged
 * and the others go on. Returns the teardown.
 */
export function startMainPage(ports: MainPagePorts): () => void {
  logged('détection des encodeurs', ports.detectEncoders);
  const preload = setTimeout(
    () => logged('préchargement de l’espace de travail', ports.preloadWorkspace),
    WORKSPACE_PRELOAD_DELAY_MS,
  );
  for (const key of RETIRED_STORAGE_KEYS) {
    try {
      ports.storage.removeItem(key);
    } catch (err) {
      console.warn('[app-start] stockage local indisponible :', err);
    }
  }
  logged('fichiers de projet', ports.startOutsideFiles);
  const stopSplash = ports.receiveSplash();
  logged('rapport de migration', () => followMigrationReport(ports));
  logged('avis de démarrage', () => showStartupNotices(ports));
  let stopProxy: (() => void) | null = null;
  let stopped = false;
  logged('suivi des proxys', async () => {
    const stop = await ports.followProxyJobs();
    if (stopped) stop();
    else stopProxy = stop;
  });
  return () => {
    stopped = true;
    clearTimeout(preload);
    stopSplash();
    stopProxy?.();
  };
}
