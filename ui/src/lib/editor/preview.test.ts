import { describe, expect, it } from 'vitest';
import {
  backdropSize,
  displayScale,
  loopScope,
  loopScopeSummary,
  previewFrame,
  previewLayout,
  resizeFraming,
  snapOffsets,
  videoRect,
} from './preview';
import { band } from './test-band';

const below = {
  previewTimelineOffset: 10,
  previewTimelinePosition: 'bottom' as const,
  previewOverlayBand: false,
};

describe('the preview frame', () => {
  it.each([
    ['16:9', null, [1920, 1080]],
    ['9:16', null, [1080, 1920]],
    ['1:1', null, [1080, 1080]],
    ['original', { width: 720, height: 576 }, [720, 576]],
    ['original', null, [1920, 1080]],
  ])('%s of %j is %j', (format, source, size) => {
    const frame = previewFrame(format, source);
    expect([frame.width, frame.height]).toEqual(size);
  });

  it('shows 9:16 in a 1000 × 1000 container at 1000/1920', () => {
    const frame = previewFrame('9:16', null);
    const u = displayScale({ width: 1000, height: 1000 }, frame);
    expect(u).toBeCloseTo(1000 / 1920);
    expect([Math.round(frame.width * u), Math.round(frame.height * u)]).toEqual([563, 1000]);
    expect(displayScale(null, frame)).toBe(1);
  });

  it('leaves the picture the frame less the band and its offset', () => {
    const layout = previewLayout({ width: 1920, height: 1080 }, 80, below);
    expect(layout.area.height).toBe(1080 - 80 - 108);
    expect(layout.bandY).toBe(1080 - 80 - 108);
    const over = previewLayout({ width: 1920, height: 1080 }, 80, {
      ...below,
      previewOverlayBand: true,
    });
    expect(over.area.height).toBe(1080);
  });
});

describe('framing the picture by pointer', () => {
  const source = { width: 1920, height: 1080 };
  const overlay = { ...below, previewOverlayBand: true, previewTimelineOffset: 0 };
  const layout = previewLayout({ width: 1080, height: 1080 }, 200, overlay);
  const snap = (zoom: number, x: number, y: number) =>
    snapOffsets({
      source,
      layout,
      appearance: overlay,
      zoom,
      offsetXPct: x,
      offsetYPct: y,
      thresholdPct: 1,
    });

  it('snaps near the centre and shows its guides', () => {
    expect(snap(1, 0.8, -0.5)).toEqual({
      offsetXPct: 0,
      offsetYPct: 0,
      guides: ['center-x', 'center-y'],
    });
    expect(snap(1, 5, 7)).toEqual({ offsetXPct: 5, offsetYPct: 7, guides: [] });
  });

  it("puts the picture's bottom on the band's top edge with the band over it", () => {
    // 1080 wide fitted: 607.5 high; the band's top at 880.
    const bandSnap = ((880 - (1080 + 607.5) / 2) / 1080) * 100;
    const result = snap(1, 10, bandSnap + 0.6);
    expect(result.guides).toEqual(['band']);
    const rect = videoRect(source, layout.area, {
      zoom: 1,
      offsetXPct: 10,
      offsetYPct: result.offsetYPct,
    });
    expect(rect.y + rect.height).toBeCloseTo(880);
  });

  it('snaps the zoom to 1 when a corner is pulled to 1.04 of the fitted width', () => {
    const area = { x: 0, y: 0, width: 1920, height: 1080 };
    const result = resizeFraming({
      source,
      area,
      fixed: { x: 0, y: 0, corner: 'nw' },
      pointerX: 1920 * 1.04,
    });
    expect(result.zoom).toBe(1);
    expect(result.guide).toBe('zoom-100');
    // The top-left corner stays at the origin.
    const rect = videoRect(source, area, result);
    expect([rect.x, rect.y]).toEqual([0, 0]);
  });
});

describe('the loop preview', () => {
  it('compacts the band to the tracks of the loop’s phrases', () => {
    const project = band({
      tracks: 4,
      phrases: [
        { id: 'a', span: [1, 2], track: 0 },
        { id: 'b', span: [3, 4], track: 2, role: 'b' },
        { id: 'c', span: [12, 13], track: 1 },
      ],
    });
    const loop = {
      id: 'l',
      autoNumber: 1,
      label: '',
      startTime: 0,
      endTime: 10,
      startTC: '',
      endTC: '',
      roleIds: [],
    };
    const scope = loopScope(loop, project.phrases, project.roles, 4);
    expect(scope.shownTracks).toEqual([0, 2]);
    expect(loopScopeSummary(scope)).toBe('Bande compactée : 2 pistes affichées, 2 masquées.');
    const empty = loopScope(
      { ...loop, startTime: 20, endTime: 30 },
      project.phrases,
      project.roles,
      4,
    );
    expect(loopScopeSummary(empty)).toBe('Bande vide : aucune réplique dans cette boucle.');
  });
});

it('keeps the backdrop small, in multiples of 8', () => {
  expect(backdropSize({ width: 1920, height: 1080 })).toEqual({ width: 256, height: 144 });
  expect(backdropSize({ width: 100, height: 400 })).toEqual({ width: 96, height: 384 });
});
