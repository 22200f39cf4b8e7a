export { mediaServerBase, mediaFileUrl } from './media-server';
export {
  attachHlsSource,
  type AttachOptions,
  type HlsAttachment,
  type HlsEngine,
  type HlsClass,
  type HlsInstance,
  type HlsErrorData,
} from './hls-source';
