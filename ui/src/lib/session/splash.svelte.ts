import { errorText, invoke, listen, type EventMessage } from '$lib/bridge';
import { openUrl } from '$lib/bridge/opener';
import { exit } from '$lib/bridge/process';
import { toHandoffRecord, type ProjectRecord } from '$lib/projects';
import {
  NO_ACCOUNT,
  provisionalUser,
  resolveStartUser,
  type SplashUser,
  type StoredAccount,
} from './account';
import { MAKER_SITE } from './build-info';
import { frenchNumber } from '$lib/format/numbers';

/** A status text stays at least this long before the next one replaces it. */
export const STATUS_SPACING_MS = 550;

/**
 * The splash's status line: a new text appears no sooner than 550 ms after the previous one
 * did; a newer text replaces one still waiting.
 */
export class StatusLine {
  text = $state('');
  #shownAt = -Infinity;
  #waiting: string | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;
  readonly #clock: () => number;

  constructor(clock: () => number = Date.now) {
    this.#clock = clock;
  }

  set(text: string): void {
    const wait = this.#shownAt + STATUS_SPACING_MS - this.#clock();
    if (wait <= 0 && this.#timer === null) return this.#show(text);
    this.#waiting = text;
    this.#timer ??= setTimeout(() => this.#showWaiting(), Math.max(0, wait));
  }

  dispose(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  #showWaiting(): void {
    this.#timer = null;
    const text = this.#waiting;
    this.#waiting = null;
    if (text !== null) this.#show(text);
  }

  #show(text: string): void {
    this.text = text;
    this.#shownAt = this.#clock();
  }
}

export type FfmpegStep =
  'idle' | 'checking' | 'downloading' | 'verifying' | 'extracting' | 'ready' | 'error';

export interface FfmpegState {
  step: FfmpegStep;
  /** Downloaded and expected bytes; 0 when unknown. */
  bytes: number;
  total: number;
  error: string;
}

/** Payload of "ffmpeg-progress". */
export interface FfmpegProgress {
  phase: string;
  bytes: number | null;
  total: number | null;
}

/** Payload of "update-download-progress". */
interface UpdateDownload {
  event: 'Started' | 'Progress' | 'Finished';
  data?: { contentLength?: number | null; chunkLength?: number };
}

/** Which failure card the page shows. */
export type SplashCard = 'none' | 'ffmpeg-failed' | 'start-failed';

export const SPLASH_TEXTS = {
  checkingFfmpeg: 'Vérification de FFmpeg...',
  downloadingFfmpeg: 'Téléchargement de FFmpeg...',
  verifying: "Vérification de l'intégrité...",
  extracting: 'Extraction de FFmpeg...',
  ffmpegFailed: "Échec de l'installation de FFmpeg",
  preparing: 'Préparation de la session...',
  loadingProjects: 'Chargement des projets...',
  downloadingUpdate: 'Téléchargement de la mise à jour...',
  restarting: 'Redémarrage en cours...',
  ready: 'Prêt',
  startFailed: 'Le démarrage a échoué',
} as const;

const FFMPEG_DOWNLOAD_SHARE = 55;
const UPDATE_START = 65;
const MIB = 1024 * 1024;

/** "beta" for a version with "-beta", "stable" otherwise and when the version is unknown. */
export function updateChannel(version: string | null): 'beta' | 'stable' {
  return version?.includes('-beta') ? 'beta' : 'stable';
}

/** Below 1 MiB in KB, else in MB, with one decimal. */
export function byteSize(bytes: number): string {
  return bytes < MIB ? `${frenchNumber(bytes / 1024, 1)} KB` : `${frenchNumber(bytes / MIB, 1)} MB`;
}

/** "12,0 MB / 80,0 MB · 15 %". */
export function downloadLine(bytes: number, total: number): string {
  const percent = total > 0 ? Math.round((bytes / total) * 100) : 0;
  return `${byteSize(bytes)} / ${byteSize(total)} · ${percent} %`;
}

export interface SplashOptions {
  /** Every row of the projects index, newest first. */
  loadProjects: () => Promise<ProjectRecord[]>;
  account?: StoredAccount;
  /** The application's version, null when it cannot be read. */
  appVersion: string | null;
  storage?: Pick<Storage, 'getItem' | 'removeItem'> | null;
  sleep?: (ms: number) => Promise<void>;
  clock?: () => number;
  log?: (message: string) => void;
  /** Fetches a picture so that it shows at once; resolves either way. */
  loadPicture?: (url: string) => Promise<void>;
}

