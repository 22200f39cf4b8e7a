import { version } from '../../../package.json';

/** The application's version: the UI package carries the same number as the application. */
export const APP_VERSION: string = version;

/** The maker's web site, whose guides the page opens in the browser. */
export const MAKER_SITE = 'https://velmiran.app';

/** The FFmpeg build the native side downloads when the system has none. */
export const FFMPEG_BUILD = '8.1.1';
