/**
 * Addresses of local files on the loopback media server: its base address ("http://127.0.0.1:
 * <port>/<token>", asked once per page) followed by the absolute path.
 */
import { askedOnce } from '$lib/bridge/asked-once';
import { invoke } from '$lib/bridge/ipc';

/** The media server's base address, asked of the native side once per page. */
export const mediaServerBase = askedOnce(() => invoke<string>('get_media_server_url'));

/**
 * The address of a file: backslashes become slashes, a leading slash is added, and each path
 * component is percent-encoded, so that spaces, "#", "?", "%" and "+" reach the server as they
 * stand in the name.
 */
export function mediaFileUrl(serverBase: string, path: string): string {
  const slashed = path.replaceAll('\\', '/');
  const absolute = slashed.startsWith('/') ? slashed : `/${slashed}`;
  return serverBase + absolute.split('/').map(encodeURIComponent).join('/');
}
