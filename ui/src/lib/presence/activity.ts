/*
 * What the presence worker shows: the workspace read from the page address, the activity built
 * from it and the preferences, and when a change is worth sending at once.
 */
import type { DiscordRichPresence } from '$lib/settings';

export type PresenceMode = 'br' | 'dubbing' | 'mix';

export interface PresenceActivity {
  details: string;
  state?: string;
  /** Milliseconds since the Unix epoch. */
  startTimestamp?: number;
}

const SEGMENTS: Record<string, PresenceMode> = { edit: 'br', dubbing: 'dubbing', mix: 'mix' };
const MODE_PATH = /\/zezera\/[^/]+\/(edit|dubbing|mix)(?:\/|$)/;

/** The workspace of a page path, or null outside a project. */
export function presenceMode(pathname: string): PresenceMode | null {
  const match = MODE_PATH.exec(pathname);
  return match ? SEGMENTS[match[1]] : null;
}

const LABELS: Record<PresenceMode, string> = {
  br: 'Bande zezera',
  dubbing: 'Doublage',
  mix: 'Mixage',
};
const VERBS: Record<PresenceMode, { anonymous: string; named: string }> = {
  br: { anonymous: 'Édite un projet', named: 'Édite « ' },
  dubbing: { anonymous: 'Enregistre sur un projet', named: 'Enregistre sur « ' },
  mix: { anonymous: 'Mixe un projet', named: 'Mixe « ' },
};

export interface PresenceScene {
  mode: PresenceMode | null;
  /** When the current mode began (ms), null without a mode. */
  modeStart: number | null;
  projectName: string | null;
  phraseCount: number;
  roleCount: number;
}

const counted = (n: number, noun: string) => `${n} ${noun}${n > 1 ? 's' : ''}`;

/** The activity to show, or null for none. */
export function presenceActivity(
  scene: PresenceScene,
  prefs: DiscordRichPresence,
): PresenceActivity | null {
  const { mode } = scene;
  if (!mode) return prefs.showIdle ? { details: 'Dans les menus' } : null;
  const verb = VERBS[mode];
  const project =
    prefs.hideProjectName || !scene.projectName
      ? verb.anonymous
      : `${verb.named}${scene.projectName} »`;
  const activity: PresenceActivity = { details: `${LABELS[mode]} · ${project}` };
  if (mode === 'br' && prefs.detailLevel === 'full') {
    activity.state = `${counted(scene.phraseCount, 'réplique')} · ${counted(scene.roleCount, 'rôle')}`;
  }
  if (prefs.showElapsed && scene.modeStart !== null) activity.startTimestamp = scene.modeStart;
  return activity;
}

/** True when going from `before` to `after` changes what the activity is, not just its counts. */
export function isStructuralChange(
  before: PresenceActivity | null,
  after: PresenceActivity | null,
): boolean {
  if (!before || !after) return before !== after;
  return (
    before.details !== after.details ||
    (before.state === undefined) !== (after.state === undefined) ||
    (before.startTimestamp === undefined) !== (after.startTimestamp === undefined)
  );
}

/** Changes that are not structural wait this long; a newer one replaces a pending one. */
export const PRESENCE_DEBOUNCE_MS = 5000;

export interface PresenceFeedOptions {
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

/** Sends the activity to the presence worker: at once when it changes shape, else debounced. */
export class PresenceFeed {
  private readonly options: Required<PresenceFeedOptions>;
  /** The last activity sent; undefined when nothing was sent since start or since turned off. */
  private sent: PresenceActivity | null | undefined = undefined;
  private shutDown = false;
  private pending: unknown = null;

  constructor(options: PresenceFeedOptions) {
    this.options = {
      setTimer: (run, ms) => setTimeout(run, ms),
      clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
      ...options,
    };
  }

  update(activity: PresenceActivity | null, enabled: boolean): void {
    this.cancelPending();
    if (!enabled) {
      this.sent = undefined;
      if (!this.shutDown) this.call('discord_rpc_shutdown');
      this.shutDown = true;
      return;
    }
    this.shutDown = false;
    if (this.sent !== undefined && JSON.stringify(this.sent) === JSON.stringify(activity)) return;
    if (this.sent === undefined || isStructuralChange(this.sent, activity)) {
      this.send(activity);
      return;
    }
    this.pending = this.options.setTimer(() => {
      this.pending = null;
      this.send(activity);
    }, PRESENCE_DEBOUNCE_MS);
  }

  /** Drops a pending send (the page goes away). */
  stop(): void {
    this.cancelPending();
  }

  private send(activity: PresenceActivity | null): void {
    this.sent = activity;
    this.call('discord_rpc_apply', { activity });
  }

  private call(command: string, args?: Record<string, unknown>): void {
    this.options.invoke(command, args).catch(() => {});
  }

  private cancelPending(): void {
    if (this.pending === null) return;
    this.options.clearTimer(this.pending);
    this.pending = null;
  }
}