export const PICTURE_WAIT_MS = 600;

/**
 * The start-up waits this long for the update host; past it the library shows, the check
 * ends on its own under its network limits and the main window's polls take over.
 */
export const UPDATE_WAIT_MS = 4000;

/** The picture fetched by the web view, settled whether it came or failed. */
function loadImage(url: string): Promise<void> {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = image.onerror = () => resolve();
    image.src = url;
  });
}

const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * The start-up of the splash window: makes sure FFmpeg is usable (as many tries as the user
 * asks for), reads the project list and the user while the updater checks for a new version,
 * then hands everything to the main window with `splash_done`.
 */
export class SplashSequence {
  readonly status: StatusLine;
  progress = $state(0);
  ffmpeg: FfmpegState = $state.raw({ step: 'idle', bytes: 0, total: 0, error: '' });
  card: SplashCard = $state('none');
  /** Who the name line shows: the stored name at first, then the signed-in user. */
  user: SplashUser | null = $state.raw(null);
  /** The user is greeted before the window goes. */
  greeting = $state(false);
  leaving = $state(false);
  #retry: (() => void) | null = null;
  #updateTotal = 0;
  #updateBytes = 0;
  readonly #o: SplashOptions;
  readonly #sleep: (ms: number) => Promise<void>;
  readonly #account: StoredAccount;

  constructor(options: SplashOptions) {
    this.#o = options;
    this.#sleep = options.sleep ?? defaultSleep;
    this.#account = options.account ?? NO_ACCOUNT;
    this.status = new StatusLine(options.clock);
  }

