import { describe, expect, it } from 'vitest';
import { decodeSubtitleBytes, decodeXmlBytes } from './text-encodings';

const bytes = (...values: (number | string)[]) =>
  Uint8Array.from(
    values.flatMap((v) => (typeof v === 'number' ? [v] : [...v].map((c) => c.charCodeAt(0)))),
  );

describe('text files of other tools', () => {
  it('reads an XML file by its declaration, and by what it holds when the two disagree', () => {
    const decl = (encoding: string) => `<?xml version="1.0" encoding="${encoding}"?><a>`;
    const cases: [string, Uint8Array, string, string, RegExp | null][] = [
      ['no declaration', new TextEncoder().encode('<a>été</a>'), '<a>été</a>', 'utf-8', null],
      ['ISO-8859-15', bytes(decl('ISO-8859-15'), 0xa4, 0xe9), '€é', 'iso-8859-15', null],
      [
        'single quotes, Latin-1',
        bytes("<?xml version='1.0' encoding='latin1'?>", 0xe9),
        'é',
        'windows-1252',
        null,
      ],
      [
        'unknown encoding',
        bytes(decl('x-inconnu'), 0xe9),
        'é',
        'windows-1252',
        /encodage inconnu « x-inconnu »/,
      ],
      [
        'UTF-16 declared on 8-bit bytes',
        bytes(decl('UTF-16'), 0xc3, 0xa9),
        'é',
        'utf-8',
        /déclaré UTF-16 sans en avoir l’allure/,
      ],
      [
        'Shift_JIS that is not',
        bytes(decl('Shift_JIS'), 0x82),
        '‚',
        'windows-1252',
        /octets invalides en Shift_JIS/,
      ],
    ];
    for (const [name, file, tail, encoding, warning] of cases) {
      const read = decodeXmlBytes(file);
      expect(read.text.endsWith(tail), name).toBe(true);
      expect(read.encoding, name).toBe(encoding);
      if (warning) expect(read.warning, name).toMatch(warning);
      else expect(read.warning, name).toBeNull();
    }
  });

  it('reads the Windows-1252 signs of 0x80–0x9F as letters, not controls', () => {
    const high = Array.from({ length: 32 }, (_, i) => 0x80 + i);
    expect(decodeSubtitleBytes(Uint8Array.from([0xe9, ...high])).text).toBe(
      'é€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008dŽ\u008f\u0090‘’“”•–—˜™š›œ\u009džŸ',
    );
  });

  it('reads a file by its bytes when its byte-order mark says otherwise', () => {
    const utf8 = [...new TextEncoder().encode('Noël à l’été')];
    const cases: [string, Uint8Array, string, string][] = [
      [
        'UTF-8 mark, Windows-1252 bytes',
        bytes(0xef, 0xbb, 0xbf, 'No', 0xeb, 'l'),
        'Noël',
        'windows-1252',
      ],
      [
        'UTF-16LE mark, UTF-8 bytes',
        Uint8Array.from([0xff, 0xfe, ...utf8]),
        'Noël à l’été',
        'utf-8',
      ],
      [
        'UTF-16BE mark, UTF-8 bytes',
        Uint8Array.from([0xfe, 0xff, ...utf8]),
        'Noël à l’été',
        'utf-8',
      ],
    ];
    for (const [name, file, text, encoding] of cases) {
      const read = decodeSubtitleBytes(file);
      expect([read.text, read.encoding], name).toEqual([text, encoding]);
      expect(read.warning, name).toMatch(/^marque UTF-(8|16LE|16BE) démentie par les octets/);
    }
    // A mark the bytes agree with stays silent.
    expect(decodeSubtitleBytes(Uint8Array.from([0xef, 0xbb, 0xbf, ...utf8])).warning).toBeNull();
  });

  it('tells UTF-16 without a mark from 8-bit text', () => {
    const le = Uint8Array.from([...'Salut'].flatMap((c) => [c.charCodeAt(0), 0]));
    const be = Uint8Array.from([...'Salut'].flatMap((c) => [0, c.charCodeAt(0)]));
    expect(decodeSubtitleBytes(le)).toEqual({ text: 'Salut', encoding: 'utf-16le', warning: null });
    expect(decodeSubtitleBytes(be)).toEqual({ text: 'Salut', encoding: 'utf-16be', warning: null });
    expect(decodeSubtitleBytes(bytes('Salut')).encoding).toBe('utf-8');
    const broken = decodeSubtitleBytes(Uint8Array.from([0xff, 0xfe, 0x00, 0xd8, 0x41, 0x00]));
    expect(broken.text).toBe('\ufffdA');
    expect(broken.warning).toMatch(/invalides remplacées/);
  });
});
