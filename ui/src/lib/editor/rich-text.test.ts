import { afterEach, describe, expect, it } from 'vitest';
import { piece, type Piece } from './pieces';
import { readPieces, renderPieces, selectIn, selectionIn } from './rich-text';

function line(html = ''): HTMLElement {
  const root = document.createElement('div');
  root.contentEditable = 'true';
  root.innerHTML = html;
  document.body.append(root);
  return root;
}

afterEach(() => document.body.replaceChildren());

const p = (text: string) => piece(text);
const b = (text: string) => piece(text, { bold: true });

describe('the pieces of the editable line', () => {
  it('reads back the pieces it drew, same-style neighbours included', () => {
    const pieces = [
      b('Bon'),
      p('jour '),
      p('à '),
      piece('toi', { italic: true, underline: true }),
      piece('!', { bold: true, italic: true, underline: true }),
    ];
    const root = line();
    renderPieces(root, pieces);
    expect(root.textContent).toBe('Bonjour à toi!');
    expect(readPieces(root)).toEqual(pieces);
  });

  it.each<[string, string, Piece[]]>([
    ['text typed before the first span', 'Bon<span>jour</span>', [p('Bon'), p('jour')]],
    ['loose text after a span', '<span>Bon</span>jour toi', [p('Bon'), p('jour toi')]],
    [
      'a style kept by an element the browser made',
      '<span style="font-weight: 700">Bo<i>n</i></span><br>',
      [b('Bo'), piece('n', { bold: true, italic: true })],
    ],
    [
      'styling tags and a bold keyword',
      '<b>Gras</b><u>souligné</u><span style="font-weight: bold">fort</span>',
      [b('Gras'), piece('souligné', { underline: true }), b('fort')],
    ],
    [
      'a light weight and a decoration other than underline',
      '<span style="font-weight: 400; text-decoration: line-through">x</span>',
      [p('x')],
    ],
    ['empty spans and line breaks', '<span></span><br>x<span></span>', [p('x')]],
    ['nothing at all', '<br>', []],
  ])('reads %s', (_, html, pieces) => {
    expect(readPieces(line(html))).toEqual(pieces);
  });

  it('keeps one piece for a span the browser split into several text nodes', () => {
    const root = line('<span>Bon</span>');
    root.firstChild!.appendChild(document.createTextNode('jour'));
    expect(readPieces(root)).toEqual([p('Bonjour')]);
  });

  it("does not read the line's own weight as a style of its pieces", () => {
    const root = line('<span>Bonjour</span>');
    root.style.fontWeight = '700';
    expect(readPieces(root)).toEqual([p('Bonjour')]);
  });
});

describe('the selection of the editable line', () => {
  it('selects characters across pieces and reads the same offsets back', () => {
    const root = line();
    renderPieces(root, [b('Bon'), p('jour '), p('toi')]);
    selectIn(root, 2, 9);
    expect(document.getSelection()!.toString()).toBe('njour t');
    expect(selectionIn(root)).toEqual({ start: 2, end: 9 });
    selectIn(root, 11, 11);
    expect(selectionIn(root)).toEqual({ start: 11, end: 11 });
  });

  it('puts the caret in an empty line, and knows nothing of a selection elsewhere', () => {
    const root = line('');
    selectIn(root, 0, 0);
    expect(selectionIn(root)).toEqual({ start: 0, end: 0 });
    const other = line('<span>ailleurs</span>');
    selectIn(other, 0, 3);
    expect(selectionIn(root)).toBeNull();
  });
});
