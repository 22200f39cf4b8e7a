/* Wavy marks under the flagged characters of the band's text fields: boxes laid under the
 * text by the editor, so the typed text itself is never touched and every web view draws them. */
import type { Issue, IssueType } from './words';

/** Text [from, to) of one field, across its text nodes; null when out of its text. */
export function fieldTextRange(el: HTMLElement, from: number, to: number): Range | null {
  const walker = el.ownerDocument.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  const range = el.ownerDocument.createRange();
  let offset = 0;
  let started = false;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const length = node.textContent?.length ?? 0;
    if (!started && from <= offset + length) {
      range.setStart(node, from - offset);
      started = true;
    }
    if (started && to <= offset + length) {
      range.setEnd(node, to - offset);
      return range;
    }
    offset += length;
  }
  return null;
}

/** The ranges of text [start, end) of the fields joined, one per field it touches. */
export function issueRanges(
  fields: readonly (HTMLElement | undefined)[],
  start: number,
  end: number,
): Range[] {
  const ranges: Range[] = [];
  let offset = 0;
  for (const el of fields) {
    const length = el?.textContent?.length ?? 0;
    const from = Math.max(0, start - offset);
    const to = Math.min(length, end - offset);
    if (el && from < to) {
      const range = fieldTextRange(el, from, to);
      if (range) ranges.push(range);
    }
    offset += length;
  }
  return ranges;
}

export interface IssueMark {
  type: IssueType;
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * Where the marks go: one box per line of text each issue covers, in the page units of the
 * element whose box is `origin` (its size in those units `originWidth`; bounding boxes may come
 * in zoomed viewport units).
 */
export function issueMarks(
  fields: readonly (HTMLElement | undefined)[],
  issues: readonly Issue[],
  origin: DOMRect,
  originWidth: number,
): IssueMark[] {
  const scale = originWidth > 0 && origin.width > 0 ? origin.width / originWidth : 1;
  return issues.flatMap((issue) =>
    issueRanges(fields, issue.start, issue.end).flatMap((range) =>
      [...range.getClientRects()].map((rect) => ({
        type: issue.type,
        left: (rect.left - origin.left) / scale,
        top: (rect.top - origin.top) / scale,
        width: rect.width / scale,
        height: rect.height / scale,
      })),
    ),
  );
}

/** The index in the fields' joined text under the point (x, y), or null. */
export function textPosition(
  fields: readonly (HTMLElement | undefined)[],
  x: number,
  y: number,
): number | null {
  const doc = fields.find(Boolean)?.ownerDocument;
  if (!doc) return null;
  const caret = doc as Document & {
    caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null;
    caretRangeFromPoint?: (x: number, y: number) => Range | null;
  };
  let node: Node | null = null;
  let nodeOffset = 0;
  if (caret.caretPositionFromPoint) {
    const position = caret.caretPositionFromPoint(x, y);
    node = position?.offsetNode ?? null;
    nodeOffset = position?.offset ?? 0;
  } else if (caret.caretRangeFromPoint) {
    const range = caret.caretRangeFromPoint(x, y);
    node = range?.startContainer ?? null;
    nodeOffset = range?.startOffset ?? 0;
  }
  if (!node) return null;
  let offset = 0;
  for (const el of fields) {
    if (el?.contains(node)) {
      const walker = doc.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let text = walker.nextNode(); text; text = walker.nextNode()) {
        if (text === node) return offset + nodeOffset;
        offset += text.textContent?.length ?? 0;
      }
      return offset;
    }
    offset += el?.textContent?.length ?? 0;
  }
  return null;
}
