/**
 * FFmpeg made ready for the page: the native side keeps a build once it has found one, so a
 * success is asked once per page and the project's opening does not wait for it again.
 */
import { askedOnce } from '$lib/bridge/asked-once';
import { invoke } from '$lib/bridge/ipc';

export const ffmpegReady = askedOnce(() => invoke('ffmpeg_ensure_ready'));
