import { createCanvas, ImageData as NodeImageData, loadImage } from '@napi-rs/canvas';
import { describe, expect, it } from 'vitest';
import {
  bandImageEstimate,
  cutTiles,
  exportBandImage,
  freeTilesFolder,
  imageObstacles,
  imageScale,
  imageTileWidth,
  tileFileNames,
  type ImageFiles,
  type TileSurface,
} from './band-image';
import { exportBandLayout } from './band-strip';
import { BandCapture } from './capture';
import { appearance, line, testProject } from './testing/project';

describe('scale and tile width', () => {
  it.each([
    // A band 5,000 × 300 at ×3: tiles of 4,000, two files of 12,000 and 3,000 pixels.
    { w: 5000, h: 300, p: 3, s: 3, tw: 4000 },
    // 20,000 wide at ×1 is rendered at ×4 at least, in tiles of 3,000.
    { w: 20000, h: 300, p: 1, s: 4, tw: 3000 },
    // Tall bands are held by the height limit.
    { w: 1000, h: 3000, p: 3, s: 2, tw: 1000 },
    { w: 1000, h: 9000, p: 3, s: 1, tw: 1000 },
  ])('$w × $h at ×$p → ×$s in tiles of $tw', ({ w, h, p, s, tw }) => {
    expect(imageScale(w, h, p)).toBe(s);
    expect(imageTileWidth(w, h, s)).toBe(tw);
  });

  it('gives seven tiles for the 20,000-pixel band', () => {
    expect(cutTiles(20000, 3000, [])).toHaveLength(7);
  });
});

describe('cuts', () => {
  it.each([
    { name: 'no obstacle', obstacles: [], cuts: [0, 4000, 5000] },
    {
      name: 'a badge across the cut moves it back',
      obstacles: [{ start: 3900.4, end: 4050 }],
      cuts: [0, 3900, 5000],
    },
    {
      name: 'a badge less than half a tile after the start is cut through',
      obstacles: [{ start: 1500, end: 4100 }],
      cuts: [0, 4000, 5000],
    },
    {
      name: 'chained labels move the cut once per label',
      obstacles: [
        { start: 3950, end: 4010 },
        { start: 3900, end: 3960 },
      ],
      cuts: [0, 3900, 5000],
    },
    {
      name: 'an empty label is no obstacle',
      obstacles: [{ start: 4000, end: 4000 }],
      cuts: [0, 4000, 5000],
    },
  ])('$name', ({ obstacles, cuts }) => {
    const tiles = cutTiles(5000, 4000, obstacles);
    expect([...tiles.map((t) => t.start), tiles.at(-1)!.end]).toEqual(cuts);
  });

  it('no band, no tile; a band narrower than a tile, one', () => {
    expect(cutTiles(0, 4000, [])).toEqual([]);
    expect(cutTiles(300, 4000, [])).toEqual([{ start: 0, end: 300 }]);
  });

  it('are kept off the role badges drawn on the band', () => {
    const project = testProject({ phrases: [line('a', 4, 6, { roleId: 'r' })] });
    const capture = new BandCapture((w, h) => createCanvas(w, h) as never);
    const look = appearance();
    const content = { phrases: project.phrases, trackVisibility: new Map() };
    const frame = capture.wholeFrame(
      {
        project,
        appearance: look,
        content,
        layout: exportBandLayout({ project, appearance: look, content, sidebarWidth: 0 }),
        background: '#0d0e14',
      },
      4000,
    );
    const [badge] = imageObstacles(frame, capture.measure);
    // The badge of "Paul" ends 2c before the phrase's start at 1,600 px (c = 1.75).
    expect(badge.end).toBeCloseTo(1600 - 3.5);
    expect(badge.end - badge.start).toBeGreaterThan(16 * 1.75);
  });
});

describe('tile names and folders', () => {
  it.each([
    [9, 'b-bande-zezera-part-1.png', 'b-bande-zezera-part-9.png'],
    [10, 'b-bande-zezera-part-01.png', 'b-bande-zezera-part-10.png'],
  ])('%i tiles are numbered from %s to %s', (count, first, last) => {
    const names = tileFileNames('b', count);
    expect([names[0], names.at(-1)]).toEqual([first, last]);
  });

  it('a tiles folder already there makes the next one "-2"', async () => {
    const files = memoryFiles(['/out', '/out/b-bande-zezera-tiles']);
    expect(await freeTilesFolder(files, '/out', 'b')).toBe('/out/b-bande-zezera-tiles-2');
  });
});

function memoryFiles(folders: string[]) {
  const written = new Map<string, Uint8Array>();
  const dirs = new Set(folders);
  const files: ImageFiles & { written: typeof written; failAt?: number } = {
    written,
    exists: async (path) => dirs.has(path) || written.has(path),
    mkdir: async (path) => void dirs.add(path),
    writeFile: async (path, bytes) => {
      if (files.failAt !== undefined && written.size === files.failAt) throw 'Disque plein';
      written.set(path, bytes);
    },
    join: (...parts) => parts.join('/'),
  };
  return files;
}

