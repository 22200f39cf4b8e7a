/*
 * The "Source du média" dialog as the exports reach it: the question the resolver asks, the
 * download it follows, and the resolver's ports on the native side.
 */
import { showNotice } from '$lib/bridge';
import { exists } from '$lib/bridge/fs';
import { isCloudProject, onlineMediaForExport, onlineMediaState } from '$lib/cloud/services.svelte';
import type { ZezeraProject } from '$lib/document/types';
import { nativeIntake, probeVideoForIntake } from '$lib/playback/video-intake';
import { preferences } from '$lib/settings';
import {
  resolveExportMedia,
  type ExportMedia,
  type OnlineState,
  type SourceAnswer,
} from './media-source';

interface Download {
  /** 0 … 1, null before the first progress. */
  ratio: number | null;
  cancelling: boolean;
}

/** What the dialog shows: the question, then the download of the online version. */
class MediaSourceDialog {
  online = $state<OnlineState | null>(null);
  download = $state<Download | null>(null);
  #answer: ((answer: SourceAnswer) => void) | null = null;

  get open(): boolean {
    return this.online !== null || this.download !== null;
  }

  ask(online: OnlineState): Promise<SourceAnswer> {
    this.online = online;
    return new Promise((resolve) => (this.#answer = resolve));
  }

  answer(answer: SourceAnswer): void {
    this.online = null;
    const reply = this.#answer;
    this.#answer = null;
    reply?.(answer);
  }

  cancelDownload(): void {
    if (this.download) this.download = { ...this.download, cancelling: true };
  }
}

export const mediaSourceDialog = new MediaSourceDialog();

/**
 * The media of `project` for an export, the dialog asking when a cloud project's video is not
 * here; `cancelled` tells when the export itself was cancelled meanwhile.
 */
export function exportMedia(
  project: ZezeraProject,
  cancelled: () => boolean = () => false,
): Promise<ExportMedia | null> {
  const dialog = mediaSourceDialog;
  return resolveExportMedia(project, {
    exists,
    isCloud: isCloudProject,
    remembered: (id) => preferences.localOriginal(id),
    remember: (id, path) => preferences.setLocalOriginal(id, path),
    onlineState: onlineMediaState,
    ask: (online) => dialog.ask(online),
    probe: (path) => probeVideoForIntake(nativeIntake, path),
    download: async (media) => {
      dialog.download = { ratio: null, cancelling: false };
      try {
        return await onlineMediaForExport(
          media,
          (done, total) => {
            if (dialog.download && total > 0) {
              dialog.download = { ...dialog.download, ratio: Math.min(1, done / total) };
            }
          },
          () => dialog.download?.cancelling === true || cancelled(),
        );
      } finally {
        dialog.download = null;
      }
    },
    notice: (text, tone) => showNotice(text, tone, tone === 'warn' ? 6000 : 4000),
  });
}
