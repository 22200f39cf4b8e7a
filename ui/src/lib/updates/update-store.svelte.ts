/*
 * The main window's update state: the background poll of the stable feed, the install of an
 * announced update, the switch to another channel, and what the title bar's pill, the overlay
 * and the preferences show of it. The native side announces, downloads, installs and restarts;
 * this store only follows its events.
 */
import { invoke, listen, showNotice, type EventMessage, type NoticeKind } from '$lib/bridge';
import { APP_VERSION } from '$lib/session/build-info';
import { frenchNumber } from '$lib/format/numbers';

export type UpdateUiState = 'idle' | 'available' | 'startup-checking' | 'downloading' | 'ready';
export type UpdateChannel = 'stable' | 'beta';

export const POLL_INTERVAL_MS = 1_800_000;

/** "update-download-progress" as the native side sends it. */
export type UpdateDownload =
  | { event: 'Started'; data?: { contentLength: number | null } }
  | { event: 'Progress'; data?: { chunkLength: number } }
  | { event: 'Finished'; data?: undefined };

export interface UpdatePorts {
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  listen: <T>(event: string, handler: (message: EventMessage<T>) => void) => Promise<() => void>;
  getVersion: () => Promise<string>;
  notify: (message: string, kind: NoticeKind) => void;
  setTimer: (run: () => void, ms: number) => unknown;
  clearTimer: (timer: unknown) => void;
}

const BUSY: ReadonlySet<UpdateUiState> = new Set(['startup-checking', 'downloading', 'ready']);

export class UpdateStore {
  currentVersion = $state('');
  availableVersion: string | null = $state(null);
  uiState: UpdateUiState = $state('idle');
  downloadProgress = $state(0);
  downloadedBytes = $state(0);
  totalBytes = $state(0);

  #ports: UpdatePorts;
  #started = false;
  #timer: unknown = null;
  #stops: (() => void)[] = [];

  constructor(ports: UpdatePorts) {
    this.#ports = ports;
  }

  get busy(): boolean {
    return BUSY.has(this.uiState);
  }

  /**
   * A check the user asked for, on the running version's channel. An update found is downloaded
   * and installed and the program restarts, so no answer comes; false when the check failed.
   */
  async checkNow(): Promise<boolean> {
    try {
      await this.#ports.invoke('check_and_install_update', { channel: null });
      return true;
    } catch (err) {
      console.warn('[updates] vérification des mises à jour impossible', err);
      return false;
    }
  }

  /** Once per page life: the running version, the two events and the first poll in 30 minutes. */
  async startUpdateChecks(): Promise<void> {
    if (this.#started) return;
    this.#started = true;
    this.#ports
      .getVersion()
      .then((version) => (this.currentVersion = version))
      .catch((err) => console.error('[update-store] getVersion failed:', err));
    const stops = await Promise.all([
      this.#ports.listen<{ version: string }>('update-available', (message) =>
        this.announced(message.payload.version),
      ),
      this.#ports.listen<UpdateDownload>('update-download-progress', (message) =>
        this.downloadEvent(message.payload),
      ),
    ]);
    if (!this.#started) {
      for (const stop of stops) stop();
      return;
    }
    this.#stops = stops;
    this.#schedulePoll();
  }

  stopUpdateChecks(): void {
    this.#started = false;
    if (this.#timer !== null) this.#ports.clearTimer(this.#timer);
    this.#timer = null;
    for (const stop of this.#stops) stop();
    this.#stops = [];
  }

  announced(version: string): void {
    this.availableVersion = version;
    this.uiState = 'downloading';
    this.#resetProgress();
  }

  downloadEvent(download: UpdateDownload): void {
    if (download.event === 'Started') {
      this.totalBytes = download.data?.contentLength ?? 0;
    } else if (download.event === 'Progress') {
      this.downloadedBytes += download.data?.chunkLength ?? 0;
      this.downloadProgress =
        this.totalBytes > 0
          ? Math.min(100, Math.round((this.downloadedBytes / this.totalBytes) * 100))
          : 0;
    } else {
      this.downloadProgress = 100;
      this.uiState = 'ready';
    }
  }

  /** The background check of the stable feed; never while busy or already announced. */
  async poll(): Promise<void> {
    if (this.busy || this.uiState === 'available') return;
    try {
      const version = await this.#ports.invoke<string | null>('check_for_update_only');
      if (typeof version === 'string' && !this.busy) {
        this.availableVersion = version;
        this.uiState = 'available';
      }
    } catch (err) {
      console.warn('[update-store] poll failed:', err);
    }
  }

  /** The pill's action: the native side checks the running version's channel and installs. */
  async installUpdate(): Promise<void> {
    if (this.busy) return;
    this.uiState = 'startup-checking';
    this.#resetProgress();
    try {
      const installed = await this.#ports.invoke<boolean | null>('check_and_install_update');
      if (installed !== true) {
        this.availableVersion = null;
        this.uiState = 'idle';
      }
    } catch (err) {
      console.error('[update-store] install failed:', err);
      this.uiState = this.availableVersion ? 'available' : 'idle';
    }
  }

  /** Installs what the channel's feed offers now, older releases included. */
  async switchChannel(channel: UpdateChannel): Promise<void> {
    if (this.busy) return;
    this.uiState = 'startup-checking';
    this.#resetProgress();
    try {
      const installed = await this.#ports.invoke<boolean | null>('force_install_channel', {
        channel,
      });
      if (installed !== true) {
        this.uiState = 'idle';
        this.#ports.notify(`Aucune version ${channel} disponible pour le moment.`, 'warn');
      }
    } catch (err) {
      this.uiState = 'idle';
      this.#ports.notify(`Bascule impossible : ${messageOf(err)}`, 'error');
    }
  }

  #resetProgress(): void {
    this.downloadProgress = 0;
    this.downloadedBytes = 0;
    this.totalBytes = 0;
  }

  #schedulePoll(): void {
    this.#timer = this.#ports.setTimer(() => {
      this.#timer = null;
      void this.poll().finally(() => {
        if (this.#started) this.#schedulePoll();
      });
    }, POLL_INTERVAL_MS);
  }
}

