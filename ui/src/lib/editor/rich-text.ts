/*
 * The inspector's editable line and its pieces: each piece drawn as one span styled inline, read
 * back from whatever the browser left after typing (text moved out of the spans, elements it
 * made to keep a style), and the selection as character offsets of the line's text.
 */
import { fieldTextRange } from '$lib/corrections/highlights';
import { piece, sameStyles, type Piece } from './pieces';
import type { RunStyle } from './segments';

/** Replaces the line's content with one span per piece. */
export function renderPieces(root: HTMLElement, pieces: readonly Piece[]): void {
  const doc = root.ownerDocument;
  root.replaceChildren(
    ...pieces.map((p) => {
      const span = doc.createElement('span');
      span.textContent = p.text;
      if (p.bold) span.style.fontWeight = '700';
      if (p.italic) span.style.fontStyle = 'italic';
      if (p.underline) span.style.textDecoration = 'underline';
      return span;
    }),
  );
}

const TAG_STYLES: Record<string, RunStyle> = {
  B: 'bold',
  STRONG: 'bold',
  I: 'italic',
  EM: 'italic',
  U: 'underline',
};

/** The styles an element gives its text by its tag or its own inline style. */
function ownStyles(el: HTMLElement): Partial<Record<RunStyle, boolean>> {
  const weight = el.style.fontWeight;
  const decoration = `${el.style.textDecoration} ${el.style.textDecorationLine}`;
  return {
    bold: TAG_STYLES[el.tagName] === 'bold' || weight === 'bold' || Number(weight) >= 600,
    italic: TAG_STYLES[el.tagName] === 'italic' || /italic|oblique/.test(el.style.fontStyle),
    underline: TAG_STYLES[el.tagName] === 'underline' || decoration.includes('underline'),
  };
}

/** The styles of a text node: those of its elements up to the line (the line's own excluded). */
function stylesOf(node: Node, root: HTMLElement): Partial<Record<RunStyle, boolean>> {
  const styles: Partial<Record<RunStyle, boolean>> = {};
  for (let el = node.parentElement; el && el !== root; el = el.parentElement) {
    for (const [style, on] of Object.entries(ownStyles(el)))
      if (on) styles[style as RunStyle] = true;
  }
  return styles;
}

/** The line's child holding the node. */
function topChild(node: Node, root: HTMLElement): Node {
  let top = node;
  while (top.parentNode && top.parentNode !== root) top = top.parentNode;
  return top;
}

/**
 * The line's pieces: its text in order, one piece per span it holds (or per run of loose text),
 * cut again where the styles change inside it; empty text is no piece.
 */
export function readPieces(root: HTMLElement): Piece[] {
  const pieces: Piece[] = [];
  let lastTop: Node | null = null;
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent) continue;
    const top = topChild(node, root);
    const next = piece(node.textContent, stylesOf(node, root));
    const last = pieces.at(-1);
    const loose = top.nodeType === Node.TEXT_NODE && lastTop?.nodeType === Node.TEXT_NODE;
    if (last && (top === lastTop || loose) && sameStyles(last, next)) last.text += next.text;
    else pieces.push(next);
    lastTop = top;
  }
  return pieces;
}

/** The selection inside the line as offsets of its text, or null when it lies elsewhere. */
export function selectionIn(root: HTMLElement): { start: number; end: number } | null {
  const selection = root.ownerDocument.getSelection();
  if (!selection || selection.rangeCount === 0) return null;
  const range = selection.getRangeAt(0);
  if (!root.contains(range.startContainer) || !root.contains(range.endContainer)) return null;
  const offset = (node: Node, at: number) => {
    const before = root.ownerDocument.createRange();
    before.setStart(root, 0);
    before.setEnd(node, at);
    return before.toString().length;
  };
  return {
    start: offset(range.startContainer, range.startOffset),
    end: offset(range.endContainer, range.endOffset),
  };
}

/** Selects the characters [start, end) of the line (a caret when equal). */
export function selectIn(root: HTMLElement, start: number, end: number): void {
  const doc = root.ownerDocument;
  let range = fieldTextRange(root, start, end);
  if (!range) {
    range = doc.createRange();
    range.selectNodeContents(root);
    range.collapse(false);
  }
  const selection = doc.getSelection();
  selection?.removeAllRanges();
  selection?.addRange(range);
}
