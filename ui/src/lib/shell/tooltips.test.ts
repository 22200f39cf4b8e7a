import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TOOLTIP_ID, tooltipPlace, watchTooltips, type TooltipView } from './tooltips';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('page tooltips', () => {
  let shown: TooltipView | null;
  let enabled: boolean;
  let watch: ReturnType<typeof watchTooltips>;

  beforeEach(() => {
    document.body.innerHTML = `
      <button id="loop" title="Boucle A-B (B)">Boucle</button>
      <button id="zoom" title="Zoom + (+)"><span id="plus">+</span></button>
      <button id="icon" title="Fermer"></button>
      <button id="named" aria-label="Zoomer" title="Zoom +"></button>
      <p id="plain">Rien</p>`;
    shown = null;
    enabled = true;
    watch = watchTooltips(document, { enabled: () => enabled, show: (v) => (shown = v) });
    vi.useFakeTimers();
  });

  afterEach(() => {
    watch.stop();
    vi.useRealTimers();
  });

  const element = (id: string) => document.getElementById(id)!;
  const over = (id: string) =>
    element(id).dispatchEvent(new PointerEvent('pointerover', { bubbles: true }));

  it('takes every title over, keeping the names that came from it', () => {
    expect(document.querySelectorAll('[title]')).toHaveLength(0);
    expect(element('loop').dataset.tooltip).toBe('Boucle A-B (B)');
    expect(element('loop').hasAttribute('aria-label')).toBe(false);
    expect(element('icon').getAttribute('aria-label')).toBe('Fermer');
    expect(element('named').getAttribute('aria-label')).toBe('Zoomer');
  });

  it('takes over a title set again, and one on an element added later', async () => {
    vi.useRealTimers();
    element('icon').setAttribute('title', 'Fermer le projet');
    const added = document.createElement('div');
    added.innerHTML = '<a href="#" title="Aide">?</a>';
    document.body.append(added);
    await flush();
    expect(element('icon').dataset.tooltip).toBe('Fermer le projet');
    expect(element('icon').getAttribute('aria-label')).toBe('Fermer le projet');
    expect(added.querySelector('a')!.dataset.tooltip).toBe('Aide');
    expect(document.querySelectorAll('[title]')).toHaveLength(0);
    element('icon').setAttribute('title', '');
    await flush();
    expect(element('icon').hasAttribute('data-tooltip')).toBe(false);
  });

  it('shows after 300 ms of rest, tied to its control', () => {
    over('plus');
    vi.advanceTimersByTime(200);
    element('plus').dispatchEvent(new PointerEvent('pointermove', { bubbles: true }));
    vi.advanceTimersByTime(299);
    expect(shown).toBeNull();
    vi.advanceTimersByTime(1);
    expect(shown?.text).toBe('Zoom + (+)');
    expect(shown?.anchor).toBe(element('zoom'));
    expect(element('zoom').getAttribute('aria-describedby')).toBe(TOOLTIP_ID);
  });

  it.each([
    ['a press', (id: string) => new PointerEvent('pointerdown', { bubbles: true }), 'loop'],
    ['Escape', () => new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }), 'loop'],
    ['a scroll', () => new Event('scroll'), 'plain'],
  ])('hides on %s', (_, event, target) => {
    over('loop');
    vi.advanceTimersByTime(300);
    expect(shown?.text).toBe('Boucle A-B (B)');
    element(target).dispatchEvent(event(target));
    expect(shown).toBeNull();
    expect(element('loop').hasAttribute('aria-describedby')).toBe(false);
  });

  it('shows nothing again after a press until the pointer leaves', () => {
    over('loop');
    element('loop').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    over('loop');
    vi.advanceTimersByTime(500);
    expect(shown).toBeNull();
    element('loop').dispatchEvent(
      new PointerEvent('pointerout', { bubbles: true, relatedTarget: element('plain') }),
    );
    over('loop');
    vi.advanceTimersByTime(300);
    expect(shown?.text).toBe('Boucle A-B (B)');
  });

  it('shows nothing while tooltips are off', () => {
    enabled = false;
    over('loop');
    vi.advanceTimersByTime(1000);
    expect(shown).toBeNull();
  });
});

describe('tooltipPlace', () => {
  const viewport = { width: 1000, height: 600 };
  const size = { width: 100, height: 20 };
  it.each([
    [
      'under its control',
      { left: 450, right: 550, top: 100, bottom: 120 },
      1,
      { left: 450, top: 126 },
    ],
    [
      'above at the bottom',
      { left: 450, right: 550, top: 570, bottom: 590 },
      1,
      { left: 450, top: 544 },
    ],
    [
      'inside the left edge',
      { left: 0, right: 20, top: 100, bottom: 120 },
      1,
      { left: 6, top: 126 },
    ],
    [
      'in page units when zoomed',
      { left: 900, right: 1000, top: 100, bottom: 120 },
      2,
      { left: 397, top: 63 },
    ],
  ])('%s', (_, anchor, scale, place) => {
    expect(tooltipPlace(anchor, size, viewport, scale)).toEqual(place);
  });
});