function messageOf(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

/** "812,4 KB" below 1 MiB, else "12,3 MB" (1,024-based). */
export function formatUpdateSize(bytes: number): string {
  const mib = 1024 * 1024;
  return bytes < mib ? `${frenchNumber(bytes / 1024, 1)} KB` : `${frenchNumber(bytes / mib, 1)} MB`;
}

/** The update channel of a running version: "beta" for a "-beta" build. */
export function channelOf(version: string): UpdateChannel {
  return version.includes('-beta') ? 'beta' : 'stable';
}

export interface PillView {
  text: string;
  label: string;
  available: boolean;
  disabled: boolean;
}

/** The title bar's version pill, or null while no version is known. */
export function pillView(store: UpdateStore): PillView | null {
  if (!store.currentVersion) return null;
  const available = store.uiState === 'available' && store.availableVersion !== null;
  const version = available ? store.availableVersion! : store.currentVersion;
  const label = available
    ? `Mise à jour v${version} disponible : cliquer pour redémarrer`
    : store.busy
      ? 'Mise à jour en cours…'
      : `Velmiran v${version}`;
  return { text: `v${version}`, label, available, disabled: store.busy };
}

export interface OverlayView {
  icon: 'spinner' | 'download' | 'check';
  title: string;
  text: string;
  /** The bar and the sizes, while downloading. */
  progress?: { percent: number; sizes: string };
}

/** What the update overlay shows in a busy state, or null when it is hidden. */
export function overlayView(store: UpdateStore): OverlayView | null {
  switch (store.uiState) {
    case 'startup-checking':
      return {
        icon: 'spinner',
        title: 'Vérification des mises à jour…',
        text: 'Veuillez patienter.',
      };
    case 'downloading': {
      const received = formatUpdateSize(store.downloadedBytes);
      const sizes =
        store.totalBytes > 0
          ? `${received} / ${formatUpdateSize(store.totalBytes)} · ${store.downloadProgress}%`
          : `${received} téléchargés…`;
      return {
        icon: 'download',
        title: `Mise à jour disponible : v${store.availableVersion ?? ''}`,
        text: "Téléchargement en cours, l'application redémarrera automatiquement.",
        progress: { percent: store.downloadProgress, sizes },
      };
    }
    case 'ready':
      return { icon: 'check', title: 'Mise à jour installée', text: 'Redémarrage en cours…' };
    default:
      return null;
  }
}

/** The main window's one update state. */
export const updates = new UpdateStore({
  invoke,
  listen,
  getVersion: async () => APP_VERSION,
  notify: (message, kind) => showNotice(message, kind),
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
});
