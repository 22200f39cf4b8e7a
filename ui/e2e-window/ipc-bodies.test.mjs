// Raw bodies sent by the window's page through the invoke scheme reach the native side whole:
// sizes around the body reader's read and growth steps, and one larger than its first buffer,
// each answered with its length and SHA-256 by the test build's echo command.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { freshHome } from '../e2e/support.mjs';
import { startWindowStudio } from './support.mjs';

const SIZES = [0, 1, 65_535, 65_536, 65_537, 1 << 20, (1 << 20) + 1, 3_000_001];

/** The bytes the page sends for `size`: a pattern that tells a shifted or repeated chunk. */
function pattern(size) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 31 + (i >> 16)) & 255;
  return bytes;
}

describe('raw invoke bodies in the window', { timeout: 120_000 }, () => {
  let studio;

  before(async () => {
    studio = await startWindowStudio(freshHome('velmiran-window-ipc-'));
    await studio.window.button('Nouveau projet');
  });

  after(() => studio?.stop());

  test('every size arrives with its length and digest', async () => {
    const answers = await studio.window.script(async (sizes) => {
      const made = [];
      for (const size of sizes) {
        const bytes = new Uint8Array(size);
        for (let i = 0; i < size; i++) bytes[i] = (i * 31 + (i >> 16)) & 255;
        made.push(
          await window.__VELMIRAN__.invoke('test_echo_bytes', bytes, 'application/octet-stream'),
        );
      }
      return made;
    }, SIZES);
    assert.deepEqual(
      answers,
      SIZES.map((size) => ({
        length: size,
        sha256: createHash('sha256').update(pattern(size)).digest('hex'),
      })),
    );
  });
});
