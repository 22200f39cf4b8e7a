// The text readers and writers run from the shell (scripts/texts-cli.mjs) on fixtures, their
// files read back by Debian's own readers: pdftotext, AbiWord, enscript and ps2pdf for a sheet.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const ui = fileURLToPath(new URL('..', import.meta.url));
const fixture = path.join(ui, 'src/lib/document/fixtures/project-3.0.0.zezera');
const cli = (...args) =>
  execFileSync('node', [path.join(ui, 'scripts/texts-cli.mjs'), ...args], { encoding: 'utf8' });
const pdfText = (file) => execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });

describe('text documents from the command line', () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'texts-cli-'));
  after(() => rmSync(dir, { recursive: true, force: true }));

  test('the croisillé of the VO as RTF, read back by a word processor', () => {
    const out = path.join(dir, 'court.rtf');
    cli('croisille', fixture, out);
    execFileSync('abiword', ['--to=txt', `--to-name=${out}.txt`, out]);
    const text = readFileSync(`${out}.txt`, 'utf8');
    for (const part of ['Court métrage', 'Grille croisillé', 'MARC', 'Script', 'Au revoir']) {
      assert.ok(text.includes(part), `${part} in\n${text}`);
    }
  });

  test('the croisillé of an adaptation version as PDF holds its text, not the VO', () => {
    const out = path.join(dir, 'court-va.pdf');
    cli('croisille', fixture, out, 'h2000000-0000-4000-8000-000000000001');
    const text = pdfText(out);
    assert.match(text, /MARC[\s\S]*Goodbye/);
    assert.ok(!text.includes('Au revoir'), text);
  });

  test('the fee summary and timecode sheets of a project', () => {
    cli('cachets', fixture, path.join(dir, 'cachets.pdf'));
    assert.match(
      pdfText(path.join(dir, 'cachets.pdf')),
      /Résumé des cachets[\s\S]*MARC[\s\S]*Total/,
    );
    cli('repliques', fixture, path.join(dir, 'repliques.pdf'));
    assert.match(pdfText(path.join(dir, 'repliques.pdf')), /MARC[\s\S]*Début[\s\S]*Au revoir/);
  });

  test('a sheet typed as plain text and printed by a second producer reads as rows', () => {
    const lines = [
      'N°   Début          Fin            Personnage   Dialogue',
      '1    00:00:01,000   00:00:02,500   MARC         Au revoir.',
      '2    00:00:03,000   00:00:04,000   LÉA          À demain !',
    ];
    writeFileSync(path.join(dir, 'sheet.txt'), `${lines.join('\n')}\n`, 'latin1');
    // prettier-ignore
    execFileSync('enscript', ['-B', '-q', '-X', 'latin1', '-o', path.join(dir, 'sheet.ps'), path.join(dir, 'sheet.txt')]);
    execFileSync('ps2pdf', [path.join(dir, 'sheet.ps'), path.join(dir, 'sheet.pdf')]);
    const draft = JSON.parse(cli('sheet', path.join(dir, 'sheet.pdf')));
    assert.deepEqual(
      draft.rows.map((r) => [r.sourceNumber, r.start, r.end, r.text, r.included]),
      [
        ['1', '00:00:01,000', '00:00:02,500', 'Au revoir.', true],
        ['2', '00:00:03,000', '00:00:04,000', 'À demain !', true],
      ],
    );
    assert.deepEqual(
      draft.roles.map((r) => r.name),
      ['MARC', 'LÉA'],
    );
  });
});