  /** Runs until the hand-off, or until a failure card waits for the user. */
  async run(): Promise<void> {
    invoke('show_splashscreen_window').catch((err) => this.#log('fenêtre non affichée', err));
    while (!(await this.#ffmpegAttempt())) {
      await new Promise<void>((resolve) => (this.#retry = resolve));
    }
    try {
      await this.#start();
    } catch (err) {
      this.#log('démarrage interrompu', err);
      this.status.set(SPLASH_TEXTS.startFailed);
      this.card = 'start-failed';
    }
  }

  /** "Réessayer" of the FFmpeg card. */
  retryFfmpeg(): void {
    const retry = this.#retry;
    this.#retry = null;
    if (!retry) return;
    this.card = 'none';
    retry();
  }

  /** "Quitter": the application's quit, else the shell's exit with code 1. */
  async quit(): Promise<void> {
    try {
      await invoke('quit_app');
    } catch (err) {
      this.#log('quit_app', err);
      await exit(1);
    }
  }

  /** "Installer FFmpeg manuellement": the maker's guide in the browser. */
  async openInstallGuide(): Promise<void> {
    await openUrl(`${MAKER_SITE}/docs/install-ffmpeg`).catch((err) =>
      this.#log('guide FFmpeg non ouvert', err),
    );
  }

  dispose(): void {
    this.status.dispose();
  }

  async #ffmpegAttempt(): Promise<boolean> {
    this.ffmpeg = { step: 'checking', bytes: 0, total: 0, error: '' };
    this.status.set(SPLASH_TEXTS.checkingFfmpeg);
    this.progress = 0;
    const stop = await listen<FfmpegProgress>('ffmpeg-progress', (message) =>
      this.#onFfmpegProgress(message.payload),
    );
    try {
      await invoke('ffmpeg_ensure_ready');
      this.ffmpeg = { ...this.ffmpeg, step: 'ready' };
      this.progress = 60;
      return true;
    } catch (err) {
      this.ffmpeg = { ...this.ffmpeg, step: 'error', error: errorText(err) };
      this.status.set(SPLASH_TEXTS.ffmpegFailed);
      this.card = 'ffmpeg-failed';
      return false;
    } finally {
      stop();
    }
  }

  #onFfmpegProgress(progress: FfmpegProgress): void {
    switch (progress.phase) {
      case 'checking_path':
      case 'checking_appdata':
      case 'idle':
        this.ffmpeg = { ...this.ffmpeg, step: 'checking' };
        this.status.set(SPLASH_TEXTS.checkingFfmpeg);
        return;
      case 'downloading': {
        const bytes = progress.bytes ?? 0;
        const total = progress.total ?? 0;
        this.ffmpeg = { ...this.ffmpeg, step: 'downloading', bytes, total };
        this.status.set(SPLASH_TEXTS.downloadingFfmpeg);
        if (total > 0) this.progress = Math.round((bytes / total) * FFMPEG_DOWNLOAD_SHARE);
        return;
      }
      case 'verifying':
        this.ffmpeg = { ...this.ffmpeg, step: 'verifying' };
        this.status.set(SPLASH_TEXTS.verifying);
        this.progress = 56;
        return;
      case 'extracting':
        this.ffmpeg = { ...this.ffmpeg, step: 'extracting' };
        this.status.set(SPLASH_TEXTS.extracting);
        this.progress = 58;
    }
  }

  async #start(): Promise<void> {
    this.status.set(SPLASH_TEXTS.preparing);
    const channel = updateChannel(this.#o.appVersion);
    this.user = provisionalUser(await this.#account.storedName());
    const stops = await Promise.all([
      listen<{ version: string }>('update-available', (message) =>
        this.#onUpdateAvailable(message),
      ),
      listen<UpdateDownload>('update-download-progress', (message) =>
        this.#onUpdateDownload(message.payload),
      ),
    ]);
    let projects: ProjectRecord[];
    let installing: boolean;
    try {
      [projects, installing] = await Promise.all([this.#loadProjects(), this.#update(channel)]);
    } finally {
      for (const stop of stops) stop();
    }
    // An installed update restarts the application from here.
    if (installing) return;
    const user = await resolveStartUser(this.#account, this.user, this.#o.storage ?? null);
    this.user = user;
    await this.#finish(projects, user);
  }

  async #loadProjects(): Promise<ProjectRecord[]> {
    await this.#sleep(150);
    this.status.set(SPLASH_TEXTS.loadingProjects);
    const projects = await this.#o.loadProjects();
    this.progress = 60;
    return projects;
  }

  /**
   * True when an update is being installed. The check comes first, waited for at most
   * UPDATE_WAIT_MS: only a release found in that time is downloaded and installed, so no
   * install starts behind the library. A failed or late check only goes to the log.
   */
  async #update(channel: 'beta' | 'stable'): Promise<boolean> {
    const args = channel === 'beta' ? { channel } : {};
    try {
      const late = Symbol('late');
      const found = await Promise.race([
        invoke<string | null>('check_for_update_only', args),
        this.#sleep(UPDATE_WAIT_MS).then(() => late),
      ]);
      if (found === late) {
        this.#log(
          'mises à jour',
          `pas de réponse en ${UPDATE_WAIT_MS / 1000} s, démarrage sans attendre`,
        );
        return false;
      }
      if (typeof found !== 'string') return false;
      return (await invoke<boolean>('check_and_install_update', args)) === true;
    } catch (err) {
      this.#log('vérification des mises à jour impossible', err);
      return false;
    }
  }

  #onUpdateAvailable(message: EventMessage<{ version: string }>): void {
    this.status.set(`Mise à jour v${message.payload.version} disponible`);
    this.progress = UPDATE_START;
  }

  #onUpdateDownload(download: UpdateDownload): void {
    if (download.event === 'Started') {
      this.#updateTotal = download.data?.contentLength ?? 0;
      this.#updateBytes = 0;
      this.status.set(SPLASH_TEXTS.downloadingUpdate);
    } else if (download.event === 'Progress') {
      this.#updateBytes += download.data?.chunkLength ?? 0;
      const total = this.#updateTotal;
      const percent = total > 0 ? Math.min(100, (this.#updateBytes / total) * 100) : 0;
      this.progress = Math.round(UPDATE_START + 0.35 * percent);
    } else {
      this.progress = 100;
      this.status.set(SPLASH_TEXTS.restarting);
    }
  }

  async #finish(projects: ProjectRecord[], user: SplashUser | null): Promise<void> {
    if (user) await this.#account.storeName(user.name);
    this.progress = 100;
    this.status.set(SPLASH_TEXTS.ready);
    if (user?.name) {
      // The greeting waits a little for the user's picture, never long.
      if (user.image) {
        const load = this.#o.loadPicture ?? loadImage;
        await Promise.race([load(user.image), this.#sleep(PICTURE_WAIT_MS)]);
      }
      this.greeting = true;
      await this.#sleep(1400);
    } else {
      await this.#sleep(300);
    }
    this.leaving = true;
    await this.#sleep(700);
    await invoke('splash_done', {
      payload: { projects: projects.map(toHandoffRecord), currentUser: user },
    });
  }

  #log(what: string, err: unknown): void {
    (this.#o.log ?? console.warn)(`[splash] ${what} : ${errorText(err)}`);
  }
}
