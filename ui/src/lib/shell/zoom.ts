/**
 * Measures how the web view reports zoomed boxes and marks the document root for the style
 * sheets: "ve-rect-viewport" when bounding rectangles come in viewport units, "ve-vh-unzoomed"
 * when vh units ignore zoom.
 */
export function runZoomProbes(doc: Document = document): void {
  const probe = (style: string) => {
    const element = doc.createElement('div');
    element.setAttribute('style', `position:absolute;visibility:hidden;zoom:2;${style}`);
    doc.body.append(element);
    return element;
  };
  const wide = probe('width:100px;height:1px');
  const tall = probe('width:1px;height:100vh');
  try {
    const root = doc.documentElement.classList;
    const computedWidth = parseFloat(getComputedStyle(wide).width) || 100;
    root.toggle('ve-rect-viewport', wide.getBoundingClientRect().width >= 1.5 * computedWidth);
    const innerHeight = doc.defaultView?.innerHeight ?? 0;
    root.toggle(
      've-vh-unzoomed',
      innerHeight > 0 && tall.getBoundingClientRect().height >= 0.75 * innerHeight,
    );
  } finally {
    wide.remove();
    tall.remove();
  }
}

/** What boxes measured in viewport units are divided by to give the page's own units. */
export function boxScale(doc: Document = document): number {
  const root = doc.documentElement;
  if (!root.classList.contains('ve-rect-viewport')) return 1;
  return Number(getComputedStyle(root).getPropertyValue('--ve-ui-scale')) || 1;
}

/** The interface scale: the preference on main pages, always 1 on the splash page. */
export function applyUiScale(scale: number, isSplash: boolean, doc: Document = document): void {
  doc.documentElement.style.setProperty('--ve-ui-scale', String(isSplash ? 1 : scale));
}

/** The animations preference, read by the style sheets as `data-motion` on the document root. */
export function applyMotion(override: 'auto' | 'on' | 'off', doc: Document = document): void {
  doc.documentElement.dataset.motion = { auto: 'auto', on: 'reduced', off: 'full' }[override];
}
