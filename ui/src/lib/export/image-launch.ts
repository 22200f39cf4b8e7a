/* Starting a band image export from the export screen, which follows it to its result. */
import { errorText, showNotice } from '$lib/bridge';
import { exists, mkdir, writeFile } from '$lib/bridge/fs';
import type { ZezeraProject } from '$lib/document/types';
import { track } from '$lib/library/services';
import { exportSettings } from '$lib/settings';
import {
  exportBandImage,
  IMAGE_FAILED_TEXT,
  type ImageFiles,
  type TileSurface,
} from './band-image';
import { BandCapture, pageCanvas } from './capture';
import { BUSY_TEXT, exportLock, foregroundExport, recentExports } from './export-state.svelte';
import { exportStarted } from './export-analytics';
import { currentSetup } from './export-history';
import { joinPath } from './posix-paths';
import { defaultExportFolder, waitsForProxy } from './video-launch';

const imageFiles: ImageFiles = {
  exists,
  mkdir: (path) => mkdir(path, { recursive: true }),
  writeFile: (path, bytes) => writeFile(path, bytes),
  join: joinPath,
};

/** Puts RGBA pixels on a page canvas and encodes it as PNG. */
async function encodePng(pixels: Uint8ClampedArray, width: number, height: number) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) return { bytes: null, canvas: null };
  ctx.putImageData(new ImageData(new Uint8ClampedArray(pixels), width, height), 0, 0);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  return { bytes: blob ? new Uint8Array(await blob.arrayBuffer()) : null, canvas };
}

export function pageTileSurface(): TileSurface {
  const capture = new BandCapture(pageCanvas);
  return {
    extractTile: (scene, tile) => capture.extractTile(scene, tile),
    wholeFrame: (scene, width) => capture.wholeFrame(scene, width),
    measure: capture.measure,
    encodePng,
  };
}

/** Runs the band image export in the foreground; false when it could not start. */
export function startBandImageExport(
  project: ZezeraProject,
  projectFilePath: string | null,
  videoSource: string,
): boolean {
  if (waitsForProxy(videoSource)) return false;
  const release = exportLock.claim('image');
  if (!release) {
    showNotice(BUSY_TEXT, 'info', 5000);
    return false;
  }
  const options = exportSettings.settings.lastUsed.options;
  const setup = currentSetup('image', project.metadata.id);
  foregroundExport.begin('image');
  const analytics = exportStarted(track, 'zezera', 'image');
  void (async () => {
    try {
      const folder = await defaultExportFolder(projectFilePath);
      const result = await exportBandImage(imageFiles, pageTileSurface(), {
        project,
        appearance: exportSettings.exportAppearance(),
        folder,
        pngScale: options.pngScale,
        pngTransparent: options.pngTransparent,
        cancelled: foregroundExport.cancelled,
        onProgress: (done, count) =>
          foregroundExport.update({ prerenderTile: done, prerenderTiles: count }),
        onTileCaptured: (index, canvas, x, width, density) => {
          if (canvas) foregroundExport.addTile({ index, canvas, startX: x, width, density });
        },
      });
      if (result) {
        exportSettings.setLastOutputFolder(folder);
        recentExports.add(project.metadata.id, 'image', result.files, setup);
        analytics.completed(result.files.length);
      } else {
        analytics.cancelled();
      }
      foregroundExport.finish(result);
    } catch (err) {
      console.warn('[Export bande zezera] Échec:', errorText(err));
      analytics.failed(errorText(err));
      foregroundExport.fail(
        err instanceof Error
          ? err.message || IMAGE_FAILED_TEXT
          : errorText(err) || IMAGE_FAILED_TEXT,
      );
    } finally {
      release();
    }
  })();
  return true;
}
