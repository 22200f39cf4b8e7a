import { invoke } from './ipc';

/**
 * Desktop notifications. Permission is always granted; without a notification service on the
 * system, sending still succeeds (the native side logs that nothing was shown).
 */

export interface NotificationOptions {
  title: string;
  body?: string;
  /** An icon name of the theme or an image path. */
  icon?: string;
  /** The same id again replaces the notification on screen; one is chosen when absent. */
  id?: number;
}

export interface ActiveNotification {
  id: number;
  title: string;
  body: string;
}

export type PermissionState = 'granted' | 'denied' | 'default';

export function isPermissionGranted(): Promise<boolean> {
  return invoke('plugin:notification|is_permission_granted');
}

export function requestPermission(): Promise<PermissionState> {
  return invoke('plugin:notification|request_permission');
}

/** A title alone, or the full options. */
export function sendNotification(options: NotificationOptions | string): Promise<void> {
  const fields = typeof options === 'string' ? { title: options } : options;
  return invoke('plugin:notification|notify', { ...fields });
}

/** The notifications sent and still on screen. */
export function active(): Promise<ActiveNotification[]> {
  return invoke('plugin:notification|get_active');
}

/** Closes the notifications of these ids. */
export function cancel(ids: number[]): Promise<void> {
  return invoke('plugin:notification|cancel', { notifications: ids });
}

/**
 * Shows a desktop notification, asking for the permission first when it was never given;
 * nothing is shown once it was refused. Failures are the caller's to log.
 */
export async function notifyWithPermission(title: string, body: string): Promise<void> {
  const granted = (await isPermissionGranted()) || (await requestPermission()) === 'granted';
  if (granted) await sendNotification({ title, body });
}
