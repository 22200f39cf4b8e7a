/*
 * When the picture stutters during playback of a file the web view decodes itself, the studio
 * suggests making a proxy. The meter reads the element's frame counts and the band's painted
 * frames once a second while the element plays, and tells when the last ten seconds dropped a
 * tenth of the frames or more while the band painted fewer than 40 frames a second.
 */

/** How often the meter is fed while the element plays, in milliseconds. */
export const SAMPLE_EVERY_MS = 1_000;
/** Playing time before anything is judged, in milliseconds. */
const WARM_UP_MS = 5_000;
const WINDOW_MS = 10_000;
const DROPPED_SHARE = 0.1;
const BAND_FPS_BELOW = 40;

export interface FrameCounts {
  /** Frames the element dropped since its source was set. */
  dropped: number;
  /** Frames the element was given since its source was set. */
  total: number;
  /** Frames the band painted while playing, ever. */
  band: number;
}

interface Sample extends FrameCounts {
  at: number;
}

export class StutterMeter {
  #samples: Sample[] = [];

  /** Pausing, seeking, ending or hiding the page: what was measured no longer counts. */
  reset(): void {
    this.#samples = [];
  }

  /** Feeds the counts read at `at` ms; true when playback has been stuttering. */
  sample(at: number, counts: FrameCounts): boolean {
    const samples = this.#samples;
    const last = samples.at(-1);
    // A new source restarts the element's counts.
    if (last && (counts.total < last.total || counts.dropped < last.dropped)) samples.length = 0;
    samples.push({ at, ...counts });
    while (samples.length > 1 && at - samples[1].at >= WINDOW_MS) samples.shift();
    const first = samples[0];
    if (at - first.at < WARM_UP_MS) return false;
    const total = counts.total - first.total;
    if (total <= 0) return false;
    const dropped = counts.dropped - first.dropped;
    const bandFps = ((counts.band - first.band) * 1000) / (at - first.at);
    return dropped / total >= DROPPED_SHARE && bandFps < BAND_FPS_BELOW;
  }
}

/** What keeps the suggestion away even when playback stutters. */
export interface SuggestionBlockers {
  /** The element already plays a proxy or remux. */
  playingCopy: boolean;
  jobRunning: boolean;
  hasLocalSource: boolean;
  readOnly: boolean;
  exporting: boolean;
  dismissed: boolean;
  pageHidden: boolean;
  /** Already shown since the project was opened. */
  shownForProject: boolean;
}

export function suggestionAllowed(b: SuggestionBlockers): boolean {
  return (
    b.hasLocalSource &&
    !b.playingCopy &&
    !b.jobRunning &&
    !b.readOnly &&
    !b.exporting &&
    !b.dismissed &&
    !b.pageHidden &&
    !b.shownForProject
  );
}

/** The element's frame counts, where the engine reports them. */
export function elementFrames(video: HTMLVideoElement): { dropped: number; total: number } | null {
  const quality = video.getVideoPlaybackQuality?.();
  if (!quality) return null;
  return { dropped: quality.droppedVideoFrames, total: quality.totalVideoFrames };
}

export const PROXY_SUGGESTION_TEXTS = {
  explanation:
    "Un proxy est une copie allégée de la vidéo, utilisée uniquement pour la lecture dans l'éditeur, pour un défilement plus fluide. Il ne touche ni à la vidéo d'origine, ni à la qualité de l'export.",
  background:
    "La génération se poursuit en arrière-plan : vous pouvez continuer à travailler pendant qu'elle tourne.",
} as const;

/** What the suggestion reads of the page. */
export interface SuggestionPage {
  projectId(): string | null;
  /** The blockers the page knows of; the suggestion adds its own. */
  blockers(): Omit<SuggestionBlockers, 'dismissed' | 'pageHidden' | 'shownForProject'>;
  bandFrames(): number;
  pageHidden(): boolean;
  now(): number;
}

/**
 * The proxy suggestion of the page: shown at most once per opening of a project, never again in
 * this run once the user dismissed it.
 */
export class ProxySuggestion {
  /** The project the suggestion was shown for; null while none shows. */
  shownFor: string | null = $state(null);
  dismissed = $state(false);
  readonly #page: SuggestionPage;
  readonly #meter = new StutterMeter();
  /** Shown since the project was opened. */
  #offered = false;

  constructor(page: SuggestionPage) {
    this.#page = page;
  }

  /** A project was opened: it may be offered the suggestion once. */
  opened(): void {
    this.#offered = false;
    this.shownFor = null;
    this.#meter.reset();
  }

  /** Shown for `projectId` now. */
  showsFor(projectId: string | null): boolean {
    return projectId !== null && this.shownFor === projectId && !this.dismissed;
  }

  dismiss(): void {
    this.dismissed = true;
    this.shownFor = null;
  }

  /** Hides it (a proxy job started); it stays offered for its project. */
  hide(): void {
    this.shownFor = null;
  }

  /** One look at a playing or paused element; called every `SAMPLE_EVERY_MS`. */
  tick(video: HTMLVideoElement): void {
    const page = this.#page;
    if (video.paused || video.ended || page.pageHidden()) return this.#meter.reset();
    const frames = elementFrames(video);
    if (!frames) return;
    const stutters = this.#meter.sample(page.now(), { ...frames, band: page.bandFrames() });
    const projectId = page.projectId();
    if (!stutters || projectId === null) return;
    const allowed = suggestionAllowed({
      ...page.blockers(),
      dismissed: this.dismissed,
      pageHidden: page.pageHidden(),
      shownForProject: this.#offered,
    });
    if (!allowed) return;
    this.#offered = true;
    this.shownFor = projectId;
  }

  /** Measures `video` while it plays; the returned function stops. */
  watch(video: HTMLVideoElement): () => void {
    const restart = () => this.#meter.reset();
    const events = ['pause', 'seeking', 'ended', 'emptied'];
    events.forEach((name) => video.addEventListener(name, restart));
    document.addEventListener('visibilitychange', restart);
    const timer = setInterval(() => this.tick(video), SAMPLE_EVERY_MS);
    return () => {
      clearInterval(timer);
      events.forEach((name) => video.removeEventListener(name, restart));
      document.removeEventListener('visibilitychange', restart);
      this.#meter.reset();
    };
  }
}
