import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { sveltekit } from '@sveltejs/kit/vite';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

/** The French Hunspell dictionary, served as "/dictionaries/fr/fr.aff" and "fr.dic". */
function frenchDictionary(): Plugin {
  const folder = fileURLToPath(new URL('./node_modules/dictionary-fr/', import.meta.url));
  const files = { 'fr.aff': 'index.aff', 'fr.dic': 'index.dic' } as const;
  return {
    name: 'velmiran-french-dictionary',
    configureServer(server) {
      server.middlewares.use('/dictionaries/fr/', (request, response, next) => {
        const name = request.url?.replace(/^\//, '') as keyof typeof files;
        if (!(name in files)) return next();
        response.setHeader('Content-Type', 'text/plain; charset=utf-8');
        response.end(readFileSync(join(folder, files[name])));
      });
    },
    generateBundle(options) {
      // Once, with the page's own assets (not with the server build's or the workers').
      if (options.format !== 'es' || this.environment?.name !== 'client') return;
      for (const [name, source] of Object.entries(files)) {
        this.emitFile({
          type: 'asset',
          fileName: `dictionaries/fr/${name}`,
          source: readFileSync(join(folder, source)),
        });
      }
    },
  };
}

export default defineConfig({
  plugins: [sveltekit(), frenchDictionary()],
  // The benchmarks' deterministic counters in ../bench run as tests too.
  server: { port: 1420, strictPort: true, fs: { allow: ['..'] } },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', '../bench/**/*.test.ts'],
  },
});
