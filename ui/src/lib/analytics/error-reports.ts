import { redactSecrets } from '$lib/bridge/log';
import { NATIVE_FAULT_EVENT } from './events';

/*
 * The page's own faults as analytics events: uncaught errors and unhandled promise rejections,
 * and the native fault report left by the previous run. Every text is cut, then cleaned of
 * secrets, e-mail addresses and user home folders.
 */

export const MESSAGE_LIMIT = 1_000;
export const STACK_LIMIT = 4_000;

const SEPARATOR = String.raw`(?:[\\/]|%5C|%2F)`;
/** A user name: up to the next separator, white space, quote or query character. */
const USER_NAME = String.raw`(?:[^\\/\s"'<>?#&%]|%(?!5C|2F)[0-9A-F]{2})+`;
const HOME_FOLDERS: readonly RegExp[] = [
  new RegExp(String.raw`[A-Z](?::|%3A)${SEPARATOR}+Users${SEPARATOR}+${USER_NAME}`, 'gi'),
  // At the start of a path, not inside one ("/usr/share/home/x" stays).
  new RegExp(String.raw`(?<![\w.-])${SEPARATOR}(?:Users|home)${SEPARATOR}${USER_NAME}`, 'gi'),
];

/** User home folders ("C:\Users\name", "/Users/name", "/home/name", percent-encoded too) → "~". */
export function maskHomeFolders(text: string): string {
  return HOME_FOLDERS.reduce((current, pattern) => current.replace(pattern, '~'), text);
}

/** Cut to `limit` characters first, then cleaned. */
export function cleanReportText(text: string, limit: number): string {
  return maskHomeFolders(redactSecrets(text.slice(0, limit)));
}

const cleanOrNull = (text: unknown, limit: number) =>
  typeof text === 'string' && text ? cleanReportText(text, limit) : null;

/** The route a report names: the location's hash, else its path. */
export function routeOf(location: Pick<Location, 'hash' | 'pathname'>): string {
  return cleanReportText(location.hash || location.pathname, MESSAGE_LIMIT);
}

export function clientErrorProps(
  event: Pick<ErrorEvent, 'message' | 'filename' | 'lineno' | 'colno' | 'error'>,
  route: string,
): Record<string, unknown> {
  const error: unknown = event.error;
  return {
    message: cleanReportText(String(event.message ?? ''), MESSAGE_LIMIT),
    source: cleanReportText(String(event.filename ?? ''), MESSAGE_LIMIT),
    lineno: Number.isFinite(event.lineno) ? event.lineno : null,
    colno: Number.isFinite(event.colno) ? event.colno : null,
    stack: error instanceof Error ? cleanOrNull(error.stack, STACK_LIMIT) : null,
    route,
  };
}

function reasonText(reason: unknown): string {
  if (reason instanceof Error) return reason.message || reason.name;
  if (typeof reason === 'string') return reason;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

export function rejectionProps(reason: unknown, route: string): Record<string, unknown> {
  return {
    reason: cleanReportText(reasonText(reason), MESSAGE_LIMIT),
    stack: reason instanceof Error ? cleanOrNull(reason.stack, STACK_LIMIT) : null,
    route,
  };
}

/**
 * Listens for the window's uncaught errors and rejections; returns the removal. `report` records
 * one event inside the analytics' error path.
 */
export function installErrorReporting(
  target: Window,
  report: (name: string, props: Record<string, unknown>) => Promise<void>,
): () => void {
  const send = (name: string, props: Record<string, unknown>) =>
    void report(name, props).catch(() => {});
  const onError = (event: ErrorEvent) =>
    send('error.client_error', clientErrorProps(event, routeOf(target.location)));
  const onRejection = (event: PromiseRejectionEvent) =>
    send('error.unhandled_rejection', rejectionProps(event.reason, routeOf(target.location)));
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}

export interface PanicFiles {
  exists: () => Promise<boolean>;
  read: () => Promise<string>;
  remove: () => Promise<void>;
}

const textOrNull = (value: unknown) => (typeof value === 'string' ? value : null);

/** The record of a report file, null when it cannot be read or parsed. */
async function readPanicRecord(files: PanicFiles): Promise<Record<string, unknown> | null> {
  try {
    const parsed: unknown = JSON.parse(await files.read());
    return parsed && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/**
 * The native fault report of the previous run: recorded as one event, then deleted (an unreadable
 * report is deleted without an event; a failed deletion is ignored). Other failures are logged
 * and start-up goes on.
 */
export async function drainPendingPanic(
  files: PanicFiles,
  report: (name: string, props: Record<string, unknown>) => Promise<void>,
  now: () => Date = () => new Date(),
  log: Pick<Console, 'warn'> = console,
): Promise<void> {
  try {
    if (!(await files.exists())) return;
    const record = await readPanicRecord(files);
    if (record) {
      await report(NATIVE_FAULT_EVENT, {
        message: textOrNull(record.message) ?? 'unknown panic',
        location: textOrNull(record.location),
        thread: textOrNull(record.thread),
        panicAt: textOrNull(record.timestamp),
        detectedAt: now().toISOString(),
      });
    }
    await files.remove().catch(() => {});
  } catch (error) {
    log.warn('[analytics] drainPendingPanic failed:', error);
  }
}
