import { invoke } from '$lib/bridge';
import { redactSecrets } from '$lib/bridge/log';

/** The log plug-in's level of each console function. */
export const CONSOLE_LEVELS = { log: 3, info: 3, warn: 4, error: 5, debug: 2 } as const;

export type ConsoleMethod = keyof typeof CONSOLE_LEVELS;

export interface LogRecord {
  level: number;
  message: string;
  location: string;
}

export type LogSink = (record: LogRecord) => Promise<unknown>;

function describe(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.stack || value.message;
  try {
    const json = JSON.stringify(value);
    return json === undefined ? String(value) : json;
  } catch {
    return '[objet non sérialisable]';
  }
}

/** The console arguments as one redacted line. */
export function consoleMessage(args: readonly unknown[]): string {
  return redactSecrets(args.map(describe).join(' '));
}

// "at fn (file:1:2)" (Chromium) and "fn@file:1:2" (WebKit); anonymous frames lack the name.
const V8_FRAME = /^\s*at (?:(.+?) \()?(.+?:\d+:\d+)\)?$/;
const WEBKIT_FRAME = /^(.*?)@(.+?:\d+:\d+)$/;

interface Frame {
  name: string;
  place: string;
}

function parseFrame(line: string): Frame | null {
  const match = V8_FRAME.exec(line) ?? WEBKIT_FRAME.exec(line.trim());
  return match ? { name: match[1] || '<anonymous>', place: match[2] } : null;
}

/**
 * The function that called the console, with its file, line and column, from a stack taken
 * inside the forwarder: the first `skip` frames are the forwarder's own.
 */
export function callerLocation(stack: string | undefined, skip: number): string {
  const frames = (stack ?? '')
    .split('\n')
    .map(parseFrame)
    .filter((frame): frame is Frame => frame !== null);
  const caller = frames[skip];
  return caller ? `${caller.name} (${caller.place})` : '<anonymous>';
}

/** Sends to the native log through the log plug-in. */
export const nativeLogSink: LogSink = (record) => invoke('plugin:log|log', { ...record });

// Frames of the forwarder between the caller and `new Error()`: the wrapper only.
const OWN_FRAMES = 1;

const installedOn = new WeakSet<object>();

/**
 * Makes each console function also write its line to the native log, redacted, with its level
 * and caller; page errors and unhandled rejections too. Once per page life.
 */
export function installConsoleForwarding(
  target: Window & typeof globalThis,
  sink: LogSink = nativeLogSink,
): void {
  if (installedOn.has(target)) return;
  installedOn.add(target);
  const send = (level: number, message: string, location: string) => {
    sink({ level, message, location }).catch(() => {});
  };
  for (const method of Object.keys(CONSOLE_LEVELS) as ConsoleMethod[]) {
    const original = target.console[method].bind(target.console);
    target.console[method] = (...args: unknown[]) => {
      original(...args);
      send(
        CONSOLE_LEVELS[method],
        consoleMessage(args),
        callerLocation(new Error().stack, OWN_FRAMES),
      );
    };
  }
  target.addEventListener('error', (event) => {
    if (!(event instanceof ErrorEvent)) return;
    send(
      5,
      consoleMessage([`window.onerror: ${event.message}`, event.error]),
      target.location.pathname,
    );
  });
  target.addEventListener('unhandledrejection', (event) => {
    send(
      5,
      consoleMessage([`unhandledrejection:${describe(event.reason)}`]),
      target.location.pathname,
    );
  });
}