function nodeSurface(): TileSurface {
  const capture = new BandCapture((w, h) => createCanvas(w, h) as never);
  return {
    extractTile: (scene, tile) => capture.extractTile(scene, tile),
    wholeFrame: (scene, width) => capture.wholeFrame(scene, width),
    measure: capture.measure,
    encodePng: async (pixels, width, height) => {
      const canvas = createCanvas(width, height);
      canvas.getContext('2d').putImageData(new NodeImageData(pixels, width, height), 0, 0);
      return { bytes: new Uint8Array(await canvas.encode('png')), canvas: null };
    },
  };
}

describe('the band image export', { timeout: 30_000 }, () => {
  // 10 s at 400 px/s: 4,000 × 224 layout pixels; at ×3 12,000 wide is the limit: one tile.
  const project = testProject({ phrases: [line('a', 1, 3), line('b', 5, 8, { roleId: 's' })] });

  it('writes one PNG of the whole band at the chosen scale', async () => {
    const files = memoryFiles(['/out']);
    const progress: number[][] = [];
    const result = await exportBandImage(files, nodeSurface(), {
      project,
      appearance: appearance(),
      folder: '/out',
      pngScale: 2,
      pngTransparent: false,
      cancelled: () => false,
      onProgress: (done, count) => progress.push([done, count]),
    });
    expect(result).toEqual({
      files: [
        {
          path: '/out/le-grand-depart-bande-zezera.png',
          loopLabel: null,
          loopIndex: null,
          durationSec: 0,
        },
      ],
      directory: '/out',
    });
    expect(progress).toEqual([
      [0, 1],
      [1, 1],
    ]);
    const image = await loadImage(Buffer.from(files.written.get(result!.files[0].path)!));
    expect([image.width, image.height]).toEqual([8000, 448]);
    expect(bandImageEstimate(project, appearance(), 2)).toEqual({
      width: 8000,
      height: 448,
      tileCount: 1,
    });
  });

  // 130 s at 100 px/s, lanes of 28 px: 13,000 × 56, a long band.
  const long = testProject({ phrases: [line('a', 1, 3), line('b', 30, 34, { roleId: 's' })] }, 130);
  const small = appearance({ previewZoom: 0.5, previewLaneScale: 0.5 });

  it('cuts a long band into numbered tiles in their own folder', async () => {
    const files = memoryFiles(['/out']);
    const result = await exportBandImage(files, nodeSurface(), {
      project: long,
      appearance: small,
      folder: '/out',
      pngScale: 1,
      pngTransparent: true,
      cancelled: () => false,
    });
    // At ×4 (a long band): tiles of 3,000, five files.
    expect(result!.files).toHaveLength(5);
    expect(result!.directory).toBe('/out/le-grand-depart-bande-zezera-tiles');
    expect(result!.files[0].path).toBe(
      '/out/le-grand-depart-bande-zezera-tiles/le-grand-depart-bande-zezera-part-1.png',
    );
    const first = await loadImage(Buffer.from(files.written.get(result!.files[0].path)!));
    expect([first.width, first.height]).toEqual([12000, 224]);
  });

  it('keeps the tiles written before a cancel as its result', async () => {
    const files = memoryFiles(['/out']);
    const result = await exportBandImage(files, nodeSurface(), {
      project: long,
      appearance: small,
      folder: '/out',
      pngScale: 1,
      pngTransparent: false,
      cancelled: () => files.written.size >= 2,
    });
    expect(result!.files).toHaveLength(2);
    expect(files.written.size).toBe(2);
  });

  it('names the tiles already written when a write fails', async () => {
    const files = memoryFiles(['/out']);
    files.failAt = 3;
    const run = exportBandImage(files, nodeSurface(), {
      project: long,
      appearance: small,
      folder: '/out',
      pngScale: 1,
      pngTransparent: false,
      cancelled: () => false,
    });
    await expect(run).rejects.toThrow(
      'Disque plein\n3 fichiers déjà exportés restent dans /out/le-grand-depart-bande-zezera-tiles',
    );
  });

  it('a PNG that cannot be made stops with its message', async () => {
    const surface = { ...nodeSurface(), encodePng: async () => ({ bytes: null, canvas: null }) };
    const run = exportBandImage(memoryFiles(['/out']), surface, {
      project,
      appearance: appearance(),
      folder: '/out',
      pngScale: 1,
      pngTransparent: false,
      cancelled: () => false,
    });
    await expect(run).rejects.toThrow('Impossible de générer le PNG de la bande zezera.');
  });
});
