import { invoke } from './ipc';

let base: Promise<string> | null = null;

/** The loopback media server's base address, asked once per page. */
function mediaServerBase(): Promise<string> {
  base ??= invoke<string>('get_media_server_url').catch((err) => {
    base = null;
    throw err;
  });
  return base;
}

/** A file path as the media server serves it: slashes only, a leading one, each part encoded. */
export function mediaServerPath(path: string): string {
  const parts = path.replace(/\\/g, '/').split('/').filter(Boolean);
  return `/${parts.map(encodeURIComponent).join('/')}`;
}

/** A page-usable address of a file on disk, for pictures, audio and video. */
export async function localFileAddress(path: string): Promise<string> {
  return (await mediaServerBase()).replace(/\/+$/, '') + mediaServerPath(path);
}
