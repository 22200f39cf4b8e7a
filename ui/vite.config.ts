import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [sveltekit()],
  // The benchmarks' deterministic counters in ../bench run as tests too.
  server: { port: 1420, strictPort: true, fs: { allow: ['..'] } },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', '../bench/**/*.test.ts'],
  },
});
