// Packs the built user interface into the program: every file brotli-compressed into one blob,
// a minimal perfect hash over the URL paths, and the SHA-256 digests the security policy needs.
// Usage: node scripts/embed-ui.mjs <ui build dir> <output dir>
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join, relative, resolve, sep } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const [buildDir, outDir] = process.argv.slice(2).map((p) => resolve(p));
if (!buildDir || !outDir) {
  console.error('usage: embed-ui.mjs <ui build dir> <output dir>');
  process.exit(2);
}

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.webp': 'image/webp',
  '.ico': 'image/x-icon',
  '.wav': 'audio/wav',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
  '.txt': 'text/plain; charset=utf-8',
  '.md': 'text/markdown; charset=utf-8',
  '.aff': 'text/plain; charset=utf-8',
  '.dic': 'text/plain; charset=utf-8',
  '.wasm': 'application/wasm',
};

function mimeOf(path) {
  const dot = path.lastIndexOf('.');
  const slash = path.lastIndexOf('/');
  if (dot <= slash) return path.endsWith('/LICENSE') ? 'text/plain; charset=utf-8' : 'application/octet-stream';
  return MIME[path.slice(dot).toLowerCase()] ?? 'application/octet-stream';
}

function listFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? listFiles(full) : [full];
  });
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('base64');

// Same functions as shell/src/assets.cpp: FNV-1a over the path, seeded, then a final mix so
// the low bits (the ones a small modulus reads) depend on every bit of the state.
function fnv1a(seed, text) {
  let h = (0x811c9dc5 ^ seed) >>> 0;
  for (const byte of Buffer.from(text, 'utf8')) {
    h ^= byte;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h;
}

function slotHash(seed, text) {
  let h = fnv1a(seed, text);
  h = Math.imul(h ^ (h >>> 16), 0x85ebca6b) >>> 0;
  h = Math.imul(h ^ (h >>> 13), 0xc2b2ae35) >>> 0;
  return (h ^ (h >>> 16)) >>> 0;
}

// Hash and displace: each first-level bucket gets the seed that puts all its keys in free slots.
// Null when some bucket finds no such seed; the caller then tries with more buckets.
function placeKeys(keys, bucketCount) {
  const n = keys.length;
  const buckets = Array.from({ length: bucketCount }, (_, index) => ({ index, keys: [] }));
  keys.forEach((key, i) => buckets[slotHash(0, key) % bucketCount].keys.push(i));
  const slots = new Array(n).fill(-1);
  const seeds = new Array(bucketCount).fill(0);
  for (const bucket of [...buckets].sort((a, b) => b.keys.length - a.keys.length)) {
    if (bucket.keys.length === 0) continue;
    let placed = false;
    for (let seed = 1; seed < 1_000_000 && !placed; seed++) {
      const wanted = bucket.keys.map((i) => slotHash(seed, keys[i]) % n);
      if (new Set(wanted).size !== wanted.length || wanted.some((s) => slots[s] !== -1)) continue;
      wanted.forEach((s, j) => (slots[s] = bucket.keys[j]));
      seeds[bucket.index] = seed;
      placed = true;
    }
    if (!placed) return null;
  }
  return { seeds, slots };
}

function perfectHash(keys) {
  for (let bucketCount = Math.max(1, Math.ceil(keys.length / 2)); ; bucketCount *= 2) {
    const table = placeKeys(keys, bucketCount);
    if (table) return table;
  }
}

const inlineScripts = (html) =>
  [...html.matchAll(/<script(?![^>]*\bsrc\s*=)[^>]*>([\s\S]*?)<\/script>/gi)].map((m) => m[1]);

const cString = (text) => JSON.stringify(text);

const files = listFiles(buildDir)
  .map((full) => ({ full, path: '/' + relative(buildDir, full).split(sep).join('/') }))
  .sort((a, b) => (a.path < b.path ? -1 : 1));

const chunks = [];
let offset = 0;
const entries = files.map(({ full, path }) => {
  const bytes = readFileSync(full);
  const packed = brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  });
  chunks.push(packed);
  const entry = { path, mime: mimeOf(path), offset, packedSize: packed.length, size: bytes.length };
  offset += packed.length;
  if (/\.m?js$/.test(path)) entry.scriptDigest = sha256(bytes);
  if (path.endsWith('.html')) entry.inlineDigests = inlineScripts(bytes.toString('utf8')).map(sha256);
  return entry;
});

const { seeds, slots } = perfectHash(entries.map((e) => e.path));
const scriptDigests = entries.filter((e) => e.scriptDigest).map((e) => e.scriptDigest);
const pages = entries.filter((e) => e.inlineDigests?.length);

mkdirSync(outDir, { recursive: true });
writeFileSync(join(outDir, 'ui_assets.bin'), Buffer.concat(chunks));
writeFileSync(
  join(outDir, 'ui_assets.S'),
  [
    '  .section .rodata',
    '  .balign 16',
    '  .global velmiran_ui_blob',
    'velmiran_ui_blob:',
    `  .incbin ${cString(join(outDir, 'ui_assets.bin'))}`,
    '  .byte 0',
    '  .section .note.GNU-stack,"",@progbits',
    '',
  ].join('\n'),
);
const list = (items, format) => items.map(format).join(',\n  ');
writeFileSync(
  join(outDir, 'ui_assets.cpp'),
  `// Generated by scripts/embed-ui.mjs from the user interface build. Do not edit.
#include "shell/assets.hpp"

extern "C" const unsigned char velmiran_ui_blob[];

namespace {
using shell::EmbeddedFile;
using shell::PageDigests;

const EmbeddedFile files[] = {
  ${list(entries, (e) => `{${cString(e.path)}, ${cString(e.mime)}, ${e.offset}u, ${e.packedSize}u, ${e.size}u}`)}
};
const unsigned slots[] = {${slots.join(', ')}};
const unsigned seeds[] = {${seeds.join(', ')}};
const std::string_view script_digests[] = {
  ${list(scriptDigests, cString)}
};
${pages.map((p, i) => `const std::string_view page_${i}_digests[] = {${p.inlineDigests.map(cString).join(', ')}};`).join('\n')}
const PageDigests pages[] = {
  ${list(pages, (p, i) => `{${cString(p.path)}, page_${i}_digests}`)}
};
}  // namespace

namespace shell {
const EmbeddedAssets& embedded_ui() {
  static const EmbeddedAssets assets{velmiran_ui_blob, files, slots, seeds, script_digests, pages};
  return assets;
}
}  // namespace shell
`,
);
console.log(`embed-ui: ${entries.length} files, ${offset} bytes compressed, ${scriptDigests.length} script digests`);
