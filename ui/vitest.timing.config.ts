// The timings of ../bench (`*.timing.ts`): figures for scripts/run-bench.sh, kept out of the unit
// suite, whose results must not hang on the machine's load.
import { defineConfig } from 'vitest/config';
import config from './vite.config';

export default defineConfig({
  ...config,
  test: { ...config.test, include: ['../bench/**/*.timing.ts'] },
});
